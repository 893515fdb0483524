#include "MorvanelCore/Removal/StagingJournal.h"

#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Support/Unicode.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace morvanel {
namespace {

using Json = nlohmann::json;

/// A path as the journal writes it: every byte other than printable ASCII, and "%" itself, as "%" and two
/// hexadecimal digits, so any path of the file system (not all are UTF-8) comes back byte for byte.
std::string escaped(const std::string& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += char(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

const char* kindName(StagingJournal::Kind kind) {
    switch (kind) {
    case StagingJournal::Kind::item: return "item";
    case StagingJournal::Kind::replaced: return "replaced";
    case StagingJournal::Kind::scratch: return "scratch";
    }
    return "item";
}

std::optional<StagingJournal::Kind> kindNamed(const std::string& name) {
    for (const auto kind : {StagingJournal::Kind::item, StagingJournal::Kind::replaced, StagingJournal::Kind::scratch})
        if (name == kindName(kind)) return kind;
    return std::nullopt;
}

std::optional<std::string> textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> pathOf(const Json& object, const char* key) {
    const auto value = textOf(object, key);
    return value ? unescaped(*value) : std::nullopt;
}

std::optional<int64_t> integer(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(it->get<uint64_t>());
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<uint32_t> id(const Json& object, const char* key) {
    const auto value = integer(object, key);
    if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return uint32_t(*value);
}

std::optional<StagingJournal::Entry> entryOf(const Json& object) {
    const auto kind = textOf(object, "kind");
    const auto place = pathOf(object, "place");
    const auto original = pathOf(object, "originalPath");
    const auto size = integer(object, "sizeBytes");
    const auto uid = id(object, "ownerUID");
    const auto gid = id(object, "ownerGID");
    if (!kind || !kindNamed(*kind) || !place || !original || !size || !uid || !gid) return std::nullopt;
    StagingJournal::Entry entry{*kindNamed(*kind), *place, *original, *size, *uid, *gid, std::nullopt, std::nullopt};
    if (object.contains("reducedSize")) {
        entry.reducedSize = integer(object, "reducedSize");
        if (!entry.reducedSize) return std::nullopt;
    }
    if (object.contains("trashPath")) {
        entry.trashPath = pathOf(object, "trashPath");
        if (!entry.trashPath) return std::nullopt;
    }
    return entry;
}

/// Opens `folder` and locks it; `blocking` waits for another holder, else nullopt while one holds it.
std::optional<StagingJournal::Lock> lockFolder(const std::string& folder, bool blocking) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    while (::flock(fd, LOCK_EX | (blocking ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
    }
    return StagingJournal::Lock(fd);
}

} // namespace

StagingJournal::Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

StagingJournal::Lock& StagingJournal::Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

StagingJournal::StagingJournal(std::string staging, std::string title, std::optional<UUID> record)
    : staging_(std::move(staging)), title_(std::move(title)), record_(record) {}

StagingJournal::~StagingJournal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string StagingJournal::fileIn(const std::string& staging) {
    return staging + "/journal.log";
}

void StagingJournal::add(const std::vector<Entry>& entries) {
    if (!lock_) {
        std::error_code ec;
        std::filesystem::create_directories(staging_, ec);
        if (ec) throw std::system_error(ec, "cannot create " + staging_);
        lock_ = lockFolder(staging_, true);
        if (!lock_) throw std::system_error(errno, std::generic_category(), "cannot lock " + staging_);
        const std::string file = fileIn(staging_);
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            lock_.reset();
            throw std::system_error(error, std::generic_category(), "cannot write " + file);
        }
        Json head = Json::object();
        head["title"] = Unicode::lossyUTF8(title_);
        if (record_) head["record"] = record_->text();
        append(head);
    }
    for (const auto& entry : entries) {
        Json object = Json::object();
        object["kind"] = kindName(entry.kind);
        object["place"] = escaped(entry.place);
        object["originalPath"] = escaped(entry.originalPath);
        object["sizeBytes"] = entry.sizeBytes;
        object["ownerUID"] = entry.ownerUID;
        object["ownerGID"] = entry.ownerGID;
        if (entry.reducedSize) object["reducedSize"] = *entry.reducedSize;
        if (entry.trashPath) object["trashPath"] = escaped(*entry.trashPath);
        append(object);
    }
}

void StagingJournal::movedOn(const std::string& place, const std::string& trashPath) noexcept {
    if (fd_ < 0) return;
    try {
        Json object = Json::object();
        object["movedOn"] = escaped(place);
        object["trashPath"] = escaped(trashPath);
        append(object);
    } catch (...) {
    }
}

void StagingJournal::close() noexcept {
    if (fd_ < 0) return;
    ::unlink(fileIn(staging_).c_str());
    ::close(fd_);
    fd_ = -1;
    lock_.reset();
}

void StagingJournal::append(const nlohmann::json& line) {
    // One write per line: a run killed in the middle of one leaves a torn last line, which a reader skips. Nothing
    // is synced to the disk: the journal guards against a run that ends early, not against a power cut.
    const std::string text = line.dump() + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write the journal");
        done += size_t(n);
    }
}

std::optional<StagingJournal::Contents> StagingJournal::read(const std::string& staging) {
    const auto bytes = FileBytes::whole(fileIn(staging), kMaxFileBytes);
    if (!bytes) return std::nullopt;
    Contents contents;
    bool headRead = false;
    size_t lines = 0;
    for (size_t start = 0; start < bytes->size();) {
        const size_t end = bytes->find('\n', start);
        if (end == std::string::npos) break; // a torn last line
        const std::string_view text(bytes->data() + start, end - start);
        start = end + 1;
        if (++lines > kMaxLines) return std::nullopt;
        if (!JsonWriter::nestingWithin(text, kMaxNesting)) continue;
        const Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!object.is_object()) continue;
        if (!headRead) {
            const auto title = textOf(object, "title");
            if (!title) return std::nullopt;
            contents.title = *title;
            if (object.contains("record")) {
                const auto record = textOf(object, "record");
                contents.record = record ? UUID::parse(*record) : std::nullopt;
                if (!contents.record) return std::nullopt;
            }
            headRead = true;
            continue;
        }
        if (object.contains("movedOn")) {
            const auto place = pathOf(object, "movedOn");
            const auto trashPath = pathOf(object, "trashPath");
            if (!place || !trashPath) continue;
            for (auto& entry : contents.entries)
                if (entry.place == *place) entry.trashPath = *trashPath;
            continue;
        }
        if (auto entry = entryOf(object)) contents.entries.push_back(std::move(*entry));
    }
    if (!headRead) return std::nullopt;
    return contents;
}

std::optional<StagingJournal::Lock> StagingJournal::claim(const std::string& staging) {
    return lockFolder(staging, false);
}

} // namespace morvanel
