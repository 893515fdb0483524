#pragma once

#include "MorvanelCore/Catalogue/DAWPluginList.h"
#include "MorvanelCore/Catalogue/ScanResult.h"
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Platform/PathContext.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

/// Finds the plug-ins installed in the folders of the plug-in folder table and turns them into the catalogue.
struct PluginScanner {
    /// One plug-in path found by discovery, with the table entry whose folder was being walked.
    struct Found {
        std::string path; ///< the table folder, then "/" and one name per level, as the walk built it
        PathContext::FormatLocation location;

        bool operator==(const Found&) const = default;
    };

    /// Called with the number of plug-in files inspected so far and the number found.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    /// The kinds of the kind answer stored under exactly the path of `instance`, when that answer is current for
    /// the file; nullopt otherwise. The stores belong to the layer above: its caller looks them up.
    using StoredKinds = std::function<std::optional<std::set<PluginKind>>(const PluginInstance& instance)>;

    /// Sub-folders are entered while the depth of the folder being listed is at most this (table folder: 0), so
    /// names are tested down to seven levels below a table folder and folders on the seventh are not entered.
    static constexpr int kMaxEnteredDepth = 5;

    // ---- The scan ----

    /// Builds the whole catalogue of `context`: discovers every plug-in, inspects them in parallel while the
    /// installer receipts are read on another thread, fills in versions from receipts, then kinds from the DAW
    /// plug-in lists, then kinds from `stored` (the stored kind answers, when given), groups the files into products
    /// and measures the time.
    ///
    /// `progress`, when given, receives (1, total), (2, total), ..., (total, total) in this order, one call at a
    /// time, never from the calling thread (unless the system cannot start a thread at all, when the work is done
    /// on the calling thread); nothing at all when no plug-in is found. Writes nothing, keeps nothing between
    /// calls and never throws: what cannot be read contributes nothing or becomes an issue of its file.
    static ScanResult scan(const PathContext& context, const StoredKinds& stored,
                           const Progress& progress = {}) noexcept;

    // ---- Discovery: the first step of every scan ----

    /// Walks every folder of `context.formatLocations()` in table order and returns the plug-in paths in the order
    /// found. A path is a plug-in when the lower-cased extension of its name is one of the entry's extensions; it
    /// is found by name alone (file, folder, FIFO or link, even a broken one) and never entered. Names are walked
    /// in plain string order, depth first; hidden names are neither found nor entered; linked folders are not
    /// entered. A path reached again as the same text under a later entry is found only once. Reads only folder
    /// listings and file types, and never fails: a missing or unreadable folder contributes nothing.
    static std::vector<Found> discover(const PathContext& context);

private:
    /// What the scan reads beside the inspection: the receipts, the cleaned version of each (by receipt index; empty
    /// when they could not be cleaned beforehand) and the kinds the DAW plug-in lists record.
    struct BesideInspection {
        ReceiptIndex receipts;
        std::vector<std::optional<std::string>> receiptVersions;
        DAWPluginList::KindsMap dawKinds;
    };
    static BesideInspection readBesideInspection(const PathContext& context, unsigned processors) noexcept;

    /// Gives an instance without a version the first usable version of the receipts that list its path (cleaned,
    /// with the source `receipt`), taken from `cleanedVersions` by receipt index where it holds one. A version the
    /// bundle declares always wins.
    static void applyReceiptVersion(PluginInstance& instance, const ReceiptIndex& receipts,
                                    const std::vector<std::optional<std::string>>& cleanedVersions);
    /// Gives an instance without kinds the kinds the DAW lists record for its file name (or none).
    static void applyDAWList(PluginInstance& instance, const DAWPluginList::KindsMap& kinds);
    /// Gives every instance still without kinds those `stored` gives it.
    static void applyAnswers(std::vector<PluginInstance>& instances, const StoredKinds& stored);

    /// Lists `folder` at `depth` (0 for a table folder) and asks `visit` about each visible child path; a child
    /// for which `visit` answers false and that is a real folder is walked at depth + 1 within the limit.
    static void walk(const std::string& folder, int depth, const std::function<bool(const std::string&)>& visit);
};

} // namespace morvanel
