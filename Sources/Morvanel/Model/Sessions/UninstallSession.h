#pragma once

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/RelatedItem.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "MorvanelCore/Removal/UninstallReport.h"
#include "MorvanelCore/Support/UUID.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

class LibraryStore;

/// What an uninstall reaches outside the library store. Tests replace any of them; `live` is the running machine.
struct UninstallDependencies {
    /// The related-files search for `targets`; called off the main thread with copies of the library's values.
    using Finder = std::function<RelatedResult(const PathContext& context, const ReceiptIndex& receipts,
                                               const std::vector<PluginProduct>& library,
                                               const std::vector<PluginProduct>& targets)>;
    /// A new engine for one removal, with its Trash, administrator runner and signature checker.
    using EngineFactory = std::function<std::unique_ptr<UninstallEngine>(const PathContext& context)>;

    PathContext context;                               ///< where the removal and the search look
    Finder finder;                                     ///< the related-files search
    EngineFactory engine;                              ///< the removal engine
    std::function<std::vector<std::string>()> running; ///< the names of the DAWs running now

    /// The running machine for `context`: the real search, an engine with the user's Trash, the administrator
    /// runner behind the password prompt and the signature checker.
    static UninstallDependencies live(PathContext context);
};

/// The model of one uninstall sheet, confined to the main thread: the products to remove, whether they go whole
/// (with the related files chosen) or only some of their files, what the user chose, the related-files search's
/// result, the sheet's phase, one notice and the running DAWs. Derived values are computed on each read. Fields
/// signal only when their value changes; `phaseChanged` is sent on every set.
class UninstallSession : public QObject {
    Q_OBJECT

public:
    enum class Mode { complete, formatsOnly };
    enum class Phase { reviewing, running, finished };

    /// A session in mode `complete` with every file chosen; with `onlyPath`, in mode `formatsOnly` with only that
    /// file chosen. Asks once for each file whether moving it needs administrator rights.
    UninstallSession(std::vector<PluginProduct> products, LibraryStore& store,
                     std::optional<std::string> onlyPath = std::nullopt, QObject* parent = nullptr);
    UninstallSession(std::vector<PluginProduct> products, LibraryStore& store, std::optional<std::string> onlyPath,
                     UninstallDependencies dependencies, QObject* parent = nullptr);
    ~UninstallSession() override;

    // ---- Fields ----

    const UUID& id() const { return id_; }
    const std::vector<PluginProduct>& products() const { return products_; }
    LibraryStore& store() const { return store_; }
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    const std::set<std::string>& chosenInstances() const { return chosenInstances_; }
    void setChosenInstances(std::set<std::string> paths);
    /// Adds (`on`) or removes one file of the `formatsOnly` choice.
    void setInstanceChosen(const std::string& path, bool on);
    const std::set<std::string>& chosenRelated() const { return chosenRelated_; }
    void setChosenRelated(std::set<std::string> paths);
    /// Adds (`on`) or removes one related item of the choice.
    void setRelatedChosen(const std::string& path, bool on);
    /// The search's result; absent until it has finished.
    const std::optional<RelatedResult>& related() const { return related_; }
    Phase phase() const { return phase_; }
    /// The removal's report; present in phase `finished`.
    const std::optional<UninstallReport>& report() const { return report_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::vector<std::string>& runningHosts() const { return runningHosts_; }
    const std::set<std::string>& instanceNeedsAdmin() const { return instanceNeedsAdmin_; }

    // ---- Derived values ----

    /// The files of all products, product after product.
    std::vector<PluginInstance> instances() const;
    /// What a removal would be asked to move now.
    std::vector<std::string> chosenPaths() const;
    /// What the removal moves of `chosenPaths`: the outermost ones, each once, as the plan keeps them. A chosen
    /// folder that holds chosen plug-in files moves them with itself.
    std::vector<std::string> plannedPaths() const;
    /// The size of `plannedPaths`: each byte counted once, so a chosen folder that holds chosen plug-in files adds
    /// only what they do not already count.
    int64_t totalSize() const;
    bool needsPassword() const;
    /// Chosen related items include background services or support tools (mode `complete` only).
    bool touchesServices() const;
    /// The finished removal moved a chosen background service or support tool (itself or a folder holding it).
    bool removedServices() const;
    /// The history title: the product's name for one product, else the count of products.
    std::string title() const;

    // ---- Operations ----

    /// Asks which DAWs run and, in mode `complete`, starts the related-files search unless its result is there
    /// or a search of this session is under way. `completion` runs on the main thread once the result is there
    /// (at once in `formatsOnly`); never after the session is gone.
    void prepare(std::function<void()> completion = {});
    /// Moves `chosenPaths` to the Trash and records them in the history, then has the library scanned again.
    /// `completion` runs on the main thread when the session is finished and the scan applied, or when it went
    /// back to the review with a notice; never after the session is gone.
    void run(std::function<void()> completion = {});

Q_SIGNALS:
    void modeChanged();
    void chosenInstancesChanged();
    void chosenRelatedChanged();
    void relatedChanged();
    void phaseChanged();
    void noticeChanged();
    void runningHostsChanged();

private:
    std::vector<RelatedItem> chosenRelatedItems() const;
    void setRunningHosts(std::vector<std::string> hosts);
    void setNotice(std::optional<std::string> notice);
    void applyRelated(RelatedResult result);
    void finishRun(std::optional<UninstallReport> report, std::optional<std::string> failure,
                   std::function<void()> completion);

    UUID id_;
    std::vector<PluginProduct> products_;
    LibraryStore& store_;
    UninstallDependencies dependencies_;
    Mode mode_ = Mode::complete;
    std::set<std::string> chosenInstances_;
    std::set<std::string> chosenRelated_;
    std::optional<RelatedResult> related_;
    Phase phase_ = Phase::reviewing;
    std::optional<UninstallReport> report_;
    std::optional<std::string> notice_;
    std::vector<std::string> runningHosts_;
    std::set<std::string> instanceNeedsAdmin_;

    /// A search of this session is under way; its waiters run when its result is applied.
    bool searching_ = false;
    std::vector<std::function<void()>> searchWaiters_;
};

} // namespace morvanel
