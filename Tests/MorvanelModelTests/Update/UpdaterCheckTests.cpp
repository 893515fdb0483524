/*
 * Runs the updater's check against a local HTTP server and compares how it ends: the phase, the
 * sentences shown, the requests made and what is left in the update folder. A test first sets the
 * server's answers and the environment, then builds an Updater from that environment and runs the
 * check to its end. The failures share one table, whose cases get a fixture of their own so that
 * no files, requests or messages carry over. The endless answers get separate tests, since there
 * the amount of data taken matters as well as the outcome.
 */
#include "MorvanelCore/Update/UpdateSignature.h"
#include "UpdaterFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::UpdaterFixture;
using Kind = Updater::Phase::Kind;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits. As st starts zeroed, a path that can't be read gives 0,
// which matches neither mode expected below.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(UpdaterCheck, StagesASignedUpdate) {
    UpdaterFixture f;
    const std::string bytes = f.archive();
    const UpdateManifest manifest = f.manifestFor(bytes);
    f.serve(manifest, bytes);
    Updater updater(f.environment());
    updater.setReportsResult(true);
    UpdaterFixture::runCheck(updater);

    EXPECT_EQ(updater.phase(), Updater::Phase::ready(manifest));
    EXPECT_EQ(updater.lastCheck(), f.clock);
    // The folder is named after the build, 58, and not after the version, 1.5.
    const fs::path app = f.updateFolder() / "58/Morvanel.app";
    EXPECT_EQ(updater.staged(), app);
    EXPECT_EQ(test::readFile(app / "Contents/Resources/marker.txt"), "build 58\n");
    // Two files with different modes, so extraction can't pass by giving every file the same one.
    EXPECT_EQ(modeOf(app / "Contents/MacOS/Morvanel"), 0755u);
    EXPECT_EQ(modeOf(app / "Contents/Resources/locked.txt"), 0444u);
    // Compares the stored target text: the link has to come out as a link, still relative. On a
    // folder copied in its place read_symlink would throw.
    EXPECT_EQ(fs::read_symlink(app / "Resources"), "Contents/Resources");
    // The zip is gone and no temporary file is left.
    EXPECT_EQ(test::namesIn(f.updateFolder()), std::vector<std::string>{"58"});
    EXPECT_EQ(test::namesIn(f.updateFolder() / "58"), std::vector<std::string>{"Morvanel.app"});
    EXPECT_EQ(f.shown, std::vector<std::string>{"Morvanel 1.5 is ready and will install when you quit."});
    EXPECT_EQ(updater.readyUpdate(), (AppUpdater::ReadyUpdate{"1.5", "Faster."}));

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/latest.json");
    EXPECT_EQ(requests[0].userAgent, "Morvanel/1.4 (Mac; build 57)");
    EXPECT_EQ(requests[1].path, "/Morvanel-58.zip");
    // npos means that the text doesn't occur: the app's version and build go out with the manifest
    // request, not with the one for the archive.
    EXPECT_EQ(requests[1].userAgent.find("Morvanel/"), std::string::npos);

    // With an update staged, no further check starts.
    updater.check();
    // No wait is needed before this: a check that does start already counts as running when
    // check() returns, as ACheckWhileOneRunsStartsNothing shows.
    EXPECT_FALSE(updater.checkRunning());
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(UpdaterCheck, ServerAddressKeepsItsPathAndFallsBackWhenUnusable) {
    UpdaterFixture f;
    const struct {
        std::optional<std::string> variable;
        std::string server;
    } cases[] = {
        {"http://127.0.0.1:8080/updates", "http://127.0.0.1:8080/updates"},
        {"https://example.org/", "https://example.org/"},
        {"not a url", "https://updates.invalid/"},
        {"ftp://example.org/", "https://updates.invalid/"},
        {"", "https://updates.invalid/"},
        {std::nullopt, "https://updates.invalid/"},
    };
    // These cases only build an Updater and read the address it chose; no check runs, so nothing
    // is requested from those hosts. The ftp case shows that a well-formed address with another
    // scheme falls back too.
    for (const auto& c : cases) {
        auto env = f.environment();
        env.serverVariable = [v = c.variable] { return v; };
        Updater updater(env);
        EXPECT_EQ(updater.server(), c.server) << c.variable.value_or("(unset)");
    }
    // A base with a path: the file names are appended to it.
    const std::string bytes = f.archive();
    // A 404 means that nothing is on offer, so the check ends after this one request.
    f.server.answer("/updates/latest.json", {404, ""});
    auto env = f.environment();
    // The base has no slash at its end, so the updater must add one. Plain concatenation would ask
    // for "/updateslatest.json", and resolving the name as a relative link would drop "updates".
    env.serverVariable = [url = f.server.url()]() -> std::optional<std::string> { return url + "/updates"; };
    Updater updater(env);
    UpdaterFixture::runCheck(updater);
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.server.requests()[0].path, "/updates/latest.json");
}

