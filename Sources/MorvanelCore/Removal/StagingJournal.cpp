#include "MorvanelCore/Removal/StagingJournal.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace morvanel {
namespace {

using Json = nlohmann::json;

/// A path as the journal writes it: byte for byte, as plain text.
std::string escaped(const std::string& path) {
    return PathText::escapedBytes(path);
}

std::optional<std::string> unescaped(const std::string& text) {
    return PathText::unescapedBytes(text);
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
    StagingJournal::Entry entry{*kindNamed(*kind), *place, *original, *size, *uid, *gid};
    if (object.contains("reducedSize")) {
        entry.reducedSize = integer(object, "reducedSize");
        if (!entry.reducedSize) return std::nullopt;
    }
    if (object.contains("mode")) {
        entry.mode = id(object, "mode");
        if (!entry.mode) return std::nullopt;
    }
    if (object.contains("trashPath")) { // written by earlier versions once the item went straight to the Trash
        const auto trashPath = pathOf(object, "trashPath");
        if (!trashPath) return std::nullopt;
        entry.moves.push_back({entry.originalPath, *trashPath, true, false});
    }
    return entry;
}

Json entryLine(const StagingJournal::Entry& entry) {
    Json object = Json::object();
    object["kind"] = kindName(entry.kind);
    object["place"] = escaped(entry.place);
    object["originalPath"] = escaped(entry.originalPath);
    object["sizeBytes"] = entry.sizeBytes;
    object["ownerUID"] = entry.ownerUID;
    object["ownerGID"] = entry.ownerGID;
    if (entry.reducedSize) object["reducedSize"] = *entry.reducedSize;
    if (entry.mode) object["mode"] = *entry.mode;
    return object;
}

Json moveLine(StagingJournal::Kind kind, const std::string& originalPath, const StagingJournal::Move& move) {
    Json object = Json::object();
    object["move"] = kindName(kind);
    object["originalPath"] = escaped(originalPath);
    object["from"] = escaped(move.from);
    object["to"] = escaped(move.to);
    if (move.intoTrash) object["intoTrash"] = true;
    if (move.outOfTrash) object["outOfTrash"] = true;
    if (!move.via.empty()) object["via"] = escaped(move.via);
    if (move.identity) {
        object["device"] = move.identity->device;
        object["inode"] = move.identity->inode;
    }
    return object;
}

/// `move` with the identity of what stands at its start now, unless it names one already.
StagingJournal::Move identified(StagingJournal::Move move) {
    if (!move.identity && !move.from.empty()) move.identity = FileProbe::identity(move.from);
    return move;
}

std::optional<uint64_t> unsignedOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

/// The object of one line; a line that does not decode as a whole may hold a note glued to the torn rest of an
/// earlier one, which is then read from where it starts.
Json objectOf(std::string_view text) {
    for (size_t start = 0; start < text.size(); start = text.find("{\"", start + 1)) {
        const std::string_view rest = text.substr(start);
        if (!JsonWriter::nestingWithin(rest, StagingJournal::kMaxNesting)) continue;
        Json object = Json::parse(rest, nullptr, /*allow_exceptions=*/false);
        if (object.is_object()) return object;
    }
    return Json();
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

StagingJournal::StagingJournal(std::string staging, std::string title, std::optional<UUID> record,
                               std::optional<UUID> writes)
    : staging_(std::move(staging)), title_(std::move(title)), record_(record), writes_(writes) {}

StagingJournal::~StagingJournal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string StagingJournal::fileIn(const std::string& staging) {
    return staging + "/journal.log";
}

std::unique_ptr<StagingJournal> StagingJournal::resume(const std::string& staging, Lock lock, const std::string& title,
                                                       std::optional<UUID> record, std::optional<UUID> writes) {
    auto journal = std::make_unique<StagingJournal>(staging, title, record, writes);
    journal->lock_ = std::move(lock);
    const int folder = journal->lock_->fd();
    journal->fd_ = ::openat(folder, "journal.log", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journal->fd_ < 0) return journal;
    struct stat st {};
    if (::fstat(journal->fd_, &st) != 0 || st.st_size == 0) {
        try {
            journal->writeHead();
        } catch (const std::exception&) {
        }
        return journal;
    }
    // A run killed inside a write left a torn line: what follows starts on a line of its own.
    char last = '\n';
    const int reader = ::openat(folder, "journal.log", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (reader >= 0) {
        if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
        ::close(reader);
    }
    journal->torn_ = last != '\n';
    return journal;
}

void StagingJournal::writeHead() {
    Json head = Json::object();
    head["title"] = Unicode::lossyUTF8(title_);
    if (record_) head["record"] = record_->text();
    if (writes_) head["writes"] = writes_->text();
    append(head.dump() + "\n", true);
    ::fsync(lock_->fd()); // the journal's name in its folder
}

void StagingJournal::start() {
    // Another engine that finds `Staging` empty removes it; a folder made meanwhile is simply made again.
    for (int attempt = 1;; ++attempt) {
        std::error_code ec;
        std::filesystem::create_directories(staging_, ec);
        if (!ec) lock_ = lockFolder(staging_, true);
        const int error = ec ? ec.value() : (lock_ ? 0 : errno);
        if (!ec && lock_) {
            fd_ = ::openat(lock_->fd(), "journal.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                           0600);
            if (fd_ >= 0) break;
            const int openError = errno;
            lock_.reset();
            if (openError != ENOENT || attempt >= kMaxCreateAttempts)
                throw std::system_error(openError, std::generic_category(), "cannot write " + fileIn(staging_));
            continue;
        }
        if (error != ENOENT || attempt >= kMaxCreateAttempts)
            throw std::system_error(error, std::generic_category(), "cannot create " + staging_);
    }
    writeHead();
}

void StagingJournal::add(const std::vector<Entry>& entries) {
    if (fd_ < 0) start();
    std::string lines;
    for (const auto& entry : entries) {
        lines += entryLine(entry).dump() + "\n";
        for (const auto& move : entry.moves)
            lines += moveLine(entry.kind, entry.originalPath, identified(move)).dump() + "\n";
    }
    if (!lines.empty()) append(lines, true);
}

void StagingJournal::intent(Kind kind, const std::string& originalPath, const Move& move) {
    if (fd_ < 0) start();
    append(moveLine(kind, originalPath, identified(move)).dump() + "\n", true);
}

void StagingJournal::done(Kind kind, const std::string& originalPath, const std::string& to) noexcept {
    if (fd_ < 0) return;
    try {
        Json object = Json::object();
        object["done"] = kindName(kind);
        object["originalPath"] = escaped(originalPath);
        object["to"] = escaped(to);
        append(object.dump() + "\n", false);
    } catch (...) {
    }
}

void StagingJournal::close() noexcept {
    if (!lock_) return;
    const auto listing = FileProbe::listingIfReadable(staging_);
    if (listing && (listing->empty() || (listing->size() == 1 && listing->front() == "journal.log"))) {
        ::unlink(fileIn(staging_).c_str());
        ::rmdir(staging_.c_str());
        ::rmdir(PathText::deletingLastComponent(staging_).c_str()); // "Staging", when nothing else is in it
    }
    keep();
}

void StagingJournal::keep() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    lock_.reset();
}

void StagingJournal::append(const std::string& lines, bool sync) {
    // One write per note: a run killed in the middle of one leaves a torn last line, which a reader skips. Intents
    // are synced before their move is made.
    const std::string text = (torn_ ? "\n" : "") + lines;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            torn_ = torn_ || done > 0;
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write the journal");
        }
        done += size_t(n);
        torn_ = text[done - 1] != '\n';
    }
    if (sync && ::fdatasync(fd_) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write the journal");
}

std::optional<StagingJournal::Contents> StagingJournal::read(const std::string& staging) {
    struct stat st {};
    if (::lstat(fileIn(staging).c_str(), &st) != 0) return std::nullopt;
    Contents contents;
    // A journal longer than can be read is read as far as it can: a line cut there is read as a torn one.
    const auto prefix = FileBytes::prefix(fileIn(staging), kMaxFileBytes);
    if (!prefix) return contents; // nothing of it can be read: what lies in the folder is judged by its layout
    const std::string_view bytes(reinterpret_cast<const char*>(prefix->data()), prefix->size());
    size_t lines = 0;
    auto entryFor = [&](Kind kind, const std::string& original) -> Entry& {
        for (auto& entry : contents.entries)
            if (entry.kind == kind && entry.originalPath == original) return entry;
        // Its own line was lost: what its moves tell is all there is.
        Entry lost{kind, "", original};
        lost.described = false;
        contents.entries.push_back(std::move(lost));
        return contents.entries.back();
    };
    // The entry a move note read only in part belongs to: by its original path (and kind) where those could be
    // read, else the one the move starts from.
    auto ownerOf = [&](std::optional<Kind> kind, const std::optional<std::string>& original,
                       const std::string& from) -> Entry* {
        if (original) {
            if (kind) return &entryFor(*kind, *original);
            for (auto& entry : contents.entries)
                if (entry.originalPath == *original) return &entry;
            return &entryFor(Kind::item, *original);
        }
        if (from.empty()) return nullptr;
        for (auto& entry : contents.entries)
            if ((!kind || entry.kind == *kind) && (entry.place == from || entry.originalPath == from)) return &entry;
        return nullptr;
    };
    for (size_t start = 0; start < bytes.size() && lines < kMaxLines; ++lines) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size(); // a torn last line
        const std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        const Json object = objectOf(text);
        if (!object.is_object()) continue; // torn or damaged: skipped
        if (object.contains("title")) {
            contents.title = textOf(object, "title");
            if (const auto record = textOf(object, "record")) contents.record = UUID::parse(*record);
            if (const auto writes = textOf(object, "writes")) contents.writes = UUID::parse(*writes);
            continue;
        }
        if (object.contains("move")) {
            const auto kindText = textOf(object, "move");
            const auto kind = kindText ? kindNamed(*kindText) : std::nullopt;
            const auto original = pathOf(object, "originalPath");
            const auto from = pathOf(object, "from");
            const auto to = pathOf(object, "to");
            const auto flag = [&](const char* key) {
                const auto it = object.find(key);
                return it != object.end() && it->is_boolean() && it->get<bool>();
            };
            // A temporary name that cannot be read leaves the move as a rename: its copy is not touched.
            Move move{from.value_or(""), to.value_or(""), flag("intoTrash"), flag("outOfTrash"),
                      pathOf(object, "via").value_or("")};
            const auto device = unsignedOf(object, "device"), inode = unsignedOf(object, "inode");
            if (device && inode) move.identity = FileProbe::Identity{*device, *inode};
            Entry* entry = ownerOf(kind, original, move.from);
            if (!entry || (move.from.empty() && move.to.empty())) continue;
            entry->moves.push_back(move);
            if (!kind || !original || !from || !to) entry->movesLost = true;
            continue;
        }
        if (object.contains("done")) { // where the item lies is looked up; the note tells one more place to look
            const auto kindText = textOf(object, "done");
            const auto kind = kindText ? kindNamed(*kindText) : std::nullopt;
            const auto original = pathOf(object, "originalPath");
            const auto to = pathOf(object, "to");
            if (kind && original && to && !to->empty()) entryFor(*kind, *original).reached.push_back(*to);
            continue;
        }
        if (object.contains("movedOn")) { // earlier versions: a staged item went on to the Trash
            const auto place = pathOf(object, "movedOn");
            const auto trashPath = pathOf(object, "trashPath");
            if (!place || !trashPath) continue;
            for (auto& entry : contents.entries)
                if (entry.place == *place) entry.moves.push_back({*place, *trashPath, true, false});
            continue;
        }
        if (auto entry = entryOf(object)) {
            Entry& known = entryFor(entry->kind, entry->originalPath);
            entry->moves.insert(entry->moves.begin(), known.moves.begin(), known.moves.end());
            entry->reached = std::move(known.reached);
            entry->movesLost = known.movesLost;
            known = std::move(*entry);
        }
    }
    for (auto& entry : contents.entries) {
        if (!entry.moves.empty() || entry.kind == Kind::scratch) continue;
        entry.movesLost = true; // every entry is noted with its first move
        // Earlier versions noted a staged item without its move into the staging folder.
        if (!entry.place.empty()) entry.moves.push_back({entry.originalPath, entry.place, false, false});
    }
    return contents;
}

std::optional<StagingJournal::Lock> StagingJournal::claim(const std::string& staging) {
    return lockFolder(staging, false);
}

} // namespace morvanel
