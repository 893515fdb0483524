/*
 * Checks the removal of Intel code from universal Mach-O files, first on single files and then on
 * whole plug-in bundles. Synthetic files with a known layout give exact offsets and byte counts
 * for finding the arm64 slice, thinning in place and measuring a bundle. Bundles are reduced in a
 * copy whose signature is then checked, with a checker of fixed answer for the control flow and
 * the real one for a signed bundle. Throughout, a failure must leave the source bytes as they
 * were.
 */
#include "MorvanelCore/Removal/ArmThinner.h"

#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Platform/SignatureChecker.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/SignedBundle.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

using namespace morvanel;
using morvanel::test::MachOFixtures;
namespace fs = std::filesystem;

namespace {

// arm64e has the CPU type of arm64 and differs only in its subtype, so the tables below pair
// kArm64 with either 0 or kArm64e.
constexpr uint32_t kArm64 = 0x0100000C, kX86_64 = 0x01000007, kI386 = 7;
constexpr uint32_t kArm64e = 0x80000002; // subtype with the capability bits set

/// Distinct bytes for each slice, so a wrong offset shows.
std::string filler(size_t size, char seed) {
    std::string out(size, '\0');
    // Values climb by 7 from the seed and wrap at 256: seed 'A' gives 65, 72, 79 and so on.
    // Neighbouring slices start from different seeds, so their bytes differ at the same position.
    for (size_t i = 0; i < size; ++i) out[i] = char(seed + i * 7);
    return out;
}

/// A universal file: a 300-byte header and filler, then the slices back to back.
struct Universal {
    std::string bytes;
    std::vector<std::string> slices;
};

// `archs` and `sizes` run in parallel, each arch being a CPU type and subtype. For sizes 1000 and
// 800 the slices start at 300 and 1300 and the file is 2100 bytes long.
Universal universal(const std::vector<std::pair<uint32_t, uint32_t>>& archs, const std::vector<size_t>& sizes) {
    std::vector<MachOFixtures::FatEntry> entries;
    uint64_t offset = 300;
    Universal out;
    for (size_t i = 0; i < archs.size(); ++i) {
        entries.push_back({archs[i].first, archs[i].second, offset, sizes[i]});
        out.slices.push_back(filler(sizes[i], char('A' + i)));
        offset += sizes[i];
    }
    out.bytes = MachOFixtures::fatHeader(entries);
    // Pads the header to the 300 bytes that the first offset assumes. A longer header would be cut
    // here, so the table has to stay below that size.
    out.bytes.resize(300, '\xEE');
    for (const auto& s : out.slices) out.bytes += s;
    return out;
}

mode_t modeOf(const fs::path& path) {
    // Zeroed first, so a path that can't be read gives mode 0 and fails the comparison instead of
    // using stale memory.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

struct FixedChecker final : SignatureChecker {
    bool answer = true;
    // Mutable because isValid is const. The recorded paths let a test prove which bundle was
    // checked, how often, or that no check took place.
    mutable std::vector<std::string> asked;
    bool isValid(const std::string& path) const override {
        asked.push_back(path);
        return answer;
    }
};

} // namespace

TEST(ArmThinner, ThinKeepsExactlyTheArm64BytesAndTheMode) {
    test::TempDir dir;
    const auto fat = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800});
    ASSERT_EQ(fat.bytes.size(), 2100u);
    const auto path = dir / "Synth";
    test::writeFile(path, fat.bytes);
    ::chmod(path.c_str(), 0751);
    // A leftover from an interrupted run must neither block the thinning nor survive it.
    test::writeFile(path.string() + ".arm", "stale temporary file");

    const auto kept = ArmThinner::arm(path);
    ASSERT_TRUE(kept);
    // The header goes too: 2100 bytes less the 800 of the slice. The number equals the slice's
    // offset only because that slice lies last.
    EXPECT_EQ(kept->removed, 1300);
    EXPECT_EQ(kept->slice.offset, 1300u);
    EXPECT_EQ(ArmThinner::thin(path), 1300);
    EXPECT_EQ(test::readFile(path), fat.slices[1]);
    EXPECT_EQ(modeOf(path), 0751u);
    EXPECT_FALSE(fs::exists(path.string() + ".arm"));
    EXPECT_EQ(ArmThinner::thin(path), 0); // thin now: nothing more to do
}

