#include "MorvanelCore/Platform/ZipExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {
namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The components of a relative path with "." dropped; nullopt when it is absolute or holds "..".
std::optional<std::vector<std::string>> safeComponents(const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string piece = path.substr(start, slash - start);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") out.push_back(piece);
        start = slash + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Whether a symbolic link at `entry` (components below the destination) with `target` stays inside.
bool linkStaysInside(const std::vector<std::string>& entry, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at(entry.begin(), entry.end() - 1); // the link's folder
    size_t start = 0;
    while (start <= target.size()) {
        const size_t slash = std::min(target.find('/', start), target.size());
        const std::string piece = target.substr(start, slash - start);
        if (piece == "..") {
            if (at.empty()) return false;
            at.pop_back();
        } else if (!piece.empty() && piece != ".") {
            at.push_back(piece);
        }
        start = slash + 1;
    }
    return true;
}

std::string joined(const std::vector<std::string>& components) {
    std::string out;
    for (const auto& c : components) out += (out.empty() ? "" : "/") + c;
    return out;
}

std::string describe(std::string_view what, const std::string& entry) {
    return std::string(what) + ": " + entry;
}

// libarchive's message for the last failure of `a`; it sets none for some failures (a short write, for one).
std::string errorOf(archive* a, std::string_view fallback) {
    const char* why = archive_error_string(a);
    return why && *why ? std::string(why) : std::string(fallback);
}

// Removes the links that, followed through the other links of the archive, lead out of `destination`: a target
// can pass through other links of the archive, so where the links finally lead is only known on disk. The name
// of the first one removed, if any.
std::optional<std::string> removeLinksLeadingOut(const std::filesystem::path& destination,
                                                 const std::set<std::string>& links) {
    std::optional<std::string> first;
    for (const std::string& link : links) {
        std::error_code ec;
        const auto resolved = std::filesystem::weakly_canonical(destination / link, ec);
        const auto inside = std::filesystem::relative(resolved, destination, ec);
        if (ec || inside.empty() || *inside.begin() == "..") {
            std::filesystem::remove(destination / link, ec);
            if (!first) first = link;
        }
    }
    return first;
}

// Unpacks into `destination` (a real path), recording every link it makes in `links`.
std::optional<std::string> unpack(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
                                  std::set<std::string>& links) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return "out of memory";
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return "can't open the archive: " + errorOf(in.get(), "unknown error");

    // Whether a path below the destination passes through a link made before.
    const auto throughLink = [&links](const std::vector<std::string>& components) {
        std::string prefix;
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            prefix += (i ? "/" : "") + components[i];
            if (links.count(prefix)) return true;
        }
        return false;
    };
    uint64_t entries = 0;
    uint64_t bytes = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return "not a readable zip archive: " + errorOf(in.get(), "unknown error");
        if (++entries > ZipExtractor::kMaxEntries) return "more entries than the archive may hold";
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto components = safeComponents(name);
        if (!components) return describe("entry outside the folder", name);
        if (throughLink(*components)) return describe("entry through a link", name);
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return describe("entry of another type", name);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(*components, target)) return describe("link leading out", name);
            links.insert(joined(*components));
        }
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const auto linked = safeComponents(hardlink);
            if (!linked || throughLink(*linked) || links.count(joined(*linked)))
                return describe("hard link leading out", name);
            archive_entry_set_hardlink(entry, (destination / joined(*linked)).c_str());
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 01777);
        archive_entry_set_pathname(entry, (destination / joined(*components)).c_str());

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return describe(errorOf(out.get(), "can't create the entry"), name);
        if (type == AE_IFREG) {
            // The entry's declared size is what the disk writer takes; data running past it is a damaged archive.
            const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            uint64_t written = 0;
            for (;;) {
                const la_ssize_t n = archive_read_data(in.get(), buffer.data(), buffer.size());
                if (n == 0) break;
                if (n < 0) return describe("can't read the entry's data", name);
                bytes += static_cast<uint64_t>(n);
                if (bytes > ZipExtractor::kMaxBytes) return "more data than the archive may hold";
                written += static_cast<uint64_t>(n);
                if (declared >= 0 && written > static_cast<uint64_t>(declared))
                    return describe("data past the entry's declared size", name);
                if (archive_write_data(out.get(), buffer.data(), static_cast<size_t>(n)) != n)
                    return describe(errorOf(out.get(), "can't write the entry's data"), name);
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return describe(errorOf(out.get(), "can't finish the entry"), name);
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return errorOf(out.get(), "can't finish the unpacking");
    return std::nullopt;
}

} // namespace

std::optional<std::string> ZipExtractor::extract(const std::filesystem::path& archivePath,
                                                 const std::filesystem::path& folder) noexcept {
    std::set<std::string> links; // the links made so far, by their entry names
    try {
        // Entry names are checked here and then placed under the folder's real path, so the check of symbolic
        // links on the way (which refuses to write through one) never trips over a link above the folder.
        std::error_code ec;
        const std::filesystem::path destination = std::filesystem::canonical(folder, ec);
        if (ec) return "no folder to unpack into: " + ec.message();
        std::optional<std::string> failure = unpack(archivePath, destination, links);
        // Whether it failed or not, no link that leads out stays behind.
        if (const auto out = removeLinksLeadingOut(destination, links); out && !failure)
            failure = describe("link leading out", *out);
        return failure;
    } catch (const std::exception& e) {
        return std::string("can't unpack: ") + e.what();
    }
}

} // namespace morvanel
