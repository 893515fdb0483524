/*
 * Checks the contents of a bundle folder against its seal and returns a sentence about a mismatch,
 * or nullopt when all agrees. verify() reads the seal, compiles its rules and hands both to a
 * SealWalk, which goes through the folder recursively. The walk pairs each item with its listed
 * entry, queues file hashes on the pool and collects nested code for the caller's callback. Once
 * these have passed, run() looks for listed items the walk never met. Limits on rules, items and
 * depth bound the work that a seal or a folder can cause.
 */
#include "MorvanelCore/Platform/ResourceSeal.h"

#include "MorvanelCore/Platform/CodeDigest.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/WorkPool.h"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <regex.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

using Failure = std::optional<std::string>;

// One compiled rule. The defaults are those of a rule written as a plain `true`: weight 1, no
// flags. Copies share one `regex_t`, which is freed with the last of them.
struct Rule {
    std::shared_ptr<regex_t> pattern;
    double weight = 1;
    bool omit = false;
    bool optional = false;
    bool nested = false;

    /// How much the rule lets pass unchecked: of two equally heavy rules the one that checks more applies.
    int leniency() const { return (omit ? 2 : 0) + (optional ? 1 : 0); }
};

// regfree releases what regcomp allocated inside the pattern; the `regex_t` itself comes from
// `new` and needs its own delete.
struct RegexFree {
    void operator()(regex_t* r) const {
        regfree(r);
        delete r;
    }
};

// An absent value or one of another type counts as false, so an integer 1 does not set a flag.
bool boolValue(const PlistValue* v) {
    return v && v->type == PlistValue::Type::boolean && v->integer != 0;
}

