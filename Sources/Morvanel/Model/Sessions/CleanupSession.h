#pragma once

// The model behind the format-cleanup sheet: the goal, the formats to keep or remove, the products and AAX
// leftovers chosen for removal, and the counts and totals the sheet shows. The verdicts come from the removal
// engine's rules; this model keeps the selection consistent with them. Confined to the main thread.

#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Removal/AAXLeftover.h"
#include "MorvanelCore/Removal/CleanupCandidate.h"
#include "MorvanelCore/Removal/UninstallReport.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

/// What the cleanup session reaches outside the store. Tests replace any of them.
struct CleanupDependencies {
    /// The AAX folders' leftovers for the given products, read once when the session is made.
    std::function<std::vector<AAXLeftover>(const std::vector<PluginProduct>&)> leftovers;
    /// Whether moving a path needs administrator rights.
    std::function<bool(const std::string&)> needsAdmin;
    /// The names of the DAWs running now.
    std::function<std::vector<std::string>()> runningHosts;

    /// The running machine: leftovers from the store's own folders, the real rights check, no DAW detection yet.
    static CleanupDependencies live(const LibraryStore& store);
};

class CleanupSession : public QObject {
    Q_OBJECT
public:
    /// What the cleanup does.
    enum class Goal { keepFormats, removeFormats, nativeOnly, removeIntelPart };

    /// Where the sheet stands; `finished` carries the removal's report.
    struct Phase {
        enum class Case { choosing, reviewing, running, finished };
        Case is = Case::choosing;
        std::optional<UninstallReport> report;
        static Phase choosing() { return {Case::choosing, std::nullopt}; }
        static Phase reviewing() { return {Case::reviewing, std::nullopt}; }
        static Phase running() { return {Case::running, std::nullopt}; }
        static Phase finished(UninstallReport report) { return {Case::finished, std::move(report)}; }
        bool operator==(const Phase&) const = default;
    };

    using Verdict = CleanupCandidate::Verdict;
    using Verdicts = std::set<Verdict>;
    /// The verdicts that ask the user to look before choosing.
    static const Verdicts toCheck;
    /// Every verdict except `nothingToKeep` and `keptIsBroken`.
    static const Verdicts selectable;

    explicit CleanupSession(LibraryStore& store, std::optional<CleanupDependencies> dependencies = std::nullopt,
                            QObject* parent = nullptr);

    // ---- Fields, in declaration order ----
    const QUuid& id() const { return id_; }
    LibraryStore& store() const { return store_; }
    const std::string& foreignLabel() const { return foreignLabel_; }
    const std::vector<CleanupCandidate>& foreign() const { return foreign_; }
    const std::vector<AAXLeftover>& leftovers() const { return leftovers_; }
    const Phase& phase() const { return phase_; }
    void setPhase(Phase phase);
    Goal goal() const { return goal_; }
    void setGoal(Goal goal);
    const std::set<PluginFormat>& keptFormats() const { return keptFormats_; }
    void setKeptFormats(std::set<PluginFormat> formats);
    const std::set<PluginFormat>& removedFormats() const { return removedFormats_; }
    void setRemovedFormats(std::set<PluginFormat> formats);
    const std::vector<CleanupCandidate>& candidates() const { return candidates_; }
    const std::set<std::string>& chosen() const { return chosen_; }
    void setChosen(std::set<std::string> chosen);
    const std::set<std::string>& chosenLeftovers() const { return chosenLeftovers_; }
    void setChosenLeftovers(std::set<std::string> paths);
    const std::string& filter() const { return filter_; }
    void setFilter(std::string filter);
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> notice);
    const std::vector<std::string>& runningHosts() const { return runningHosts_; }
    const std::set<std::string>& adminPaths() const { return adminPaths_; }

    // ---- Goal step ----
    /// The labels of `formats` in the interchangeable order, joined by ", ".
    static std::string summary(const std::set<PluginFormat>& formats);
    /// The formats offered as checkboxes for the two format goals.
    std::vector<PluginFormat> availableFormats() const;
    /// The number of eligible products that have `format`.
    int pluginCount(PluginFormat format) const;
    /// The sentence under a format's checkbox: how many plug-ins (and leftovers) it touches.
    QString countText(PluginFormat format) const;
    bool canContinue() const;
    QString reviewTitle() const;
    QString nothingToRemove() const;
    QString historyTitle() const;

    // ---- Review and selection ----
    /// Computes the candidates for the goal and enters the review with the ready ones chosen.
    void review();
    /// The candidates with one of `verdicts` that match the filter, in order.
    std::vector<CleanupCandidate> candidates(const Verdicts& verdicts) const;
    void select(const Verdicts& verdicts);
    void deselectVisible();
    void selectLeftovers();
    std::vector<AAXLeftover> visibleLeftovers() const;
    std::vector<AAXLeftover> chosenLeftoverItems() const;
    std::vector<CleanupCandidate> chosenCandidates() const;
    /// The plug-ins that may need `leftover` and are not being removed.
    std::vector<PluginInstance> blockers(const AAXLeftover& leftover) const;

    // ---- Counts and totals ----
    int untestedChosenCount() const;
    int vanishingChosenCount() const;
    int chosenFormatCount() const;
    std::vector<std::string> chosenPaths() const;
    int64_t totalSize() const;
    bool needsPassword() const;

Q_SIGNALS:
    void phaseChanged();
    void goalChanged();
    void keptFormatsChanged();
    void removedFormatsChanged();
    void candidatesChanged();
    void chosenChanged();
    void chosenLeftoversChanged();
    void filterChanged();
    void noticeChanged();
    void runningHostsChanged();
    void adminPathsChanged();

private:
    std::vector<CleanupCandidate> evaluate() const;
    /// The filter without leading and trailing spaces and tabs.
    QString query() const;
    bool leftoversCount() const;
    bool keptOpens(const PluginInstance& instance) const;

    CleanupDependencies dependencies_;
    CPUArch machine_;
    QUuid id_;
    LibraryStore& store_;
    std::string foreignLabel_;
    std::vector<CleanupCandidate> foreign_;
    std::vector<AAXLeftover> leftovers_;
    Phase phase_;
    Goal goal_ = Goal::keepFormats;
    std::set<PluginFormat> keptFormats_;
    std::set<PluginFormat> removedFormats_;
    std::vector<CleanupCandidate> candidates_;
    std::set<std::string> chosen_;
    std::set<std::string> chosenLeftovers_;
    std::string filter_;
    std::optional<std::string> notice_;
    std::vector<std::string> runningHosts_;
    std::set<std::string> adminPaths_;
};

} // namespace morvanel
