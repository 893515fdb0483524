# Every outside library comes from Debian's packages (scripts/packages.txt) and is found here once.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# The C headers of the plug-in formats (CLAP, the VST3-compatible interface, a VST2 header) as Debian's
# dpf-source package installs them.
set(MVNL_PLUGIN_HEADERS /usr/share/dpf/distrho/src CACHE PATH "Folder holding clap/, travesty/ and xaymar-vst2/")
if(NOT EXISTS ${MVNL_PLUGIN_HEADERS}/clap/entry.h)
  message(FATAL_ERROR "The plug-in format headers are missing: install dpf-source")
endif()
add_library(PluginHeaders INTERFACE)
target_include_directories(PluginHeaders SYSTEM INTERFACE ${MVNL_PLUGIN_HEADERS})

# Toolchain for Mach-O test fixtures.
find_program(MVNL_CLANG clang-14 REQUIRED)
find_program(MVNL_LD64 ld64.lld-14 REQUIRED)
find_program(MVNL_LIPO llvm-lipo-14 REQUIRED)
