#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Support/StoreFile.h"
#include "MorvanelCore/Support/Unicode.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

HistoryRecord record(const std::string& title, std::vector<TrashedItem> items = {}) {
    return HistoryRecord{UUID::random(), Dates::fromSeconds(1740821400), title, std::move(items)};
}

TrashedItem item(const std::string& path, int64_t size, std::optional<int64_t> reduced = std::nullopt) {
    return TrashedItem{path, "/home/me/.local/share/Trash/files/x", size, 0, 80, false, reduced};
}

} // namespace

TEST(HistoryStore, WritesTheExactFileAndReadsItBack) {
    HistoryRecord one = record("Acme \"Synth\"", {item("/Library/Audio/Plug-Ins/VST3/Synth.vst3", 4096)});
    one.id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(HistoryStore::encode({one}),
              "[\n"
              "  {\n"
              "    \"date\" : \"2025-03-01T09:30:00Z\",\n"
              "    \"id\" : \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
              "    \"items\" : [\n"
              "      {\n"
              "        \"originalPath\" : \"\\/Library\\/Audio\\/Plug-Ins\\/VST3\\/Synth.vst3\",\n"
              "        \"ownerGID\" : 80,\n"
              "        \"ownerUID\" : 0,\n"
              "        \"restored\" : false,\n"
              "        \"sizeBytes\" : 4096,\n"
              "        \"trashPath\" : \"\\/home\\/me\\/.local\\/share\\/Trash\\/files\\/x\"\n"
              "      }\n"
              "    ],\n"
              "    \"title\" : \"Acme \\\"Synth\\\"\"\n"
              "  }\n"
              "]");

    test::TempDir dir;
    const HistoryStore store(PathContext("", dir.path().string()));
    EXPECT_TRUE(store.load().empty()); // no file yet
    HistoryRecord two = record("Reduced", {item("/a", 100, 40), item("/b", 50)});
    two.items[1].restored = true;
    store.save({two, one});
    EXPECT_EQ(store.load(), (std::vector<HistoryRecord>{two, one}));
    EXPECT_NE(test::readFile(store.file).find("\"reducedSize\" : 40"), std::string::npos);
    EXPECT_EQ(two.totalSize(), 110);
    EXPECT_FALSE(two.isFullyRestored());
    EXPECT_TRUE(record("empty").isFullyRestored());
    EXPECT_EQ(record("empty").totalSize(), 0);
}

TEST(HistoryStore, NamesThatAreNotUTF8ComeBackExactly) {
    // A Linux file name can be any bytes: the file names such a path exactly, and every reader still decodes it.
    const std::string odd = "/Library/Audio/Plug-Ins/VST3/Caf\xe9 %41.vst3";
    HistoryRecord one = record("Acme", {item(odd, 4096), item("/Library/Audio/Plug-Ins/VST3/Plain.vst3", 8192)});
    one.items[0].trashPath = "/home/me/.local/share/Trash/files/Caf\xe9 %41.vst3";
    const std::string text = HistoryStore::encode({one});
    EXPECT_TRUE(Unicode::isValidUTF8(text));
    EXPECT_NE(text.find("\"originalPathBytes\" : \"\\/Library\\/Audio\\/Plug-Ins\\/VST3\\/Caf%E9%20%2541.vst3\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("PathBytes\"", text.find("Plain.vst3")), std::string::npos) << "a plain path is written once";
    const auto back = HistoryStore::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<HistoryRecord>{one});

    // Written by an earlier version, with the repaired text alone: it reads as that text.
    auto json = nlohmann::json::parse(text);
    for (auto& written : json[0]["items"]) written.erase("originalPathBytes"), written.erase("trashPathBytes");
    const std::string earlier = json.dump();
    const auto old = HistoryStore::decode(earlier);
    ASSERT_TRUE(old) << earlier;
    EXPECT_EQ(old->at(0).items[0].originalPath, Unicode::lossyUTF8(odd));
}