TEST(ArmThinner, FilesLeftAlone) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> archs;
    };
    // A file qualifies only with both an Intel slice and a plain arm64 one; each case lacks one of
    // the two, and arm64e does not replace arm64.
    const Case cases[] = {
        {"Intel and arm64e only", {{kX86_64, 3}, {kArm64, kArm64e}}},
        {"arm64 and arm64e, no Intel", {{kArm64, 0}, {kArm64, kArm64e}}},
        {"Intel only", {{kX86_64, 3}, {kI386, 3}}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fat = universal(c.archs, {500, 400});
        const auto path = dir / "exec";
        test::writeFile(path, fat.bytes);
        EXPECT_FALSE(ArmThinner::arm(path));
        EXPECT_EQ(ArmThinner::thin(path), 0);
        EXPECT_EQ(test::readFile(path), fat.bytes);
    }
    // Not Mach-O, a thin file, and a table whose slice runs past the end.
    test::writeFile(dir / "text", "just some text, not an executable");
    EXPECT_FALSE(ArmThinner::arm(dir / "text"));
    EXPECT_FALSE(ArmThinner::arm(MachOFixtures::thinArm64()));
    auto cut = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800}).bytes;
    // The table still says that the last slice ends at 2100, but the file now has 2099 bytes.
    cut.pop_back();
    test::writeFile(dir / "cut", cut);
    EXPECT_FALSE(ArmThinner::arm(dir / "cut"));
}

TEST(ArmThinner, IntelAndArmThenArm64eKeepsArm64Alone) {
    test::TempDir dir;
    const auto fat = universal({{kX86_64, 3}, {kArm64, kArm64e}, {kArm64, 0}}, {600, 500, 400});
    test::writeFile(dir / "exec", fat.bytes);
    // The file has 300 + 600 + 500 + 400 = 1800 bytes, of which 1400 go. The arm64e slice is
    // dropped as well, although it comes before the arm64 one.
    EXPECT_EQ(ArmThinner::thin(dir / "exec"), int64_t(fat.bytes.size() - 400));
    EXPECT_EQ(test::readFile(dir / "exec"), fat.slices[2]);
}

TEST(ArmThinner, SliceEndingEarlyFailsAndLeavesTheFile) {
    test::TempDir dir;
    const auto fat = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800});
    const auto path = dir / "exec";
    test::writeFile(path, fat.bytes);
    const auto kept = ArmThinner::arm(path);
    ASSERT_TRUE(kept);
    // The file shrinks after its table was read: the copy meets the end before the slice's size.
    auto shorter = fat.bytes.substr(0, 1900);
    // The slice should run from 1300 to 2100, so 1900 bytes leave 600 of its 800.
    test::writeFile(path, shorter);
    try {
        // The slice found earlier is passed in, since reading the table afresh would reject the
        // shortened file before any copying.
        ArmThinner::thin(path, *kept);
        FAIL() << "expected a read error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::readCorruptFile);
        EXPECT_STREQ(e.what(), "The file “exec” couldn't be opened because it isn't in the correct format.");
    }
    EXPECT_EQ(test::readFile(path), shorter);
    EXPECT_FALSE(fs::exists(path.string() + ".arm"));
}

