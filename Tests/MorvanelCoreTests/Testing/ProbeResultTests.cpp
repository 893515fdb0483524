/*
 * Checks how a probe result compares with other results and with the plug-in file it was made
 * from. Two helpers build a result and an instance around one shared modification date, and each
 * test then varies the fields it is about. isCurrent is given pairs of dates, keepingSound a newer
 * and an older result, and equality and hashing a set of copies that differ in one field. The
 * expected values are worked out in the tests, so a changed rule has to be changed here too.
 */
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Testing/ProbeResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

using namespace morvanel;
using namespace std::chrono_literals;
using Outcome = ProbeResult::Outcome;
using Sound = ProbeResult::Sound;

namespace {

// A quarter of a second is exact in binary floating point, so the literal itself brings no
// rounding into the one-second comparisons.
const Date kModified = Dates::fromSeconds(1'700'000'000.25);

// The probe date lies an hour past kModified, so a check that compared date instead of fileDate
// would fail the cases expected to be current.
ProbeResult resultWith(std::optional<Date> fileDate) {
    ProbeResult r;
    r.outcome = Outcome::opened;
    r.date = kModified + 1h;
    r.fileDate = fileDate;
    return r;
}

PluginInstance instanceWith(std::optional<Date> modified) {
    PluginInstance i;
    i.path = "/Library/Audio/Plug-Ins/VST3/Synth.vst3";
    i.modified = modified;
    return i;
}

} // namespace

TEST(ProbeResult, RawValuesAreTheCaseNames) {
    EXPECT_EQ(rawValue(Outcome::noEditor), "noEditor");
    EXPECT_EQ(rawValue(Sound::notPlayed), "notPlayed");
    EXPECT_EQ(fromRawValue<Sound>("unavailable"), Sound::unavailable);
    // Matching is case-sensitive, and an unknown word gives nullopt rather than some default case.
    EXPECT_EQ(fromRawValue<Outcome>("Opened"), std::nullopt);
    EXPECT_EQ(allCases<Outcome>().size(), 3u);
    EXPECT_EQ(allCases<Sound>().size(), 4u);
}

TEST(ProbeResult, IsCurrentWhileTheFileDateIsWithinOneSecond) {
    const std::chrono::nanoseconds d0_4 = 400ms, d0_999 = 999ms, d1 = 1s, d2 = 2s;
    struct Case {
        std::optional<std::chrono::nanoseconds> stored; // offset of the stored file date from the file's
        bool fileHasDate;
        bool current;
    };
    // The bound is strict and the same in both directions. A stored date of kModified + 999 ms is
    // current, while one exactly 1 s away is not. Two absent dates count as equal, but a date on
    // one side alone makes the result stale.
    const Case cases[] = {
        {0ns, true, true},           {d0_4, true, true},          {-d0_4, true, true}, {d0_999, true, true},
        {-d0_999, true, true},       {d1, true, false},           {-d1, true, false},  {d2, true, false},
        {-d2, true, false},          {std::nullopt, false, true}, // both absent
        {std::nullopt, true, false},                              // the result has none, the file has one
        {0ns, false, false},                                      // the result has one, the file has none
    };
    for (const auto& c : cases) {
        const auto stored = c.stored ? std::optional<Date>(kModified + *c.stored) : std::nullopt;
        const auto instance = instanceWith(c.fileHasDate ? std::optional<Date>(kModified) : std::nullopt);
        // The -1 in the message stands for "no stored date"; no row uses an offset of -1 ns, so it
        // cannot be mistaken for one.
        EXPECT_EQ(resultWith(stored).isCurrent(instance), c.current)
            << "offset " << (c.stored ? c.stored->count() : -1) << " ns, file has date " << c.fileHasDate;
    }

    // Dates near both ends of the clock's range: centuries apart, never current, whichever is stored.
    const Date early = Date::min() + 1000s;
    // The distance between these dates is nearly twice what a signed clock count can hold, so a
    // plain subtraction would overflow and could look like a small difference.
    const Date late = Date::max() - 1000s;
    EXPECT_FALSE(resultWith(early).isCurrent(instanceWith(late)));
    EXPECT_FALSE(resultWith(late).isCurrent(instanceWith(early)));
    // The tolerance still has to work this close to the end of the range, so the check cannot
    // simply refuse extreme dates.
    EXPECT_TRUE(resultWith(late).isCurrent(instanceWith(late + 500ms)));
}

TEST(ProbeResult, KeepingSoundKeepsAHeardOrSilentVerdictOverANoteNotPlayed) {
    const std::optional<Sound> noSound;
    const std::optional<Sound> previousSounds[] = {Sound::heard, Sound::silent, Sound::notPlayed, Sound::unavailable,
                                                   noSound};
    // Runs 3 outcomes by 5 new sounds by 5 previous sounds, 75 pairs in total, where "no sound" is
    // one of the five.
    for (const Outcome outcome : allCases<Outcome>()) {
        for (const std::optional<Sound> newSound :
             {std::optional<Sound>(Sound::heard), std::optional<Sound>(Sound::silent),
              std::optional<Sound>(Sound::notPlayed), std::optional<Sound>(Sound::unavailable), noSound}) {
            ProbeResult next = resultWith(kModified);
            next.outcome = outcome;
            next.sound = newSound;
            next.kinds = std::set<PluginKind>{PluginKind::instrument};
            EXPECT_EQ(next.keepingSound(std::nullopt), next) << "no previous result";
            for (const auto previousSound : previousSounds) {
                // The previous result has no file date and no kinds, unlike next, so anything
                // copied from it besides the sound breaks the comparison with expected.
                ProbeResult previous = resultWith(std::nullopt);
                previous.outcome = Outcome::opened;
                previous.sound = previousSound;
                // An older sound survives when the new run played nothing and did not fail, and
                // the older one was a real verdict. An absent new sound is not the same as
                // notPlayed and stays absent.
                const bool keeps = newSound == Sound::notPlayed && outcome != Outcome::failed &&
                                   (previousSound == Sound::heard || previousSound == Sound::silent);
                ProbeResult expected = next;
                if (keeps) expected.sound = previousSound;
                EXPECT_EQ(next.keepingSound(previous), expected)
                    << "outcome " << rawValue(outcome) << ", new " << (newSound ? rawValue(*newSound) : "none")
                    << ", previous " << (previousSound ? rawValue(*previousSound) : "none");
            }
        }
    }
    // The two verdicts that are kept, spelled out.
    ProbeResult next = resultWith(kModified);
    next.sound = Sound::notPlayed;
    ProbeResult previous = resultWith(kModified);
    previous.sound = Sound::heard;
    EXPECT_EQ(next.keepingSound(previous).sound, Sound::heard);
    previous.sound = Sound::silent;
    EXPECT_EQ(next.keepingSound(previous).sound, Sound::silent);
    // The previous sound is still silent here; the failed outcome alone stops it from being
    // carried over.
    next.outcome = Outcome::failed;
    EXPECT_EQ(next.keepingSound(previous).sound, Sound::notPlayed);
}

TEST(ProbeResult, EqualityAndHashCoverEveryField) {
    ProbeResult base = resultWith(kModified);
    base.detail = "x";
    base.sound = Sound::heard;
    base.kinds = std::set<PluginKind>{PluginKind::effect};
    // One copy for each field changed below. A new field in ProbeResult needs another variant
    // here, and the expected set size grows with it.
    std::vector<ProbeResult> variants(7, base);
    variants[0].outcome = Outcome::failed;
    variants[1].detail.reset();
    variants[2].date += 1s;
    variants[3].usedRosetta = true;
    variants[4].fileDate.reset();
    variants[5].sound = Sound::silent;
    variants[6].kinds = std::set<PluginKind>{};
    std::unordered_set<ProbeResult> set{base};
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    // The base and its seven variants make 8, which also requires the variants to differ from one
    // another.
    EXPECT_EQ(set.size(), 8u);
    // Finding a separate copy requires equal results to have equal hashes, or the lookup could
    // search the wrong bucket.
    EXPECT_EQ(set.count(ProbeResult(base)), 1u);
}
