#pragma once

#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Model/RawEnum.h"
#include "MorvanelCore/Support/Date.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace morvanel {

struct PluginInstance;

/// What one run of the test host found out about one plug-in file.
/// Fields in declaration order; equality and hashing cover all seven.
struct ProbeResult {
    /// What the test reached.
    enum class Outcome {
        opened,   ///< loaded, and its editor window opened
        noEditor, ///< loaded without an editor window; also every run that reported a kind
        failed,   ///< `detail` says why
    };

    /// What the sound check of an instrument found.
    enum class Sound {
        heard,       ///< a sound level was reported after a note
        silent,      ///< a note was played and nothing was heard
        notPlayed,   ///< no note was played
        unavailable, ///< the host has no audio output
    };

    Outcome outcome = Outcome::failed;
    std::optional<std::string> detail;         ///< the failure message; absent when the test did not fail
    Date date;                                 ///< when the result was made
    bool usedRosetta = false;                  ///< the host ran translated
    std::optional<Date> fileDate;              ///< the file's modification date handed to the test
    std::optional<Sound> sound;                ///< instruments only
    std::optional<std::set<PluginKind>> kinds; ///< what a kind query reported

    /// Whether this stored result still describes `instance`: both file dates absent, or both present and
    /// less than one second apart.
    bool isCurrent(const PluginInstance& instance) const;

    /// The result to store in place of `previous`: a run that played no note (and did not fail) keeps the
    /// heard or silent verdict of the run before; anything else is this result unchanged.
    ProbeResult keepingSound(const std::optional<ProbeResult>& previous) const;

    bool operator==(const ProbeResult&) const = default;
};

template <>
struct RawEnumCases<ProbeResult::Outcome> {
    static constexpr std::array<std::pair<ProbeResult::Outcome, std::string_view>, 3> cases{{
        {ProbeResult::Outcome::opened, "opened"},
        {ProbeResult::Outcome::noEditor, "noEditor"},
        {ProbeResult::Outcome::failed, "failed"},
    }};
};

template <>
struct RawEnumCases<ProbeResult::Sound> {
    static constexpr std::array<std::pair<ProbeResult::Sound, std::string_view>, 4> cases{{
        {ProbeResult::Sound::heard, "heard"},
        {ProbeResult::Sound::silent, "silent"},
        {ProbeResult::Sound::notPlayed, "notPlayed"},
        {ProbeResult::Sound::unavailable, "unavailable"},
    }};
};

} // namespace morvanel

template <>
struct std::hash<morvanel::ProbeResult> {
    size_t operator()(const morvanel::ProbeResult& r) const noexcept;
};