TEST(ArmThinner, UnwritableFolderGivesThePermissionError) {
    test::TempDir dir;
    test::Unprivileged::openToEveryone(dir.path());
    const auto fat = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800});
    const auto path = dir / "ro" / "exec";
    test::writeFile(path, fat.bytes);
    ::chmod((dir / "ro").c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    // Other users may read the file and enter the folder but not write there, so the slice is
    // found and the refusal comes when exec.arm is to be created. The error's kind and message are
    // folded into the one string the lambda returns.
    const auto result = test::Unprivileged::run([&] {
        try {
            ArmThinner::thin(path);
            return std::string("thinned");
        } catch (const FileError& e) {
            return std::string(e.kind() == FileError::Kind::writeNoPermission ? "permission: " : "other: ") + e.what();
        }
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "permission: You don't have permission to save the file “exec.arm” in the folder “ro”.");
    EXPECT_EQ(test::readFile(path), fat.bytes);
}

TEST(ArmThinner, BundleFilesIntelBytesAndReducedCopy) {
    test::TempDir dir;
    const auto bundle = dir / "Synth.vst3";
    const auto main = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800});
    // Here arm64 comes first, so the slice to keep starts at 300 and other bytes lie on both sides
    // of it. Thinning removes the 300 of the header and the 700 of Intel code.
    const auto helper = universal({{kArm64, 0}, {kX86_64, 3}}, {300, 700});
    test::writeFile(bundle / "Contents/MacOS/Synth", main.bytes);
    test::writeFile(bundle / "Contents/Frameworks/Helper.framework/Versions/A/Helper", helper.bytes);
    test::writeFile(bundle / "Contents/Info.plist", "<plist/>");
    test::writeFile(bundle / "Contents/Resources/.hidden", "hidden");
    // The framework's usual link to its current binary. It is left out of the file list, so the
    // helper is counted once.
    fs::create_symlink("Versions/A/Helper", bundle / "Contents/Frameworks/Helper.framework/Helper");
    fs::create_symlink(dir / "elsewhere", bundle / "Contents/Resources/LinkedFolder");
    test::writeFile(dir / "elsewhere/Other", main.bytes); // behind a linked folder: never entered
    ::chmod((bundle / "Contents/MacOS/Synth").c_str(), 0755);

    const std::vector<std::string> expected{
        (bundle / "Contents/Frameworks/Helper.framework/Versions/A/Helper").string(),
        (bundle / "Contents/Info.plist").string(),
        (bundle / "Contents/MacOS/Synth").string(),
        (bundle / "Contents/Resources/.hidden").string(),
    };
    // The list is sorted and holds each regular file, hidden ones and those without code included;
    // links are left out.
    EXPECT_EQ(ArmThinner::files(bundle), expected);
    EXPECT_EQ(ArmThinner::intelBytes(bundle), 1300 + 1000); // each file loses all but its arm64 slice

    FixedChecker checker;
    const auto copy = dir / "Staging/0/reduced/Synth.vst3";
    const int64_t size = ArmThinner::reducedCopy(bundle, copy, checker);
    EXPECT_GT(size, 0);
    // Asked exactly once, and about the finished copy, not the source.
    EXPECT_EQ(checker.asked, std::vector<std::string>{copy.string()});
    EXPECT_EQ(test::readFile(copy / "Contents/MacOS/Synth"), main.slices[1]);
    EXPECT_EQ(test::readFile(copy / "Contents/Frameworks/Helper.framework/Versions/A/Helper"), helper.slices[0]);
    EXPECT_EQ(modeOf(copy / "Contents/MacOS/Synth"), 0755u);
    EXPECT_TRUE(fs::is_symlink(copy / "Contents/Frameworks/Helper.framework/Helper"));
    EXPECT_EQ(fs::read_symlink(copy / "Contents/Resources/LinkedFolder"), dir / "elsewhere");
    EXPECT_EQ(test::readFile(bundle / "Contents/MacOS/Synth"), main.bytes); // the source is only read
    EXPECT_EQ(ArmThinner::intelBytes(copy), 0);
}

TEST(ArmThinner, ReducedCopyFailures) {
    test::TempDir dir;
    const auto fat = universal({{kX86_64, 3}, {kArm64, 0}}, {1000, 800});
    const auto bundle = dir / "Synth.clap";
    test::writeFile(bundle / "Contents/MacOS/Synth", fat.bytes);
    const auto noIntel = dir / "Arm.clap";
    // Has an Intel slice but no plain arm64 one, so nothing in it can be thinned.
    test::writeFile(noIntel / "Contents/MacOS/Arm", universal({{kX86_64, 3}, {kArm64, kArm64e}}, {500, 400}).bytes);

    // A plug-in that is one plain universal file has no files below it: measured and copied alike, it has no
    // Intel part to remove.
    const auto plain = dir / "Plain.clap";
    test::writeFile(plain, fat.bytes);
    EXPECT_TRUE(ArmThinner::files(plain).empty());
    EXPECT_EQ(ArmThinner::intelBytes(plain), 0);

    FixedChecker checker;
    for (const auto& [source, destination] : {std::pair{noIntel, dir / "a/Arm.clap"}, {plain, dir / "e/Plain.clap"}}) {
        try {
            ArmThinner::reducedCopy(source, destination, checker);
            ADD_FAILURE() << "expected a ReductionError for " << source;
        } catch (const ReductionError& e) {
            EXPECT_EQ(e.message(), "There's no Intel part to remove");
        }
    }
    // Without anything to remove, the copy is given up before its signature is looked at.
    EXPECT_TRUE(checker.asked.empty());
    EXPECT_EQ(test::readFile(plain), fat.bytes);

    // The same bundle has a removable Intel part, so the checker's answer alone decides this
    // failure.
    checker.answer = false;
    try {
        ArmThinner::reducedCopy(bundle, dir / "b/Synth.clap", checker);
        FAIL() << "expected a ReductionError";
    } catch (const ReductionError& e) {
        EXPECT_EQ(e.message(), "Its signature doesn't verify: left as it is");
    }

    // A destination that exists is left as it is.
    checker.answer = true;
    test::writeFile(dir / "c/Synth.clap", "already here");
    EXPECT_THROW(ArmThinner::reducedCopy(bundle, dir / "c/Synth.clap", checker), FileError);
    EXPECT_EQ(test::readFile(dir / "c/Synth.clap"), "already here");
    EXPECT_THROW(ArmThinner::reducedCopy(dir / "missing.clap", dir / "d/missing.clap", checker), FileError);
    EXPECT_EQ(test::readFile(bundle / "Contents/MacOS/Synth"), fat.bytes);
}

