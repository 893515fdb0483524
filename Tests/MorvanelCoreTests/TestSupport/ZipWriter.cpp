/*
 * Makes zip archives in two ways and builds the application bundle that can go into them.
 * zipEntriesOf turns a folder tree into a list of entries, which writeZip passes to libarchive; a
 * test may also change the list or write its own. zipWithDeclaredSize assembles the bytes by hand
 * instead, so that the headers can state a size that the data does not have. The small helpers
 * append little-endian numbers and compute the checksum for that second way.
 */
#include "TestSupport/ZipWriter.h"

#include "TestSupport/TestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace morvanel::test {
namespace fs = std::filesystem;

std::vector<ZipEntry> zipEntriesOf(const fs::path& root) {
    std::vector<ZipEntry> out;
    std::vector<fs::path> paths = {root};
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
    // Directory iteration has no fixed order. Sorting makes the list repeatable and puts a folder
    // ahead of what it holds, with the root first.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        struct stat st {};
        // lstat describes a link itself, so a link is stored as a link even when its target is
        // missing or is a folder.
        if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat failed");
        ZipEntry e;
        // For a root of /tmp/x/Foo.app the names are "Foo.app/", then "Foo.app/Contents/" and so
        // on.
        e.name = p.lexically_relative(root.parent_path()).string();
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = ZipEntry::Type::folder;
            e.name += "/";
        } else if (S_ISLNK(st.st_mode)) {
            e.type = ZipEntry::Type::link;
            e.data = fs::read_symlink(p).string();
        } else {
            e.data = readFile(p);
        }
        out.push_back(std::move(e));
    }
    return out;
}

void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("can't write zip");
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A fixed time keeps the clock out of the archive, so equal entries get equal times.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
        case ZipEntry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ZipEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be set before the header is written, and the data that follows must
            // match it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case ZipEntry::Type::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        }
        archive_write_header(a, entry);
        if (e.type == ZipEntry::Type::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, without which the archive is incomplete; freeing
    // then releases the writer.
    archive_write_close(a);
    archive_write_free(a);
}

namespace {

// Low byte first, as zip wants: 0x1234 is appended as 34 12. Higher bits of the value are dropped.
void put16(std::string& out, uint32_t value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// The bitwise CRC-32 of zip. Subtracting the low bit from 0 gives a mask of all ones or all zeros,
// so the polynomial is applied just when that bit is set. Empty data gives 0.
uint32_t crc32Of(const std::string& data) {
    uint32_t crc = 0xffffffff;
    for (const char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

} // namespace

std::string zipWithDeclaredSize(const std::string& name, const std::string& data, uint32_t declaredSize) {
    // Raw deflate of stored blocks: a header byte (final bit, type 0), the length and its complement, the bytes.
    std::string deflated;
    size_t at = 0;
    // The loop runs at least once, so empty data still gets its one final block. A block's length
    // is a 16-bit field, hence the limit: 70000 bytes become blocks of 65535 and 4465, only the
    // second marked final, 70010 bytes in all with the two 5-byte block headers.
    do {
        const size_t length = std::min<size_t>(data.size() - at, 65535);
        deflated += char(at + length == data.size() ? 1 : 0);
        put16(deflated, uint32_t(length));
        put16(deflated, uint32_t(~length & 0xffff));
        deflated.append(data, at, length);
        at += length;
    } while (at < data.size());
    const uint32_t crc = crc32Of(data);
    // The fields both headers share: version 2.0, no flags, deflate, a fixed time, the sizes, the name's length.
    const auto common = [&](std::string& out) {
        put16(out, 20);
        put16(out, 0);
        put16(out, 8);
        put16(out, 0);
        put16(out, 0x21);
        // The checksum and the compressed size are the true ones; only the size after them is the
        // caller's claim. Both headers get the same claim, so they agree with each other.
        put32(out, crc);
        put32(out, uint32_t(deflated.size()));
        put32(out, declaredSize);
        put16(out, uint16_t(name.size()));
        put16(out, 0);
    };
    std::string zip;
    put32(zip, 0x04034b50);
    common(zip);
    zip += name + deflated;
    // The central directory begins here, and the end record needs this offset. For the name "a"
    // and the data "hello" it is 30 + 1 + 10 = 41: the local header, the name and the deflated
    // bytes.
    const uint32_t directory = uint32_t(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, (3 << 8) | 20); // made on Unix: the upper half of the external attributes is the mode
    common(zip);
    put16(zip, 0);                       // comment
    put16(zip, 0);                       // disk
    put16(zip, 0);                       // internal attributes
    put32(zip, uint32_t(0100644) << 16); // external attributes
    put32(zip, 0);                       // the local header's offset
    zip += name;
    // Measured before the end record is added, so it covers the one directory entry: 46 bytes plus
    // the name.
    const uint32_t directorySize = uint32_t(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, directorySize);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

// Expects a bundle that does not exist yet: the link made at the end throws when something already
// stands there.
void writeAppBundle(const fs::path& bundle, const std::string& identifier, const std::string& build,
                    const std::string& executable) {
    writeFile(bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>" +
                  identifier +
                  "</string>"
                  "<key>CFBundleShortVersionString</key><string>1.5</string>"
                  "<key>CFBundleVersion</key><string>" +
                  build +
                  "</string>"
                  "<key>CFBundleExecutable</key><string>Morvanel</string>"
                  "</dict></plist>\n");
    const fs::path program = bundle / "Contents/MacOS/Morvanel";
    if (executable.empty()) {
        // copy_file does not create folders, while writeFile in the other branch does.
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    } else {
        writeFile(program, executable);
    }
    // writeFile leaves the program without execute rights, so they are set for both branches.
    fs::permissions(program, fs::perms(0755));
    writeFile(bundle / "Contents/Resources/marker.txt", "build " + build + "\n");
    writeFile(bundle / "Contents/Resources/locked.txt", "read only\n");
    // Done after writing, since a file with mode 0444 could not be opened for writing by a plain
    // user.
    fs::permissions(bundle / "Contents/Resources/locked.txt", fs::perms(0444));
    // The target is relative to the bundle, so the link still points inside after the bundle is
    // moved or unpacked elsewhere.
    fs::create_directory_symlink("Contents/Resources", bundle / "Resources");
}

} // namespace morvanel::test
