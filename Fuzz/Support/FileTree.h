#pragma once

// The files of a folder tree packed into one input, so that a fuzz target can feed a reader of folders (a bundle
// with its executable, property list and resource seal) from one stream of bytes. Each file is the marker
// "@@MVNL@@", a kind letter ('f' a file, 'l' a symbolic link), its path relative to the tree, a line feed, and
// then its bytes (a link's target) up to the next marker. Bytes before the first marker are ignored.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvanel::fuzz {

constexpr std::string_view kFileMarker = "@@MVNL@@";
/// More files than this, or deeper paths, are left out.
constexpr size_t kMaxTreeFiles = 64;
constexpr size_t kMaxTreeDepth = 12;

struct TreeFile {
    char kind = 'f';
    std::string path;
    std::string bytes;
};

inline std::vector<TreeFile> unpackTree(std::string_view input) {
    std::vector<TreeFile> files;
    size_t at = input.find(kFileMarker);
    while (at != std::string_view::npos && files.size() < kMaxTreeFiles) {
        const size_t start = at + kFileMarker.size();
        const size_t next = input.find(kFileMarker, start);
        const std::string_view record = input.substr(start, next == std::string_view::npos ? next : next - start);
        at = next;
        const size_t lineEnd = record.find('\n');
        if (record.empty() || lineEnd == std::string_view::npos) continue;
        files.push_back(
            {record[0], std::string(record.substr(1, lineEnd - 1)), std::string(record.substr(lineEnd + 1))});
    }
    return files;
}

inline std::string packTree(const std::vector<TreeFile>& files) {
    std::string out;
    for (const TreeFile& f : files) out += std::string(kFileMarker) + f.kind + f.path + "\n" + f.bytes;
    return out;
}

/// The files and links under `root`, paths relative to it, in name order.
inline std::vector<TreeFile> filesOf(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<TreeFile> files;
    for (const auto& p : paths) {
        const std::string relative = p.lexically_relative(root).string();
        if (std::filesystem::is_symlink(p)) {
            files.push_back({'l', relative, std::filesystem::read_symlink(p).string()});
        } else if (std::filesystem::is_regular_file(p)) {
            std::ifstream in(p, std::ios::binary);
            files.push_back({'f', relative, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
        }
    }
    return files;
}

/// Writes the files under `root` (which exists). Paths that are absolute, hold "..", or are too deep are left out,
/// and so is a file that cannot be made; nothing is ever written outside `root`. A link may point anywhere: the
/// reader must cope with that.
inline void writeTree(const std::filesystem::path& root, const std::vector<TreeFile>& files) {
    for (const TreeFile& f : files) {
        const std::filesystem::path relative(f.path);
        if (f.path.empty() || relative.is_absolute() || f.path.find('\0') != std::string::npos) continue;
        size_t depth = 0;
        bool safe = true;
        for (const auto& part : relative) {
            if (part == ".." || part == "." || part.empty()) safe = false;
            ++depth;
        }
        if (!safe || depth > kMaxTreeDepth) continue;
        const std::filesystem::path path = root / relative;
        std::error_code ec;
        // A parent that is a link made before (or a file) is not written through.
        bool throughLink = false;
        for (auto parent = path.parent_path(); parent != root && !throughLink; parent = parent.parent_path())
            throughLink = std::filesystem::is_symlink(parent, ec) ||
                          (std::filesystem::exists(parent, ec) && !std::filesystem::is_directory(parent, ec));
        if (throughLink || std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
            continue;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) continue;
        if (f.kind == 'l') {
            if (!f.bytes.empty() && f.bytes.find('\0') == std::string::npos)
                std::filesystem::create_symlink(f.bytes, path, ec);
        } else {
            std::ofstream(path, std::ios::binary).write(f.bytes.data(), std::streamsize(f.bytes.size()));
        }
    }
}

} // namespace morvanel::fuzz