namespace {

/// Every file below a folder with its bytes (links by their target), to show that a source never changes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        // Links are tested first because is_regular_file follows them: a link to a file would
        // otherwise be recorded as that file's bytes. Folders themselves get no entry.
        if (it->is_symlink())
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[relative] = test::readFile(it->path());
    }
    return out;
}

void flip(const fs::path& path, size_t offset) {
    std::string bytes = test::readFile(path);
    // XOR with a nonzero value always changes the byte and keeps the file's length. at() throws
    // when the offset lies outside, for instance when a searched text was not found.
    bytes.at(offset) = char(bytes.at(offset) ^ 0x5A);
    test::writeFile(path, bytes);
}

} // namespace

TEST(ArmThinner, RealBundleReducesToItsVerifiedArmSlices) {
    test::TempDir dir;
    const auto bundle = dir / "Synth.vst3";
    const auto slices = test::SignedBundle::build(bundle);
    const std::string main = "Contents/MacOS/Synth";
    const std::string helper = "Contents/Frameworks/Helper.framework/Versions/A/Helper";
    // Fatal, because the refusals below prove something only if the untouched bundle verifies.
    ASSERT_EQ(CodeSignatureVerifier::failure(bundle.string()), std::nullopt);
    const auto before = snapshot(bundle);

    CodesignChecker checker;
    const auto copy = dir / "Staging/0/reduced/Synth.vst3";
    EXPECT_GT(ArmThinner::reducedCopy(bundle, copy, checker), 0);
    EXPECT_EQ(test::readFile(copy / main), slices.mainArm64);
    EXPECT_EQ(test::readFile(copy / helper), slices.frameworkArm64);
    EXPECT_EQ(CodeSignatureVerifier::failure(copy.string()), std::nullopt);
    EXPECT_EQ(snapshot(bundle), before);

    // A byte changed in what the signature covers: the copy is refused, the source stays as it was.
    const auto arm64 = ArmThinner::arm(bundle / main);
    ASSERT_TRUE(arm64);
    struct Case {
        const char* name;
        std::string file;
        size_t offset;
    };
    const std::string info = test::readFile(bundle / "Contents/Info.plist");
    // Each change must survive the thinning to be noticed in the copy. The code offset is
    // therefore counted from the start of the arm64 slice; a byte in the Intel part would simply
    // be dropped.
    const Case cases[] = {
        {"arm64 code page", main, size_t(arm64->slice.offset) + 0x40},
        {"sealed resource", "Contents/Resources/preset.txt", 1},
        {"Info.plist", "Contents/Info.plist", info.find("1.2.0")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / ("tampered" + std::to_string(n)) / "Synth.vst3";
        fs::create_directories(source.parent_path());
        fs::copy(bundle, source, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        flip(source / c.file, c.offset);
        // Taken after the change, so the comparison at the end shows that the refused reduction
        // itself altered nothing.
        const auto tampered = snapshot(source);
        try {
            // The counter goes up while the arguments are evaluated, before the expected throw, so
            // the next case still gets folders of its own.
            ArmThinner::reducedCopy(source, dir / ("copy" + std::to_string(n++)) / "Synth.vst3", checker);
            ADD_FAILURE() << "the tampered copy was accepted";
        } catch (const ReductionError& e) {
            EXPECT_EQ(e.message(), "Its signature doesn't verify: left as it is");
        }
        EXPECT_EQ(snapshot(source), tampered);
    }
}
