// Which file a module path loads.

#include "Module/ModuleBundle.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace morvanel::probebay {
namespace {

TEST(ModuleBundle, aBareFileNameIsTheFileInTheWorkingFolder) {
    // A file of the working folder named like a system library: the loader must open this file (not a library
    // at all), never the system's library of the same name.
    morvanel::test::TempDir folder;
    const auto before = std::filesystem::current_path();
    for (const std::string name : {"libm.so.6", "libc.so.6"}) {
        SCOPED_TRACE(name);
        morvanel::test::writeFile(folder / name, "not a library\n");
        std::filesystem::current_path(folder.path());
        auto bundle = ModuleBundle::open(name);
        ASSERT_TRUE(bundle);
        std::string error;
        EXPECT_FALSE(bundle->load(error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        std::filesystem::current_path(before);
    }
}

} // namespace
} // namespace morvanel::probebay
