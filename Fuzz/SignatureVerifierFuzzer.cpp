// The signature verifier on a whole bundle: the input is a packed folder tree (Support/FileTree.h), written into
// a fresh folder as Synth.vst3 and checked as a bundle: Info.plist, the main executable's code directories and
// CMS signature, the resource seal with its rules, nested code, links. The check must end without fault whatever
// the files hold, and a failure is always a sentence.
#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Support/WorkPool.h"
#include "Support/FileTree.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

// One folder for the life of the process; each input gets it empty.
const fs::path& workFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "mvnl-fuzz-verifier-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path bundle = workFolder() / "Synth.vst3";
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::create_directory(bundle, ec);
    fuzz::writeTree(bundle, fuzz::unpackTree(std::string_view(reinterpret_cast<const char*>(data), size)));
    static WorkPool pool(2);
    std::vector<std::string> cdhashes;
    const auto failure = CodeSignatureVerifier::verifyBundle(bundle.string(), 0, cdhashes, pool);
    if (failure && failure->empty()) std::abort();
    if (!failure && cdhashes.empty()) std::abort(); // a verified bundle has the hashes of its code
    return 0;
}
