// The operations the application's window and workflows call on the test client, with their names and the order of
// their arguments. Compiling this file is the check; the calls sit in a function that is never run.

#include "MorvanelCore/Platform/AudioHardware.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Testing/AudioConfig.h"
#include "MorvanelCore/Testing/AudioConfigStore.h"
#include "MorvanelCore/Testing/PluginProbe.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "MorvanelCore/Testing/TestLanes.h"
#include "MorvanelCore/Testing/Testability.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace morvanel {
namespace {

// Pins the signatures of the test client at compile time: most results land in a variable of a
// spelled-out type, so a return type that no longer converts stops the build. The calls follow a
// probe's path, from a planned launch through a handle and its events to a settled result, then to
// stored answers, lanes and audio settings. The test at the end adds what typed variables cannot
// show: the values of two constants, one exact return type and the order of the event kinds.
[[maybe_unused]] void everyServiceOfTheTestClient(const PluginInstance& instance, const PluginProduct& product,
                                                  const PathContext& context) {
    const CPUArch machine = CPUArch::arm64;
    std::optional<ProbeLaunch> launch = ProbeLaunch::plan(instance, "/helper", machine, /*checkOnly*/ false,
                                                          /*kindOnly*/ true, /*forcesRosetta*/ false);
    const double timeout = PluginProbe::timeout;
    ProbeHandle handle = PluginProbe::run(*launch, instance.modified, timeout);
    std::optional<ProbeEvent> event = handle.events().next();
    handle.resume();
    handle.stop();
    // The result is read only from a settled event. The reference below points into that event, so
    // the event must outlive it.
    if (event && event->kind == ProbeEvent::Kind::settled) {
        const ProbeResult& result = *event->result;
        [[maybe_unused]] ProbeResult::Outcome outcome = result.outcome;
        [[maybe_unused]] std::optional<std::string> detail = result.detail;
        [[maybe_unused]] Date date = result.date;
        [[maybe_unused]] bool rosetta = result.usedRosetta;
        [[maybe_unused]] std::optional<ProbeResult::Sound> sound = result.sound;
        [[maybe_unused]] std::optional<std::set<PluginKind>> kinds = result.kinds;
        [[maybe_unused]] bool current = result.isCurrent(instance);
        [[maybe_unused]] ProbeResult kept = result.keepingSound(std::optional<ProbeResult>(result));
    }
    [[maybe_unused]] std::optional<std::string> refusal = probeRefusal(instance, machine);
    [[maybe_unused]] bool retry = canRetryWithRosetta(instance, machine);
    ProbeStore store(context, "kinds");
    ProbeStore::Results answers = store.load();
    store.save(answers);
    [[maybe_unused]] std::optional<PluginInstance> copy = copyToRecognize(product, answers, machine);

    // Items with equal keys run one after another, so instances with no declared vendor share the
    // fallback key and one lane. A lane moves on only when the test calls its completion.
    TestLanes::run<PluginInstance>(
        product.instances, [](const PluginInstance& i) { return i.vendorEvidence.declared.value_or(""); },
        TestLanes::limit, [] { return false; }, [](const PluginInstance&, TestLanes::Done done) { done(); }, [] {});

    // The initializers are positional, so swapping the two members of the configuration would
    // break this line.
    AudioConfig config{std::nullopt, AudioConfig::allMidiSources};
    config.midiSource = AudioConfig::noMidiSource;
    AudioConfigStore audio(context);
    audio.save(config);
    [[maybe_unused]] std::optional<AudioConfig> saved = audio.load();
    [[maybe_unused]] std::vector<AudioOutputDevice> outputs = AudioHardware::outputDevices();
    [[maybe_unused]] std::optional<std::string> defaultOutput = AudioHardware::defaultOutputName();
    [[maybe_unused]] std::vector<MidiSource> sources = AudioHardware::midiSources();
}

TEST(TestClientServices, TheEventsAndTheirOrderAreThoseTheWindowExpects) {
    static_assert(PluginProbe::timeout == 60);
    static_assert(TestLanes::limit == 4);
    // The operand of decltype is not evaluated, so no event is built; is_same also rejects a type
    // that merely converts.
    static_assert(std::is_same_v<decltype(ProbeEvent::settled(ProbeResult{})), ProbeEvent>);
    // Two comparisons fix all three places, since settled < finished < needsAudioSetup follows; a
    // new kind placed between them would still pass.
    EXPECT_LT(ProbeEvent::Kind::settled, ProbeEvent::Kind::finished);
    EXPECT_LT(ProbeEvent::Kind::finished, ProbeEvent::Kind::needsAudioSetup);
}

} // namespace
} // namespace morvanel