TEST(UpdaterCheck, NoNewerBuildIsUpToDate) {
    UpdaterFixture f;
    const std::string bytes = f.archive();
    UpdateManifest same = f.manifestFor(bytes);
    // The build equals the installed 57 while the version text, 1.4.1, is above 1.4: the build
    // alone decides whether an update is newer.
    same.build = 57;
    same.version = "1.4.1";
    const struct {
        const char* name;
        std::optional<test::UpdateServer::Answer> latest;
    } cases[] = {{"404", std::nullopt}, {"same build", test::UpdateServer::Answer{200, same.encode()}}};
    for (const auto& c : cases) {
        // A new server for each case, so the request count starts at zero; f only supplies the
        // manifest.
        test::UpdaterFixture g;
        // With no answer set for the path, the server gives the 404 of the first case by itself.
        if (c.latest) g.server.answer("/latest.json", *c.latest);
        Updater updater(g.environment());
        updater.setReportsResult(true);
        UpdaterFixture::runCheck(updater);
        EXPECT_EQ(updater.phase(), Updater::Phase::upToDate()) << c.name;
        EXPECT_EQ(g.shown, std::vector<std::string>{"Morvanel 1.4 is up to date."}) << c.name;
        // Just the manifest: the archive isn't asked for when the build isn't newer.
        EXPECT_EQ(g.server.requests().size(), 1u) << c.name;
    }
}