TEST(HistoryStore, ReadsOnlyWellFormedFiles) {
    const std::string good = HistoryStore::encode({record("x", {item("/a", 1)})});
    auto without = [&](const std::string& key) {
        const auto at = good.find("\"" + key + "\"");
        const auto end = good.find('\n', at);
        std::string text = good;
        text.erase(at, end - at + 1);
        return text;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    EXPECT_TRUE(HistoryStore::decode(good));
    // A missing reducedSize is absent; slashes need no escape.
    EXPECT_EQ(HistoryStore::decode(replaced("\\/a", "/a"))->at(0).items.at(0).originalPath, "/a");
    EXPECT_EQ(HistoryStore::decode(replaced("\"sizeBytes\"", "\"reducedSize\" : null,\n\"sizeBytes\""))
                  ->at(0)
                  .items.at(0)
                  .reducedSize,
              std::nullopt);
    for (const std::string& bad :
         {without("restored"), without("ownerUID"), without("title"), without("date"),
          replaced("2025-03-01T09:30:00Z", "2025-03-01 09:30"), replaced("\"id\" : \"", "\"id\" : \"X"),
          replaced("\"ownerUID\" : 0", "\"ownerUID\" : -1"), replaced("\"sizeBytes\" : 1", "\"sizeBytes\" : 1.5"),
          std::string("{}"), std::string("[") + std::string(100, '[') + std::string(101, ']'), std::string("[")})
        EXPECT_FALSE(HistoryStore::decode(bad)) << bad;
}

TEST(HistoryStore, UpsertReplacesInPlaceOrAddsFirst) {
    test::TempDir dir;
    const HistoryStore store(PathContext("", dir.path().string()));
    HistoryRecord a = record("a"), b = record("b"), c = record("c");
    store.upsert(a);
    store.upsert(b);
    store.upsert(c);
    b.items.push_back(item("/x", 1));
    b.items.back().restored = true;
    store.upsert(b);
    EXPECT_EQ(store.load(), (std::vector<HistoryRecord>{c, b, a}));
}

TEST(HistoryStore, KeepsEveryDamagedFileAside) {
    test::TempDir dir;
    const HistoryStore store(PathContext("", dir.path().string()));
    const std::string damaged = "[{\"title\" : \"half a record\"";
    test::writeFile(store.file, damaged);
    EXPECT_TRUE(store.load().empty());

    const HistoryRecord fresh = record("fresh");
    store.upsert(fresh);
    EXPECT_EQ(test::readFile(store.damagedFile()), damaged);
    EXPECT_EQ(store.load(), std::vector<HistoryRecord>{fresh});

    // A second damage is kept under a name of its own, beside the first.
    const std::string again = "[{\"id\" : 7}]";
    test::writeFile(store.file, again);
    store.upsert(record("after"));
    EXPECT_EQ(test::readFile(store.damagedFile()), damaged);
    EXPECT_EQ(test::readFile(store.file + ".damaged-2"), again);
    EXPECT_EQ(store.load().size(), 1u);

    // When the damaged file cannot be moved aside, nothing is written over it.
    test::writeFile(store.file, damaged);
    for (int n = 3; n <= StoreFile::kMaxDamagedCopies; ++n) test::writeFile(StoreFile::damagedCopy(store.file, n), "");
    EXPECT_THROW(store.upsert(record("lost?")), std::runtime_error);
    EXPECT_EQ(test::readFile(store.file), damaged);
}

TEST(HistoryStore, ConcurrentUpsertsLoseNothing) {
    test::TempDir dir;
    const HistoryStore store(PathContext("", dir.path().string()));
    constexpr int kProcesses = 3, kThreads = 3, kEach = 15;

    // Other processes, started before any thread of ours.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int status = 0;
            try {
                for (int i = 0; i < kEach; ++i) store.upsert(record("process"));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) store.upsert(record("thread"));
        });
    for (auto& thread : threads) thread.join();
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store.load().size(), static_cast<size_t>((kProcesses + kThreads) * kEach));
}

// A call on the history's files that fails for a moment (an input/output error, a full table of open files): the file
// is never taken for damaged nor written over without its records, and a write that cannot go through says so and
// changes nothing. Each row fails one chosen call of one operation; afterwards the file holds exactly what it held,
// or that plus the new record when the operation needed no failed call, nothing is set aside, no temporary file is
// left, and the next update goes through.
TEST(HistoryStore, ACallThatFailsForAMomentSetsNothingAsideAndLosesNoRecord) {
    using Call = test::FileCallTrap::Call;
    enum class Operation { update, save };
    struct Row {
        const char* what;
        Operation operation;
        Call call;
        const char* file; ///< the last component of the path whose call fails
        int nth;          ///< which of the operation's calls on it
        int error;
        bool fails; ///< the operation throws, with the error's reason
    };
    const std::vector<Row> rows = {
        {"update: the read cannot open the file", Operation::update, Call::open, "history.json", 1, EMFILE, true},
        {"update: the read fails", Operation::update, Call::read, "history.json", 1, EIO, true},
        // The write is judged by the read before it, under the same lock: there is no second open to fail.
        {"update: a second open of the file", Operation::update, Call::open, "history.json", 2, EIO, false},
        {"update: the lock file cannot be opened", Operation::update, Call::open, "history.json.lock", 1, EMFILE, true},
        // The first open of the folder is the sweep of interrupted writes before the read, which may simply not run.
        {"update: the sweep cannot open the folder", Operation::update, Call::open, "Morvanel", 1, EMFILE, false},
        {"update: the write cannot open the folder to lock it", Operation::update, Call::open, "Morvanel", 2, EMFILE,
         true},
        {"save: its look at the file cannot open it", Operation::save, Call::open, "history.json", 1, EMFILE, true},
        {"save: its look at the file cannot read it", Operation::save, Call::read, "history.json", 1, EIO, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        const HistoryStore store(PathContext("", dir.path().string()));
        const std::vector<HistoryRecord> earlier = {record("b", {item("/b", 2)}), record("a", {item("/a", 1)})};
        store.save(earlier);
        const std::string before = test::readFile(store.file);
        const HistoryRecord fresh = record("fresh", {item("/fresh", 3)});
        std::vector<HistoryRecord> after = earlier;
        after.insert(after.begin(), fresh);

        test::FileCallTrap::failOnce(row.call, row.file, row.error, row.nth);
        std::string thrown;
        try {
            if (row.operation == Operation::update)
                store.upsert(fresh);
            else
                store.save(after);
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
        const bool failed = test::FileCallTrap::failed(row.call);
        test::FileCallTrap::failOnce(row.call, "", 0); // disarmed, whether or not it was reached
        if (row.fails) {
            EXPECT_TRUE(failed);
            EXPECT_NE(thrown.find(std::strerror(row.error)), std::string::npos) << thrown;
            EXPECT_EQ(test::readFile(store.file), before);
        } else {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(store.load(), after);
        }
        for (const auto& entry : fs::directory_iterator(fs::path(store.file).parent_path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "history.json" || name == "history.json.lock") << name;
        }

        store.upsert(fresh);
        EXPECT_EQ(store.load(), after);
    }
}
