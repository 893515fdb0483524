#include "MorvanelCore/Support/JsonWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

void appendValue(std::string& out, const nlohmann::json& v, int depth) {
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += fmt::format("{}", v.get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += fmt::format("{}", v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -1e15 && d < 1e15) {
            out += fmt::format("{}", static_cast<int64_t>(d));
        } else {
            out += fmt::format("{}", d);
        }
        break;
    }
    case nlohmann::json::value_t::string: JsonWriter::appendString(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendValue(out, e, depth + 1);
        }
        out += '\n' + closing + ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        // nlohmann::json keeps object keys in a std::map: byte order of UTF-8, which is code point order.
        out += "{\n";
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            JsonWriter::appendString(out, key);
            out += " : ";
            appendValue(out, value, depth + 1);
        }
        out += '\n' + closing + '}';
        break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    }
}

} // namespace

void JsonWriter::appendString(std::string& out, std::string_view text) {
    out += '"';
    // Runs that need no escape go in whole.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\u{:04x}", c); break;
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

std::string JsonWriter::text(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

bool JsonWriter::writeFile(const std::filesystem::path& path, const nlohmann::json& value, std::string* error) {
    return writeFileAtomically(path, text(value), error);
}

namespace {

/// The folder that holds `path`, open for its lock and its sync; -1 when it cannot be opened.
int openFolderOf(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    return ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/// Takes `operation` on the folder's lock, waiting as long as it takes; false with errno set when it cannot be had.
bool lockFolder(int folder, int operation) {
    while (::flock(folder, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    // mkstemp's six characters are letters and digits.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

/// Removes the temporary files that cut-short writes of `path` left in `folder`, which the caller holds exclusively.
void sweepLocked(int folder, const std::filesystem::path& path) {
    // A listing of its own, so the caller's descriptor (and with it the lock) stays the caller's.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* listing = ::fdopendir(listed);
    if (!listing) {
        ::close(listed);
        return;
    }
    const std::string prefix = "." + path.filename().string() + ".";
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name, prefix)) continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error,
                         struct stat* written) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    std::error_code ec;
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(fmt::format("cannot create {}: {}", parent.string(), ec.message()));
    }
    // The temporary file is made only under the folder's lock: without it another process's sweep of interrupted
    // writes could take the file in the making. A folder that cannot be opened now (too many open files) fails the
    // write, which leaves the file as it was and the data with the caller.
    const int folder = openFolderOf(path);
    if (folder < 0)
        return fail(fmt::format("cannot open the folder {} to lock it: {}", parent.string(), std::strerror(errno)));
    const auto done = [&](bool ok) {
        ::close(folder); // releases the lock
        return ok;
    };
    // With no write under way in the folder, what earlier writes of this file left behind goes first; then the lock
    // is shared like any writer's (the change is not atomic, but nothing of this write exists yet in between).
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) sweepLocked(folder, path);
    if (!lockFolder(folder, LOCK_SH))
        return done(fail(fmt::format("cannot lock the folder {}: {}", parent.string(), std::strerror(errno))));
    std::string tmpl = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return done(
            fail(fmt::format("cannot create a temporary file in {}: {}", parent.string(), std::strerror(errno))));
    size_t count = 0;
    while (count < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + count, bytes.size() - count);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return done(fail("cannot write " + tmpl + ": " + reason));
        }
        count += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    int failure = ::fsync(fd) == 0 && (!written || ::fstat(fd, written) == 0) ? 0 : errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(tmpl.c_str());
        return done(fail("cannot save " + tmpl + ": " + std::strerror(failure)));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmpl.c_str());
        return done(fail("cannot replace " + path.string() + ": " + reason));
    }
    // The new name lives in the folder: until the folder is synced, a crash may bring back the old file.
    ::fsync(folder);
    return done(true);
}

void discardInterruptedWrites(const std::filesystem::path& path) {
    const int folder = openFolderOf(path);
    if (folder < 0) return;
    // Writers hold the folder shared; one that writes now keeps its temporary file.
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        ::close(folder);
        return;
    }
    sweepLocked(folder, path);
    ::close(folder); // releases the lock
}

bool JsonWriter::nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

} // namespace morvanel
