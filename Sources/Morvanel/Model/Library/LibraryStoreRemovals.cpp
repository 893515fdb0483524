// What a removal and its restore mean for the kind answers. The formats of one product are one plug-in, and only
// one of its files is asked for the kinds: when a removal takes that file and the product keeps others that know
// nothing of their kinds, they take its answer, so that the product keeps its kinds; the restore of the removal
// takes those copies back once the file that answered is in place again.

#include "Morvanel/Model/Library/LibraryStore.h"

#include <chrono>

namespace morvanel {
namespace {

/// Whether `kinds` say something: a kind other than unknown.
bool known(const std::set<PluginKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](PluginKind kind) { return kind != PluginKind::unknown; });
}

/// `date` in whole seconds, as the stores keep it.
std::chrono::sys_seconds seconds(Date date) {
    return std::chrono::floor<std::chrono::seconds>(date);
}

} // namespace

void LibraryStore::removed(const HistoryRecord& record) {
    std::set<std::string> gone;
    for (const TrashedItem& item : record.items)
        if (!item.restored && !item.reducedSize) gone.insert(item.originalPath); // a reduced copy keeps its path
    if (gone.empty()) return;

    ProbeStore::Results answers = answers_;
    for (const PluginProduct& product : *products_) {
        std::vector<const PluginInstance*> kept;
        const ProbeResult* given = nullptr; // the answer that gave the product its kinds, of a file now gone
        bool keepsKinds = false;
        for (const PluginInstance& instance : product.instances) {
            if (!gone.count(instance.path)) {
                kept.push_back(&instance);
                keepsKinds = keepsKinds || known(instance.kinds);
                continue;
            }
            const auto answer = answers_.find(instance.path);
            if (!given && answer != answers_.end() && answer->second.kinds && known(*answer->second.kinds) &&
                answer->second.isCurrent(instance))
                given = &answer->second;
        }
        if (!given || kept.empty() || keepsKinds) continue;
        // Dated by the removal: its restore knows the copies it made by that date and those kinds.
        for (const PluginInstance* instance : kept) {
            ProbeResult copy = *given;
            copy.date = record.date;
            copy.fileDate = instance->modified;
            answers[instance->path] = std::move(copy);
        }
    }
    if (answers == answers_) return;
    setAnswers(std::move(answers));
    // The scan that shows the removal writes the file out first and gives the kept files these kinds.
    answerWriter_->changed();
}

void LibraryStore::restored(const HistoryRecord& record) {
    std::set<std::string> items;
    std::set<std::set<PluginKind>> given; // the kinds of the answers that are back with their files
    for (const TrashedItem& item : record.items) {
        items.insert(item.originalPath);
        if (!item.restored || item.reducedSize) continue;
        const auto answer = answers_.find(item.originalPath);
        if (answer != answers_.end() && answer->second.kinds && known(*answer->second.kinds))
            given.insert(*answer->second.kinds);
    }
    if (given.empty()) return;

    ProbeStore::Results answers = answers_;
    for (auto answer = answers.begin(); answer != answers.end();) {
        const bool copied = !items.count(answer->first) && answer->second.kinds && given.count(*answer->second.kinds) &&
                            seconds(answer->second.date) == seconds(record.date);
        answer = copied ? answers.erase(answer) : std::next(answer);
    }
    if (answers == answers_) return;
    setAnswers(std::move(answers));
    answerWriter_->changed();
}

} // namespace morvanel
