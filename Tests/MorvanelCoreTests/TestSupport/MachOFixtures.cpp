/*
 * Supplies Mach-O input for tests in two ways. Real bundles are compiled, joined and signed by
 * external tools on first use, then kept in one static Store whose paths the accessors hand out by
 * reference. Bare thin and fat headers are instead assembled byte by byte in memory, so a test can
 * describe files that no tool would produce. Both compile and lipoCreate go through run and turn a
 * non-zero status into an exception carrying the tool's output.
 */
#include "TestSupport/MachOFixtures.h"

#include "TestSupport/TestSigner.h"
#include "TestSupport/TestSupport.h"

#include <cerrno>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvanel::test {

namespace {

// Needs no headers or libraries, so it links with -nostdlib for either target.
const char* const kFixtureSource = "int mvnl_fixture_entry(int x) { return x + 1; }\n";

struct Store {
    TempDir dir;
    std::filesystem::path arm64, x86_64, universal, developerArm64, developerUniversal;

    Store() {
        arm64 = dir / "thin-arm64.bundle";
        x86_64 = dir / "thin-x86_64.bundle";
        universal = dir / "universal.bundle";
        developerArm64 = dir / "developer-arm64.bundle";
        developerUniversal = dir / "developer-universal.bundle";
        // The order matters from here on: each join or signing reads files that the steps before
        // it have written.
        MachOFixtures::compile("arm64-apple-macos11", kFixtureSource, arm64);
        MachOFixtures::compile("x86_64-apple-macos10.13", kFixtureSource, x86_64);
        MachOFixtures::lipoCreate({x86_64, arm64}, universal);
        TestSigner::sign(arm64, developerArm64);
        // Only the arm64 slice has been through TestSigner; the x86_64 slice comes from the same
        // file as in the plain universal bundle.
        MachOFixtures::lipoCreate({x86_64, developerArm64}, developerUniversal);
    }
};

const Store& store() {
    // Built by the first accessor called, and once even with several threads; if the constructor
    // throws, the next call tries again.
    static const Store instance;
    return instance;
}

void putBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
void putBE64(std::string& out, uint64_t v) {
    putBE32(out, uint32_t(v >> 32));
    putBE32(out, uint32_t(v));
}
// Byte order is chosen by shifting, so the host's own order has no effect: 0x0100000C becomes 01
// 00 00 0C big-endian and 0C 00 00 01 little-endian.
void put32(std::string& out, uint32_t v, bool bigEndian) {
    if (bigEndian) return putBE32(out, v);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((v >> shift) & 0xFF));
}

} // namespace

const std::filesystem::path& MachOFixtures::thinArm64() {
    return store().arm64;
}
const std::filesystem::path& MachOFixtures::thinX86_64() {
    return store().x86_64;
}
const std::filesystem::path& MachOFixtures::universal() {
    return store().universal;
}
const std::filesystem::path& MachOFixtures::developerSignedArm64() {
    return store().developerArm64;
}
const std::filesystem::path& MachOFixtures::developerSignedUniversal() {
    return store().developerUniversal;
}

// Returns the exit code, or -1 if the program could not be started or was ended by a signal.
// Standard output and standard error arrive interleaved in output, which may be null. argv must
// hold at least the program name, which is looked up in PATH.
int MachOFixtures::run(const std::vector<std::string>& argv, std::string* output) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which outlive the spawn.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reading to the end comes before waitpid, since a child that fills the pipe would block and
    // never exit. The end is only seen because the parent has closed its own copy of the write
    // end.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    if (output) *output = text;
    // No child exists after a failed spawn, so there is nothing to wait for.
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MachOFixtures::compile(const std::string& target, const std::string& source, const std::filesystem::path& output,
                            const std::vector<std::string>& extraArguments) {
    const auto sourcePath = output.string() + ".c";
    writeFile(sourcePath, source);
    std::string log;
    // -mlinker-version makes the driver pass -platform_version, which the ld64 flavour of lld requires.
    std::vector<std::string> argv{MVNL_CLANG,
                                  "-target",
                                  target,
                                  "-nostdlib",
                                  "-bundle",
                                  "-O1",
                                  std::string("--ld-path=") + MVNL_LD64,
                                  "-mlinker-version=609",
                                  "-o",
                                  output.string(),
                                  sourcePath};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    const int status = run(argv, &log);
    // Removed before the status check, so a failed compile does not leave the source behind
    // either.
    std::filesystem::remove(sourcePath);
    if (status != 0) throw std::runtime_error("compiling a Mach-O fixture failed: " + log);
}

void MachOFixtures::lipoCreate(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output) {
    std::vector<std::string> argv{MVNL_LIPO, "-create"};
    for (const auto& input : inputs) argv.push_back(input.string());
    argv.insert(argv.end(), {"-output", output.string()});
    std::string log;
    if (run(argv, &log) != 0) throw std::runtime_error("joining Mach-O fixtures failed: " + log);
}

std::string MachOFixtures::thinHeader(uint32_t cpuType, uint32_t subtype, bool bigEndian, bool is64) {
    std::string out;
    // The magic is written as the bytes found in the file, hence always through putBE32: a
    // little-endian 64-bit header starts CF FA ED FE.
    putBE32(out, bigEndian ? (is64 ? 0xFEEDFACF : 0xFEEDFACE) : (is64 ? 0xCFFAEDFE : 0xCEFAEDFE));
    put32(out, cpuType, bigEndian);
    put32(out, subtype, bigEndian);
    // Twelve bytes are written so far; zeros fill the remaining fields, so the header declares no
    // load commands.
    out.resize(is64 ? 32 : 28, '\0');
    return out;
}

std::string MachOFixtures::fatHeader(const std::vector<FatEntry>& entries, bool is64, int64_t count) {
    std::string out;
    putBE32(out, is64 ? 0xCAFEBABF : 0xCAFEBABE);
    // A count of zero or more overrides the real number, so a header can claim 5 entries while
    // holding 2; a negative count uses the size of entries.
    putBE32(out, count >= 0 ? uint32_t(count) : uint32_t(entries.size()));
    for (const auto& e : entries) {
        putBE32(out, e.cpuType);
        putBE32(out, e.subtype);
        if (is64) {
            putBE64(out, e.offset);
            putBE64(out, e.size);
            // The field is a power of two, so 14 means 16384 bytes; offsets are written as given,
            // whether or not they are multiples of it.
            putBE32(out, 14); // alignment
            putBE32(out, 0);  // reserved
        } else {
            // The 32-bit form keeps only the low 32 bits: an offset of 0x100000010 would be
            // written as 0x10.
            putBE32(out, uint32_t(e.offset));
            putBE32(out, uint32_t(e.size));
            putBE32(out, 14);
        }
    }
    return out;
}

} // namespace morvanel::test
