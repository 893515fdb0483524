/*
 * Builds a small plug-in bundle on disk that holds a versioned framework, with each executable
 * compiled for two architectures, signed per slice and joined into one universal file. The work
 * runs from the inside out: a part's files are written, its seal is made from them, and its
 * executable is then signed over that seal. The framework must be finished before the outer seal
 * is taken, because that seal reads the hash out of the framework's signed binary. Intermediate
 * files live in a temporary folder, and the arm64 slices are handed back as bytes.
 */
#include "TestSupport/SignedBundle.h"

#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <fstream>

namespace morvanel::test {

namespace fs = std::filesystem;

namespace {

const char* const kSource = "int mvnl_entry(int x) { return x * 3 + 1; }\n";

/// Compiles both slices (with `section` as extra code when given), signs each with `options`, joins them.
std::string universal(const fs::path& work, const std::string& name, const fs::path& output,
                      const SigningIdentity& identity, const SignatureOptions& options, const fs::path& section) {
    std::vector<std::string> extra;
    if (!section.empty()) extra = {"-Wl,-sectcreate,__TEXT,__blob," + section.string()};
    const auto arm = work / (name + ".arm64"), intel = work / (name + ".x86_64");
    // The arm64 file stands for both slices: if it exists, neither is compiled again, so a name
    // must stay tied to one set of extra code within a work folder.
    if (!fs::exists(arm)) {
        MachOFixtures::compile("arm64-apple-macos11", kSource, arm, extra);
        auto intelExtra = extra;
        intelExtra.push_back("-Wl,-adhoc_codesign"); // a signature load command for the signer to fill
        MachOFixtures::compile("x86_64-apple-macos10.13", kSource, intel, intelExtra);
    }
    const auto signedArm = work / (name + ".arm64.signed"), signedIntel = work / (name + ".x86_64.signed");
    TestSigner::sign(arm, signedArm, identity, options);
    TestSigner::sign(intel, signedIntel, identity, options);
    MachOFixtures::lipoCreate({signedIntel, signedArm}, output);
    return readFile(signedArm);
}

// Repeats one 1 MiB block and cuts the last copy short: 1.5 MiB is written as 1 MiB and then 512
// KiB. Size 0 leaves an empty file.
void writeBig(const fs::path& path, size_t size, char seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(seed + (i * 131) % 251);
    for (size_t written = 0; written < size;) {
        const size_t n = std::min(block.size(), size - written);
        out.write(block.data(), std::streamsize(n));
        written += n;
    }
}

} // namespace

// Both values go into the XML unescaped, so they must not contain markup characters such as & or
// <.
std::string SignedBundle::infoPlist(const std::string& executable, const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" +
           executable + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier +
           "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.2.0</string>\n</dict>\n</plist>\n";
}

SignedBundle::Slices SignedBundle::build(const fs::path& bundle, const Options& options) {
    TempDir work;
    Slices slices;
    SigningIdentity identity;

    // The framework first: the bundle's seal names its code directory hash.
    const fs::path framework = bundle / "Contents/Frameworks/Helper.framework";
    const fs::path version = framework / "Versions/A";
    writeFile(version / "Resources/Info.plist", infoPlist("Helper", "com.foobar.helper"));
    writeFile(version / "Resources/strings.txt", "helper strings\n");
    // Link targets are relative to the link's own folder, so the framework still resolves after
    // the bundle is moved or copied. Sealing the outer bundle finds the helper binary through
    // Versions/Current.
    fs::create_directory_symlink("A", framework / "Versions/Current");
    fs::create_symlink("Versions/Current/Helper", framework / "Helper");
    fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources");
    SignatureOptions frameworkOptions;
    frameworkOptions.infoPlist = version / "Resources/Info.plist";
    // The seal file must exist before signing, since the signature stores its hash. Resources
    // written after this point would not be covered.
    frameworkOptions.resourceSeal = TestSigner::sealBundle(version, "Helper");
    identity.identifier = "com.foobar.helper";
    slices.frameworkArm64 = universal(work.path(), "Helper", version / "Helper", identity, frameworkOptions, {});

    const fs::path contents = bundle / "Contents";
    writeFile(contents / "Info.plist", infoPlist(options.name, "com.foobar.synth"));
    writeFile(contents / "Resources/preset.txt", "volume = 0.8\n");
    writeFile(contents / "Resources/en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";\n");
    fs::create_symlink("preset.txt", contents / "Resources/Default");
    if (options.resourceBytes > 0) writeBig(contents / "Resources/samples.bin", options.resourceBytes, 'r');
    fs::path section;
    if (options.codeBytes > 0) {
        section = work / "section.bin";
        writeBig(section, options.codeBytes, 'c');
    }
    SignatureOptions mainOptions;
    mainOptions.infoPlist = contents / "Info.plist";
    // Walks Contents, including the framework signed above. The main executable is left out by
    // name, as its own signature will hold this seal's hash.
    mainOptions.resourceSeal = TestSigner::sealBundle(contents, "MacOS/" + options.name);
    identity.identifier = "com.foobar.synth";
    fs::create_directories(contents / "MacOS");
    slices.mainArm64 =
        universal(work.path(), options.name, contents / "MacOS" / options.name, identity, mainOptions, section);
    return slices;
}

} // namespace morvanel::test