// Appends the compiled rules in the order of the table and stops at the first one it can't accept.
// verify() then fails the whole seal, since leaving out a single rule could change which rule
// applies to a path.
Failure readRules(const PlistValue& seal, std::vector<Rule>& rules) {
    const PlistValue* table = seal.value("rules2");
    if (!table || !table->isDictionary()) return "the resource seal has no rules2 (an obsolete seal)";
    if (table->dictionary.size() > ResourceSeal::kMaxRules) return "the resource seal has too many rules";
    for (const auto& [text, value] : table->dictionary) {
        // Checked before the pattern is scanned and compiled, so that the cost of both stays
        // bounded.
        if (text.size() > ResourceSeal::kMaxPatternLength) return "a rule of the resource seal is too long";
        // Back references could make matching take exponential time; no platform rule uses them.
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\\' && text[i + 1] >= '1' && text[i + 1] <= '9')
                return fmt::format("rule “{}” uses a back reference", text);
        Rule rule;
        if (value.type == PlistValue::Type::boolean) {
            // A plain `false` omits what it matches; a plain `true` leaves the defaults as they
            // are.
            rule.omit = value.integer == 0;
        } else if (value.isDictionary()) {
            if (const PlistValue* w = value.value("weight")) {
                if (w->type == PlistValue::Type::real)
                    rule.weight = w->real;
                else if (w->type == PlistValue::Type::integer)
                    rule.weight = double(w->integer);
                else
                    return fmt::format("rule “{}” has a weight that is not a number", text);
            }
            rule.omit = boolValue(value.value("omit"));
            rule.optional = boolValue(value.value("optional"));
            rule.nested = boolValue(value.value("nested"));
        } else {
            return fmt::format("rule “{}” is neither a truth value nor a dictionary", text);
        }
        rule.pattern.reset(new regex_t, RegexFree());
        // ruleFor() asks only whether a pattern matches, so REG_NOSUB spares recording where.
        if (regcomp(rule.pattern.get(), text.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            rule.pattern.reset();
            return fmt::format("rule “{}” does not compile", text);
        }
        rules.push_back(std::move(rule));
    }
    return std::nullopt;
}

// Tries each rule and returns a pointer into `rules`, or null when none matches; the vector must
// not change while the pointer is in use. With `^Resources/` at weight 1 and
// `^Resources/.*\.lproj/` at weight 1000, "Resources/de.lproj/a.strings" matches both and gets the
// second. At equal weight, a rule without flags (leniency 0) beats one that omits (leniency 2). In
// a full tie the earlier rule stays.
const Rule* ruleFor(const std::vector<Rule>& rules, const std::string& path) {
    const Rule* best = nullptr;
    for (const Rule& rule : rules) {
        if (regexec(rule.pattern.get(), path.c_str(), 0, nullptr, 0) != 0) continue;
        if (!best || rule.weight > best->weight || (rule.weight == best->weight && rule.leniency() < best->leniency()))
            best = &rule;
    }
    return best;
}

// Looks at the last component alone and wants characters on both sides of its last dot:
// "Frameworks/A.framework" has an extension, while ".hidden", "name." and "v1.2/tool" have none.
bool hasExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

// One file to be hashed. The job on the pool writes `result`, and run() reads it only after
// waiting for the batch. `entry` points into the seal, which verify() holds until the walk is
// over.
struct FileCheck {
    std::string relative;
    std::string path;
    const PlistValue* entry;
    Failure result;
};

/// What one regular file must hash to: the entry's `hash2` (SHA-256) when it has one, else its `hash` (SHA-1). A
/// file that matches its SHA-256 is the sealed one; its SHA-1 would add nothing.
Failure checkHashes(const std::string& path, const PlistValue& entry) {
    std::vector<std::pair<CodeDigest, const PlistValue*>> wanted;
    // An entry that is plain data is itself the SHA-1; a dictionary names its hash by key.
    if (entry.type == PlistValue::Type::data) {
        wanted.emplace_back(CodeDigest::of(CodeDigest::sha1), &entry);
    } else if (const PlistValue* h = entry.value("hash2")) {
        wanted.emplace_back(CodeDigest::of(CodeDigest::sha256), h);
    } else if (const PlistValue* h = entry.value("hash")) {
        wanted.emplace_back(CodeDigest::of(CodeDigest::sha1), h);
    }
    if (wanted.empty()) return "is sealed without a hash";
    for (const auto& [digest, value] : wanted) {
        // The form is tested before the file is read, 32 bytes for SHA-256 and 20 for SHA-1, so a
        // malformed seal is not reported as a modified file.
        if (value->type != PlistValue::Type::data || value->string.size() != digest.size())
            return "is sealed with a hash of the wrong form";
        const auto actual = digest.hashFile(path);
        if (!actual) return "can't be read";
        if (*actual != value->string) return "was modified";
    }
    return std::nullopt;
}

// The state of one verification. The sets, lists and the item count only grow, so an object serves
// a single run(). It keeps references to the root, the executable name, the rules and the
// callback, and pointers into the seal's file list; all of them must outlive it.
class SealWalk {
public:
    SealWalk(const std::string& root, const std::string& mainExecutable, const PlistValue& files,
             const std::vector<Rule>& rules, WorkPool& pool, const ResourceSeal::VerifyNested& verifyNested)
        : root_(root), mainExecutable_(mainExecutable), rules_(rules), verifyNested_(verifyNested), hashes_(pool) {
        // The map sorts the paths, so of several missing files the one reported is the first in
        // byte order.
        for (const auto& [path, entry] : files.dictionary) listed_.emplace(path, &entry);
    }

    Failure run() {
        // The walk queues the hash of every sealed file on the pool and notes the nested code, which is verified
        // once the walk is done, while the files are hashed. Failures are told in the order of the walk: nested
        // code before the item the walk stopped at, then that item, then the files' hashes.
        const auto walked = walk("", 0);
        for (const NestedCheck& check : nested_)
            if (auto f = verifyNested(check)) return f;
        hashes_.wait();
        // A walk that stopped early has not met the rest of the folder, so it has to return before
        // the search for missing items, which would take the unvisited ones for missing.
        if (walked) return walked;
        for (const FileCheck& check : checks_)
            if (check.result) return fmt::format("“{}” {}", check.relative, *check.result);
        for (const auto& [path, entry] : listed_) {
            if (seen_.contains(path)) continue;
            // The flag of the listed entry decides whether an absent file passes; the rules are
            // not consulted here.
            if (entry->isDictionary() && boolValue(entry->value("optional"))) continue;
            return fmt::format("“{}” is missing", path);
        }
        return std::nullopt;
    }

private:
    // Goes depth first in sorted order, so an unchanged folder gives the same first failure each
    // time. The root has depth 0, and a folder at depth `kMaxDepth` is still read.
    Failure walk(const std::string& relativeFolder, int depth) {
        if (depth > ResourceSeal::kMaxDepth) return "folders are nested too deeply";
        const std::string folder = relativeFolder.empty() ? root_ : root_ + "/" + relativeFolder;
        for (const std::string& name : ResourceSeal::entries(folder)) {
            const std::string relative = relativeFolder.empty() ? name : relativeFolder + "/" + name;
            // Whole relative paths are compared, so only the `_CodeSignature` directly under the
            // root is left out; "A/_CodeSignature" is checked like other items.
            if (relative == "_CodeSignature" || relative == mainExecutable_) continue;
            // Counts over the whole walk, not per folder; the items left out above don't count.
            if (++items_ > ResourceSeal::kMaxItems) return "the bundle holds too many items";
            if (auto f = visit(relative, root_ + "/" + relative, depth)) return f;
        }
        return std::nullopt;
    }

    Failure visit(const std::string& relative, const std::string& path, int depth) {
        struct stat st {};
        // lstat describes a link itself, so a link to a folder is judged as a link and not
        // descended into.
        if (::lstat(path.c_str(), &st) != 0) return fmt::format("“{}” can't be read", relative);
        const Rule* rule = ruleFor(rules_, relative);
        const auto found = listed_.find(relative);
        const PlistValue* entry = found == listed_.end() ? nullptr : found->second;
        if (entry) seen_.insert(relative);

        if (S_ISDIR(st.st_mode)) {
            // A folder such as "Frameworks/A.framework" under a nested rule goes to the verifier
            // as a unit, and the walk does not enter it. A folder without an extension, such as
            // "Frameworks/Extras", is walked like an ordinary one.
            if (rule && rule->nested && hasExtension(relative)) return nested(relative, path, entry, true);
            if (entry) return fmt::format("“{}” is sealed as a file but is a folder", relative);
            return walk(relative, depth + 1);
        }
        if (!entry) {
            // An unlisted item passes just when the rule that applies omits it; under an
            // `optional` rule it still counts as added.
            if (rule && rule->omit) return std::nullopt;
            return rule ? fmt::format("“{}” was added", relative) : fmt::format("“{}” is covered by no rule", relative);
        }
        if (S_ISLNK(st.st_mode)) {
            const auto target = entry->isDictionary() ? entry->stringValue("symlink") : std::nullopt;
            if (!target) return fmt::format("“{}” is a link but not sealed as one", relative);
            std::string actual(4096, '\0');
            const ssize_t n = ::readlink(path.c_str(), actual.data(), actual.size());
            // readlink cuts a long target without saying so, so a completely filled buffer may
            // hold only a part and is refused. The longest target accepted has 4095 bytes. It is
            // compared as text and not followed.
            if (n < 0 || size_t(n) >= actual.size()) return fmt::format("“{}” can't be read", relative);
            actual.resize(size_t(n));
            if (actual != *target) return fmt::format("“{}” leads elsewhere than sealed", relative);
            return std::nullopt;
        }
        // Stops pipes, sockets and devices before a hash is queued; reading a pipe could block a
        // pool thread for good.
        if (!S_ISREG(st.st_mode)) return fmt::format("“{}” is neither a file, a folder nor a link", relative);
        if (entry->isDictionary() && entry->value("symlink")) return fmt::format("“{}” is sealed as a link", relative);
        if (entry->isDictionary() && entry->value("cdhash")) return nested(relative, path, entry, false);
        FileCheck& check = checks_.emplace_back(FileCheck{relative, path, entry, std::nullopt});
        hashes_.add(uint64_t(st.st_size), [&check] { check.result = checkHashes(check.path, *check.entry); });
        return std::nullopt;
    }

    struct NestedCheck {
        std::string relative;
        std::string path;
        std::string cdhash;
        bool isBundle;
    };

    // Only notes the code; run() verifies it after the walk. `entry` is null for a bundle the seal
    // does not list, and that fails here, as does an entry without a `cdhash` of type data.
    Failure nested(const std::string& relative, const std::string& path, const PlistValue* entry, bool isBundle) {
        const PlistValue* cdhash = entry && entry->isDictionary() ? entry->value("cdhash") : nullptr;
        if (!cdhash || cdhash->type != PlistValue::Type::data)
            return fmt::format("“{}” is nested code the seal does not name", relative);
        nested_.push_back({relative, path, cdhash->string, isBundle});
        return std::nullopt;
    }

    // Two things must hold: the callback accepts the code, and one of the hashes it delivers is
    // the sealed one. Properly signed code put in the place of other code passes the first test
    // and fails the second. With several hashes, one match is enough.
    Failure verifyNested(const NestedCheck& check) const {
        std::vector<std::string> hashes;
        if (auto f = verifyNested_(check.path, check.isBundle, hashes))
            return fmt::format("{}: {}", check.relative, *f);
        if (std::find(hashes.begin(), hashes.end(), check.cdhash) == hashes.end())
            return fmt::format("“{}” is not the nested code that was sealed", check.relative);
        return std::nullopt;
    }

    const std::string& root_;
    const std::string& mainExecutable_;
    const std::vector<Rule>& rules_;
    const ResourceSeal::VerifyNested& verifyNested_;
    std::map<std::string, const PlistValue*> listed_;
    std::set<std::string> seen_;
    std::vector<NestedCheck> nested_;
    std::deque<FileCheck> checks_; // a deque: the queued hashes hold on to their entries
    size_t items_ = 0;
    WorkPool::Batch hashes_; // last: waits for the hashes before the entries go
};

} // namespace

std::vector<std::string> ResourceSeal::entries(const std::string& folder) {
    // The file system may list names in any order; sorting makes the walk and its first failure
    // repeatable.
    auto names = FileProbe::listing(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ResourceSeal::verify(const std::string& root, const std::string& sealPath,
                                                const std::string& mainExecutable, WorkPool& pool,
                                                const VerifyNested& verifyNested) {
    const auto seal = InfoPlist::readDictionary(sealPath);
    if (!seal) return "the resource seal can't be read";
    std::vector<Rule> rules;
    if (auto f = readRules(*seal, rules)) return f;
    const PlistValue* files = seal->value("files2");
    if (!files || !files->isDictionary()) return "the resource seal has no files2";
    if (files->dictionary.size() > kMaxItems) return "the resource seal lists too many files";
    // The walk refers to `rules` and to the contents of `seal`; both are locals that outlive this
    // temporary, which is gone when the statement ends.
    return SealWalk(root, mainExecutable, *files, rules, pool, verifyNested).run();
}

} // namespace morvanel