TEST(UpdaterCheck, EachFailureEndsWithItsSentence) {
    const std::string mismatch = "The downloaded update doesn't match the signed one: discarding it";
    struct Case {
        const char* name;
        std::function<void(UpdaterFixture&, UpdaterEnvironment&)> setUp;
        std::string message; ///< the whole message, or its beginning when it ends in "…"
    };
    // Makes the manifest from whatever bytes it is given, so signature, size and digest all match
    // and the case gets as far as extraction or the checks on the extracted app.
    const auto serveArchive = [](UpdaterFixture& f, const std::string& bytes) { f.serve(f.manifestFor(bytes), bytes); };
    const std::vector<Case> cases = {
        {"500",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             f.server.answer("/latest.json", {500, "oops"});
         },
         "The update server returned an error"},
        {"invalid body",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             f.server.answer("/latest.json", {200, "{\"version\":1}"});
         },
         "The update server sent an invalid response"},
        {"oversized body",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             // The third value is endless: the server goes on sending 64 KiB chunks, so the check
             // has to give up by itself once the body is too long.
             f.server.answer("/latest.json", {200, "", true});
         },
         "The update server sent an invalid response"},
        {"closed port",
         [](UpdaterFixture&, UpdaterEnvironment& env) {
             // The port is bound but not listened on, so the connection is refused at once and no
             // timeout has to pass. The reason after the colon isn't fixed here, hence the "…".
             env.serverVariable = []() -> std::optional<std::string> {
                 return "http://127.0.0.1:" + std::to_string(test::closedPort());
             };
         },
         "The update server isn't responding: …"},
        {"another key",
         [&](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             // Signed again with a fresh key: the signature is well formed and the archive
             // matches, so only the key is wrong.
             const auto manifest = UpdateSignature::sign(f.manifestFor(bytes), UpdateSignature::newPrivateKey());
             f.serve(manifest, bytes);
         },
         "Version 1.5 on the server isn't signed with the Morvanel key: not installing it"},
        {"minimum system",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             // Signature and archive are both in order, which leaves the required system version
             // as the one reason to refuse.
             f.serve(f.manifestFor(bytes, "13.1"), bytes);
         },
         "Version 1.5 requires macOS 13.1"},
        {"archive 404",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             // Only the manifest gets an answer; the request for the zip runs into the server's
             // 404.
             f.server.answer("/latest.json", {200, f.manifestFor(bytes).encode()});
         },
         "The server didn't provide the update"},
        {"one byte longer",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             // In this case and the next two the manifest describes the untouched bytes, and only
             // the archive served differs from it.
             f.serve(f.manifestFor(bytes), bytes + "x");
         },
         mismatch},
        {"one byte shorter",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             f.serve(f.manifestFor(bytes), bytes.substr(0, bytes.size() - 1));
         },
         mismatch},
        {"one byte changed",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             std::string changed = bytes;
             // Flips one bit in the middle and keeps the length, so the size still matches and the
             // digest has to catch it.
             changed[changed.size() / 2] ^= 1;
             f.serve(f.manifestFor(bytes), changed);
         },
         mismatch},
        {"upper-case digest",
         [](UpdaterFixture& f, UpdaterEnvironment&) {
             const std::string bytes = f.archive();
             UpdateManifest m = f.manifestFor(bytes);
             // The digest keeps its value but not its spelling, and the update is refused: digests
             // are compared as lower-case text.
             for (char& c : m.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
             f.serve(m, bytes); // the signature covers the lower-case form, so it still verifies
         },
         mismatch},
        {"not a zip", [&](UpdaterFixture& f, UpdaterEnvironment&) { serveArchive(f, std::string(3000, 'q')); },
         "Couldn't extract the update"},
        {"dot-dot entry",
         [&](UpdaterFixture& f, UpdaterEnvironment&) {
             test::TempDir dir;
             // The first ".." cancels "Morvanel.app" and the other two climb out of the extraction
             // folder, so "escaped" would land two levels above it.
             test::writeZip(dir / "a.zip", {{test::ZipEntry::Type::file, "Morvanel.app/../../../escaped", "x"}});
             serveArchive(f, test::readFile(dir / "a.zip"));
         },
         "Couldn't extract the update"},
        {"link leading out",
         [&](UpdaterFixture& f, UpdaterEnvironment&) {
             serveArchive(f, f.archive("com.bramleyfold.Morvanel", "58", [](const fs::path& app) {
                 // An absolute link inside the bundle to a folder outside it; anything later
                 // written through it would leave the update folder.
                 fs::create_directory_symlink("/etc", app / "Contents/escape");
             }));
         },
         "Couldn't extract the update"},
        {"member past its declared size",
         [&](UpdaterFixture& f, UpdaterEnvironment&) {
             // The entry declares 10 bytes but holds 1 << 20, or 1,048,576, so a limit based on
             // the declared size alone would let far more through.
             serveArchive(
                 f, test::zipWithDeclaredSize("Morvanel.app/Contents/Resources/big", std::string(1 << 20, 'a'), 10));
         },
         "Couldn't extract the update"},
        {"extraction throws",
         [&](UpdaterFixture& f, UpdaterEnvironment& env) {
             serveArchive(f, f.archive());
             // The archive is good, but the extraction step throws where it would normally return
             // an error text. The check must still end as failed, with the usual sentence, and not
             // let the exception out.
             env.extract = [](const fs::path&, const fs::path&) -> std::optional<std::string> {
                 throw std::logic_error("basic_string: construction from null is not valid");
             };
         },
         "Couldn't extract the update"},
        {"manifest stalls",
         [](UpdaterFixture& f, UpdaterEnvironment& env) {
             test::UpdateServer::Answer stalled;
             stalled.stall = true;
             f.server.answer("/latest.json", stalled);
             // The server holds a stalled answer until it is destroyed, so only this timeout can
             // end the check; 300 ms keeps the case short.
             env.manifestTimeout = std::chrono::milliseconds(300);
         },
         "The update server isn't responding: the server stopped answering"},
        {"archive stalls",
         [](UpdaterFixture& f, UpdaterEnvironment& env) {
             const std::string bytes = f.archive();
             // The manifest is answered normally, so it is the archive's own timeout that runs
             // out.
             f.server.answer("/latest.json", {200, f.manifestFor(bytes).encode()});
             test::UpdateServer::Answer stalled;
             stalled.stall = true;
             f.server.answer("/Morvanel-58.zip", stalled);
             env.archiveTimeout = std::chrono::milliseconds(300);
         },
         "Couldn't download the update: the server stopped answering"},
        {"wrong build",
         [&](UpdaterFixture& f, UpdaterEnvironment&) { serveArchive(f, f.archive("com.bramleyfold.Morvanel", "058")); },
         "The update doesn't contain Morvanel build 58"},
        {"wrong identifier",
         [&](UpdaterFixture& f, UpdaterEnvironment&) { serveArchive(f, f.archive("com.example.Other", "58")); },
         "The update doesn't contain Morvanel build 58"},
        {"failing signature check",
         [&](UpdaterFixture& f, UpdaterEnvironment& env) {
             serveArchive(f, f.archive());
             // The app itself is intact; the replaced checker alone makes this case fail.
             env.signatureChecker = std::make_shared<test::FailingChecker>();
         },
         "The app in the update is damaged (invalid code signature)"},
        {"damaged executable",
         [&](UpdaterFixture& f, UpdaterEnvironment&) {
             serveArchive(f, f.archive("com.bramleyfold.Morvanel", "58", [](const fs::path& app) {
                 // Here the fixture's own checker stays in place and has to notice that the
                 // executable is now a short script.
                 test::writeFile(app / "Contents/MacOS/Morvanel", "#!/bin/sh\n");
             }));
         },
         "The app in the update is damaged (invalid code signature)"},
    };
    for (const Case& c : cases) {
        UpdaterFixture f;
        auto env = f.environment();
        // Must come before the Updater is built, because a case may replace parts of env.
        c.setUp(f, env);
        Updater updater(env);
        updater.setReportsResult(true);
        UpdaterFixture::runCheck(updater);
        EXPECT_EQ(updater.phase().kind, Kind::failed) << c.name;
        const std::string& message = updater.phase().message;
        // "…" takes three bytes in UTF-8, hence the 3. The text before it must match exactly, and
        // the message must go on after it, so a missing reason fails the case.
        if (c.message.size() >= 3 && c.message.compare(c.message.size() - 3, 3, "…") == 0) {
            const std::string start = c.message.substr(0, c.message.size() - 3);
            EXPECT_EQ(message.substr(0, start.size()), start) << c.name;
            EXPECT_GT(message.size(), start.size()) << c.name;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
        EXPECT_EQ(f.shown, std::vector<std::string>{message}) << c.name;
        EXPECT_EQ(updater.staged(), std::nullopt) << c.name;
        EXPECT_EQ(updater.lastCheck(), f.clock) << c.name;
        // Temporary files are recognised by a leading dot. A build folder such as "58" would pass
        // here, as staged() is compared separately.
        for (const std::string& name : test::namesIn(f.updateFolder()))
            EXPECT_NE(name.front(), '.') << c.name << ": a temporary file is left: " << name;
        // Looked for after every case, though only the dot-dot entry carries this name.
        EXPECT_FALSE(fs::exists(f.root.path().parent_path() / "escaped")) << c.name;
    }
}

