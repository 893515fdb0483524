#pragma once

// An installed application (build 57) in a temporary root and home, a publisher's key, a real update server on
// 127.0.0.1, and an updater whose environment records what it asks of the world.

#include "Morvanel/Model/Update/Updater.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/ZipWriter.h"
#include "UpdateServer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvanel::test {

class FailingChecker final : public SignatureChecker {
public:
    bool isValid(const std::string&) const override { return false; }
};

struct UpdaterFixture {
    UpdaterFixture();

    TempDir root;
    std::filesystem::path installed; ///< root/Applications/Morvanel.app, build 57
    std::filesystem::path home;
    std::vector<uint8_t> privateKey;
    UpdateServer server;

    // What the environment recorded.
    Date clock;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> afterCalls;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> everyCalls;
    std::vector<std::function<void()>> wakeCalls;
    std::vector<std::string> shown;
    std::vector<std::string> shellStarts;
    int terminations = 0;
    std::optional<std::string> shellFailure;

    UpdaterEnvironment environment();

    /// The zip of a bundle with `identifier` and `build`; `change` may alter the bundle's folder first.
    std::string archive(const std::string& identifier = "com.bramleyfold.Morvanel", const std::string& build = "58",
                        const std::function<void(const std::filesystem::path&)>& change = {});
    /// A manifest of build 58 for `bytes`, signed with `privateKey`.
    UpdateManifest manifestFor(const std::string& bytes, const std::string& minimumSystem = "12");
    /// Serves latest.json and Morvanel-58.zip.
    void serve(const UpdateManifest& manifest, const std::string& bytes);

    /// Runs one check to its end (bounded).
    static void runCheck(Updater& updater);
    /// Waits for a running check to end (bounded).
    static void waitForCheck(Updater& updater);

    std::filesystem::path updateFolder() const { return home / "Library/Application Support/Morvanel/Update"; }
};

/// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

} // namespace morvanel::test
