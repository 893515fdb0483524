/*
 * Checks the application's update command, its launch and quit hooks and the lookup of facts in
 * its bundle. A fake updater stands behind the first two: it hands out preset answers and logs the
 * actions asked of it in order, so a test compares one list instead of many flags. The bundle test
 * works on paths and a property list in a temporary folder and rewrites that list between
 * questions.
 */
#include "Morvanel/Model/App/AppBundle.h"
#include "Morvanel/Model/App/AppDelegate.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanel {
namespace {

/// Records what the update command and the delegate ask of it.
class FakeUpdater final : public AppUpdater {
public:
    // When set, this is the answer to cannotUpdate and blocks the update; nullopt means that
    // updating is possible.
    std::optional<std::string> reason;
    bool ready = false;
    bool reportsResult = false;
    // Holds actions in call order. The questions cannotUpdate and readyUpdate leave no trace here,
    // so code may ask them freely without failing a test.
    std::vector<std::string> calls;

    void start() override { calls.push_back("start"); }
    bool replaceApp() override {
        calls.push_back("replaceApp");
        return true;
    }
    std::optional<std::string> cannotUpdate() const override { return reason; }
    void show(const std::string& message) override { calls.push_back("show " + message); }
    // Kept as state instead of a logged call, so the tests check its final value but not when it
    // was set.
    void setReportsResult(bool reports) override { reportsResult = reports; }
    void reportResult() override { calls.push_back("reportResult"); }
    void check() override { calls.push_back("check"); }
    std::optional<ReadyUpdate> readyUpdate() const override {
        return ready ? std::optional<ReadyUpdate>(ReadyUpdate{"2.0", std::nullopt}) : std::nullopt;
    }
    void installAndRestart() override { calls.push_back("installAndRestart"); }
};

TEST(UpdateCommandTest, TakesOneOfThreeBranches) {
    struct Case {
        std::optional<std::string> reason;
        bool ready;
        std::vector<std::string> calls;
        bool reportsResult;
    };
    // The reason comes first: a ready update doesn't matter while one is given, and result
    // reporting stays off. Without a reason, a ready update is reported and otherwise a check
    // starts. The command never installs by itself in these cases.
    const std::vector<Case> cases = {
        {"Read-only copy", false, {"show Read-only copy"}, false},
        {"Read-only copy", true, {"show Read-only copy"}, false},
        {std::nullopt, true, {"reportResult"}, true},
        {std::nullopt, false, {"check"}, true},
    };
    for (const Case& c : cases) {
        FakeUpdater updater;
        updater.reason = c.reason;
        updater.ready = c.ready;
        checkForUpdates(updater);
        EXPECT_EQ(updater.calls, c.calls) << c.reason.value_or("-") << " " << c.ready;
        EXPECT_EQ(updater.reportsResult, c.reportsResult);
    }
}

TEST(AppDelegateTest, StartsTheUpdaterAtLaunchAndReplacesTheAppAtQuit) {
    auto owned = std::make_unique<FakeUpdater>();
    // Taken before the move, because owned is empty afterwards. The object itself stays where it
    // is and lives as long as the delegate owns it.
    FakeUpdater& updater = *owned;
    AppDelegate delegate(std::move(owned));
    EXPECT_EQ(&delegate.updater(), &updater);
    delegate.applicationDidFinishLaunching();
    delegate.applicationWillTerminate();
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"start", "replaceApp"}));
}

TEST(AppBundleTest, FindsItsHostVersionAndBuildInTheBundle) {
    test::TempDir dir;
    const std::string bundle = (dir / "Apps/Morvanel.app").string();
    EXPECT_EQ(AppBundle::containing(bundle + "/Contents/MacOS/Morvanel").path, bundle);
    // An executable outside an application bundle gives an empty path, not an error.
    EXPECT_EQ(AppBundle::containing((dir / "build/Morvanel").string()).path, "");
    EXPECT_EQ(AppBundle::containing("/Morvanel").path, "");

    const AppBundle app{bundle};
    EXPECT_EQ(app.hostExecutable(), bundle + "/Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay");
    EXPECT_EQ(app.version(), "?"); // no Info.plist yet
    EXPECT_EQ(app.build(), 0);

    // Values come in with their own tags, so a case can choose the type as well as the text. Each
    // call overwrites the file, and the same app object must then see the new content, so it can't
    // keep earlier answers.
    const auto plist = [&](const std::string& version, const std::string& build) {
        test::writeFile(dir / "Apps/Morvanel.app/Contents/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleShortVersionString</key>" +
                            version + "<key>CFBundleVersion</key>" + build +
                            "<key>MorvanelUpdateKey</key><string>a2V5</string></dict></plist>\n");
    };
    plist("<string>1.4.2</string>", "<string>142</string>");
    EXPECT_EQ(app.version(), "1.4.2");
    EXPECT_EQ(app.build(), 142);
    EXPECT_EQ(app.infoString("MorvanelUpdateKey"), "a2V5");
    // Neither value is usable: the version is not a string, and 14b is not a whole number, so it
    // gives 0 and not 14.
    plist("<integer>3</integer>", "<string>14b</string>");
    EXPECT_EQ(app.version(), "?");
    EXPECT_EQ(app.build(), 0);
    // A build must be a string even if the number itself is fine: integer 9 gives 0.
    plist("<string>1.0</string>", "<integer>9</integer>");
    EXPECT_EQ(app.build(), 0);
}

} // namespace
} // namespace morvanel
