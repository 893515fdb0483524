// morvanel-demo-library FOLDER: builds the demonstration library of the run script's --demo in FOLDER.

#include "DemoLibrary.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvanel-demo-library FOLDER\n");
        return 2;
    }
    try {
        const auto library =
            morvanel::demo::build(argv[1], {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR});
        std::printf("%d plug-in files\n", library.plugins);
        return library.plugins > 2 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvanel-demo-library: %s\n", error.what());
        return 1;
    }
}