TEST(UpdaterCheck, AnEndlessArchiveNeverGrowsPastTheSignedSize) {
    UpdaterFixture f;
    const std::string bytes = f.archive();
    const UpdateManifest manifest = f.manifestFor(bytes);
    f.server.answer("/latest.json", {200, manifest.encode()});
    // While the server sends, it looks at every temporary file in the update folder.
    auto largest = std::make_shared<std::atomic<uintmax_t>>(0);
    // Copied out of the fixture because the callback runs on the server's thread while the check
    // runs on this one; largest is atomic for the same reason.
    const fs::path folder = f.updateFolder();
    test::UpdateServer::Answer endless{200, "", true, [folder, largest] {
                                           std::error_code ec;
                                           // The updater may delete a file during this walk, and
                                           // the error_code overloads keep that from throwing on
                                           // the server's thread. A file that can't be sized is
                                           // skipped; a failed listing ends the walk, and the next
                                           // chunk starts a new one.
                                           for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
                                                it.increment(ec)) {
                                               const auto size = fs::file_size(it->path(), ec);
                                               if (!ec && size > *largest) *largest = size;
                                           }
                                       }};
    f.server.answer("/Morvanel-58.zip", endless);
    Updater updater(f.environment());
    UpdaterFixture::runCheck(updater);
    EXPECT_EQ(updater.phase(),
              Updater::Phase::failed("The downloaded update doesn't match the signed one: discarding it"));
    // More was offered than the manifest allows, so the check ended by cutting the download off
    // and not because the data ran out.
    EXPECT_GT(f.server.endlessBytesSent(), size_t(manifest.size));
    // Leaves room for one 64 KiB chunk, the unit the server sends in, above the signed size.
    EXPECT_LE(largest->load(), uintmax_t(manifest.size) + 64 * 1024);
    // Neither the partial download nor a folder for the build may stay behind.
    EXPECT_EQ(test::namesIn(f.updateFolder()), std::vector<std::string>{});
}

