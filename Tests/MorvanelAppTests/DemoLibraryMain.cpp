// morvanel-demo-library FOLDER: builds the demonstration library of the run script's --demo in FOLDER.

#include "DemoLibrary.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvanel-demo-library FOLDER\n");
        return 2;
    }
    const int placed = morvanel::demo::build(argv[1], {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR});
    std::printf("%d plug-in files\n", placed);
    return placed > 0 ? 0 : 1;
}
