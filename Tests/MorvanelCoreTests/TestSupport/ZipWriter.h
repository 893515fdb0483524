#pragma once

// Builds zip archives for the update tests, with libarchive's writer: folders, files with modes, and symbolic
// links, under any entry name (names that leave the folder included, for the tests that must refuse them).

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace morvanel::test {

struct ZipEntry {
    enum class Type { folder, file, link };
    Type type = Type::file;
    std::string name;
    std::string data; ///< a file's bytes, or a link's target
    mode_t mode = 0644;
};

/// The entries of a folder tree, names relative to `root`'s parent (so they begin with `root`'s own name).
std::vector<ZipEntry> zipEntriesOf(const std::filesystem::path& root);
/// Writes the entries as a zip archive at `path`.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

/// A zip archive of one deflated file `name` holding `data`, whose headers declare `declaredSize` bytes: a member
/// whose data runs past (or stops short of) its declared size. The deflate stream is made of stored blocks.
std::string zipWithDeclaredSize(const std::string& name, const std::string& data, uint32_t declaredSize);

/// A small application bundle for this machine at `bundle`: Contents/Info.plist with `identifier` and `build`,
/// the executable Contents/MacOS/Morvanel (a copy of a small program of the system, or `executable` when given),
/// a resource, a read-only file and a symbolic link inside the bundle.
void writeAppBundle(const std::filesystem::path& bundle, const std::string& identifier, const std::string& build,
                    const std::string& executable = "");

} // namespace morvanel::test