TEST(UpdaterCheck, AnEndlessManifestIsReadNoFurtherThanItsCap) {
    UpdaterFixture f;
    Updater updater(f.environment());
    UpdaterFixture::runCheck(updater); // nothing on offer: the network layer is set up now, outside the measure
    ASSERT_EQ(updater.phase(), Updater::Phase::upToDate());
    // A body that never ends, of which only a little more than the cap is ever in flight: how much of an endless
    // answer Qt's network thread holds depends on how fast the sender is and how often this thread runs, which no
    // test can fix; what the check keeps does not.
    test::UpdateServer::Answer endless{200, "", true};
    // Four of the server's 64 KiB chunks beyond the cap: enough to go over it, after which the
    // server sends nothing more and keeps the answer open.
    endless.holdAfter = size_t(Updater::kMaxManifestBytes) + 256 * 1024;
    f.server.answer("/latest.json", endless);
    const test::ResidentGrowth growth;
    UpdaterFixture::runCheck(updater);
    // Only a check that stops at its cap ends so: one that waited for the end would run into the transfer timeout.
    EXPECT_EQ(updater.phase(), Updater::Phase::failed("The update server sent an invalid response"));
    // What was sent, in the few copies the network layer and the check make on a busy machine (about 4 MiB on two
    // loaded cores), with room for the allocator; an answer read whole would be hundreds of times that.
    EXPECT_LT(growth.peakBytes(), 8l << 20);
}

TEST(UpdaterCheck, ACheckWhileOneRunsStartsNothing) {
    UpdaterFixture f;
    const std::string bytes = f.archive();
    f.serve(f.manifestFor(bytes), bytes);
    Updater updater(f.environment());
    updater.check();
    EXPECT_TRUE(updater.checkRunning());
    // No event has been processed since check() was called, so the phase must change within the
    // call itself.
    EXPECT_EQ(updater.phase(), Updater::Phase::checking());
    updater.setReportsResult(true); // the menu command during a running check
    updater.check();
    UpdaterFixture::waitForCheck(updater);
    EXPECT_EQ(updater.phase().kind, Kind::ready);
    // One manifest and one archive; a second check would have added requests of its own.
    EXPECT_EQ(f.server.requests().size(), 2u);
    // Reporting was switched on after the check had started, and its result is still shown, once.
    EXPECT_EQ(f.shown.size(), 1u);
}

} // namespace
} // namespace morvanel
