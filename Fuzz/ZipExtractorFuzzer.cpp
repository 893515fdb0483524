// The extraction of a downloaded update: the input is the archive, unpacked into a folder two levels down a fresh
// temporary folder. It must end without fault, never write outside its folder (the folders around it hold only
// what the target put there), and leave no link there that leads out of it.
#include "MorvanelCore/Platform/ZipExtractor.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

const fs::path& workFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "mvnl-fuzz-zip-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::canonical(pattern);
    }();
    return folder;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& work = workFolder();
    const fs::path archive = work / "update.zip";
    const fs::path folder = work / "Update/58";
    std::error_code ec;
    fs::remove_all(work / "Update", ec);
    fs::create_directories(folder, ec);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    const auto failure = ZipExtractor::extract(archive, folder);
    if (failure && failure->empty()) std::abort();

    // Nothing beside the archive and the folder, at any level around it.
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != archive && it->path() != work / "Update") std::abort();
    for (fs::directory_iterator it(work / "Update", ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != folder) std::abort();
    // Every link inside leads inside, followed to its end.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const auto resolved = fs::weakly_canonical(it->path(), ec);
        if (!ec && !inside(resolved, folder) && resolved != folder) std::abort();
    }
    return 0;
}
