// Filters, search, counts and rows of the library store: all computed from the products and the filter fields
// on each read.

#include "Morvanel/Model/Library/LibraryStore.h"

#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/Unicode.h"

#include <QString>

#include <algorithm>
#include <optional>

namespace morvanel {
namespace {

/// The comparison form of searched text: composed, lower case.
std::string folded(std::string_view text) {
    // Both the index text and the search tokens pass through here, so a change to the folding
    // reaches both sides of the comparison; folding only one side would make matches fail.
    return Unicode::lowercased(Unicode::nfc(text));
}

/// The search text cut at every white-space character (any of Unicode's), without empty pieces, each folded.
std::vector<std::string> searchTokens(const std::string& search) {
    std::vector<std::string> tokens;
    std::u32string token;
    // Runs of white space, and white space at either end, reach this with an empty token and add
    // nothing: "  Foo  Bar " gives "foo" and "bar", and a blank search gives no tokens, which
    // matches every product.
    const auto flush = [&] {
        if (token.empty()) return;
        tokens.push_back(folded(QString::fromUcs4(token.data(), static_cast<qsizetype>(token.size())).toStdString()));
        token.clear();
    };
    // Walks whole code points, not UTF-8 bytes, so a multi-byte space is recognised as one
    // character and no letter is cut in half.
    for (const char32_t scalar : QString::fromStdString(search).toStdU32String()) {
        if (Characters::isWhitespaceOrNewline(scalar)) {
            flush();
        } else {
            token.push_back(scalar);
        }
    }
    // The last word has no white space after it, so it is stored here.
    flush();
    return tokens;
}

bool sharesKind(const std::set<PluginKind>& a, const std::set<PluginKind>& b) {
    return std::any_of(a.begin(), a.end(), [&](PluginKind k) { return b.count(k) > 0; });
}

} // namespace

// Folded text per product, at the same position as the product in the list, rebuilt only when the
// list is a different object. The index holds on to the list it was built from, so a new list
// cannot take over the old address and pass for it. This relies on lists being replaced, not
// edited in place.
const LibraryStore::SearchIndex& LibraryStore::searchIndex() const {
    if (searchIndex_.source == products_) return searchIndex_;
    searchIndex_.source = products_;
    searchIndex_.texts.clear();
    searchIndex_.texts.reserve(products_->size());
    for (const PluginProduct& product : *products_) {
        // Fields are joined by a line feed, which no token holds, so no token matches across two fields.
        std::string text = product.name + "\n" + product.vendor;
        for (const PluginInstance& instance : product.instances) {
            text += "\n" + instance.path;
            if (instance.bundleID) text += "\n" + *instance.bundleID;
        }
        searchIndex_.texts.push_back(folded(text));
    }
    return searchIndex_;
}

// The choices within one filter are alternatives, while the filters themselves must all hold; an
// empty filter lets everything through. One file has to pass all three: a product with the right
// format in one file and the right scope in another gives no row.
bool LibraryStore::matches(const PluginInstance& instance) const {
    if (!formats_.empty() && !formats_.count(instance.format)) return false;
    if (!architectures_.empty() && !architectures_.count(instance.archClass)) return false;
    if (!scopes_.empty() && !scopes_.count(instance.scope)) return false;
    return true;
}

// Builds the row of the product at position `p`, or nothing when a filter or the search hides it.
// The tokens come in ready-made, so the caller cuts the search text once per read and not once per
// product.
std::optional<PluginRow> LibraryStore::rowFor(size_t p, const std::vector<std::string>& tokens) const {
    const PluginProduct& product = (*products_)[p];
    if (!vendors_.empty() && !vendors_.count(product.vendor)) return std::nullopt;
    if (!kinds_.empty() && !sharesKind(product.kinds(), kinds_)) return std::nullopt;
    // Every token must occur, but each may be found in a different field: one in the name, another
    // in a file path. The index is not touched when there is no search.
    if (!tokens.empty()) {
        const std::string& text = searchIndex().texts[p];
        if (!std::all_of(tokens.begin(), tokens.end(),
                         [&](const std::string& t) { return text.find(t) != std::string::npos; }))
            return std::nullopt;
    }
    // These two look at the whole product, including files that the file filters leave out of the
    // row.
    if (onlyVersionMismatch_ && !product.hasVersionMismatch()) return std::nullopt;
    if (onlyDuplicates_ && !product.hasDuplicateFormat()) return std::nullopt;
    PluginRow row;
    for (const PluginInstance& instance : product.instances)
        if (matches(instance)) row.instances.push_back(&instance);
    if (row.instances.empty()) return std::nullopt;
    // Only the files left in the row count here: a product whose sole issue lies in a file of a
    // filtered-out format is hidden. That is why this test comes after the row's files are
    // gathered.
    if (onlyProblems_ && std::none_of(row.instances.begin(), row.instances.end(),
                                      [](const PluginInstance* i) { return !i->issues.empty(); }))
        return std::nullopt;
    // The row shares the product list, so it stays valid after the store moves on to a new one.
    row.product = std::shared_ptr<const PluginProduct>(products_, &product);
    return row;
}

std::vector<PluginRow> LibraryStore::rows() const {
    const std::vector<std::string> tokens = searchTokens(search_);
    std::vector<PluginRow> out;
    out.reserve(products_->size());
    for (size_t p = 0; p < products_->size(); ++p)
        if (std::optional<PluginRow> row = rowFor(p, tokens)) out.push_back(std::move(*row));
    return sorted(std::move(out));
}

std::vector<PluginRow> LibraryStore::sorted(std::vector<PluginRow> rows) const {
    // Each row's sort values are worked out once (texts as collation keys, names and vendors once per product
    // list), then compared: the same order as comparing the rows column by column, in a fraction of the time.
    using Column = SortComparator::Column;
    struct Keys {
        std::string name, vendor, version;
        int formatCount = 0, arch = 0;
        int64_t size = 0;
        RowDate modified;
    };
    const auto uses = [this](Column c) {
        return std::any_of(sortOrder_.begin(), sortOrder_.end(),
                           [c](const SortComparator& s) { return s.column == c; });
    };
    const bool byName = uses(Column::name), byVendor = uses(Column::vendor);
    // Name and vendor keys are built together even if only one is sorted by, because they share
    // one source mark: switching from name to vendor later finds both ready.
    if ((byName || byVendor) && sortKeys_.source != products_) {
        sortKeys_.source = products_;
        sortKeys_.names.clear();
        sortKeys_.vendors.clear();
        for (const PluginProduct& product : *products_) {
            sortKeys_.names.push_back(Unicode::localizedSortKey(product.name));
            sortKeys_.vendors.push_back(Unicode::localizedSortKey(product.vendor));
        }
    }
    std::vector<Keys> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const PluginRow& row = rows[i];
        Keys& k = keys[i];
        // The row's product points into the current list, so the distance from its start is the
        // product's position, which is also its position in the cached keys. Rows made from an
        // earlier list must not be passed in.
        const size_t p = static_cast<size_t>(row.product.get() - products_->data());
        if (byName) k.name = sortKeys_.names[p];
        if (byVendor) k.vendor = sortKeys_.vendors[p];
        if (uses(Column::versionText)) k.version = Unicode::localizedSortKey(row.versionText());
        if (uses(Column::formatCount)) k.formatCount = row.formatCount();
        if (uses(Column::arch)) k.arch = sortPosition(row.arch());
        if (uses(Column::size)) k.size = row.size();
        if (uses(Column::modified)) k.modified = row.modified();
    }
    const auto compare = [](const Keys& a, const Keys& b, Column column) -> int {
        const auto threeWay = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (column) {
        case Column::name: return a.name.compare(b.name);
        case Column::vendor: return a.vendor.compare(b.vendor);
        case Column::formatCount: return threeWay(a.formatCount, b.formatCount);
        case Column::versionText: return a.version.compare(b.version);
        case Column::arch: return threeWay(a.arch, b.arch);
        case Column::size: return threeWay(a.size, b.size);
        case Column::modified: return threeWay(a.modified, b.modified);
        }
        return 0;
    };
    // Positions are sorted instead of rows, so `keys` stays aligned with `rows` during the sort
    // and each row is moved just once afterwards.
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Rows that tie on every column keep the product list's order, in descending sorts too, since
    // a tie returns false both ways. Sizes 5, 9, 5 sorted descending give positions 1, 0, 2. With
    // no sort columns the list order stands.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (const SortComparator& comparator : sortOrder_) {
            const int c = compare(keys[a], keys[b], comparator.column);
            if (c != 0) return comparator.ascending ? c < 0 : c > 0;
        }
        return false;
    });
    std::vector<PluginRow> out;
    out.reserve(rows.size());
    for (const size_t i : order) out.push_back(std::move(rows[i]));
    return out;
}

// Counts products, not files: two files of this format in one product add one. The filters, the
// search and the selection play no part in this or the other counts.
int LibraryStore::count(PluginFormat format) const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(), [&](const PluginProduct& p) {
        return std::any_of(p.instances.begin(), p.instances.end(),
                           [&](const PluginInstance& i) { return i.format == format; });
    }));
}

// A product with several kinds is counted under each of them, so the counts of the kinds can add
// up to more than the number of products.
int LibraryStore::count(PluginKind kind) const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(),
                                          [&](const PluginProduct& p) { return p.kinds().count(kind) > 0; }));
}

int LibraryStore::count(ArchClass arch) const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(), [&](const PluginProduct& p) {
        return std::any_of(p.instances.begin(), p.instances.end(),
                           [&](const PluginInstance& i) { return i.archClass == arch; });
    }));
}

int LibraryStore::count(InstallScope scope) const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(), [&](const PluginProduct& p) {
        return std::any_of(p.instances.begin(), p.instances.end(),
                           [&](const PluginInstance& i) { return i.scope == scope; });
    }));
}

// Asks whole products, so with a file filter on it can differ from the number of rows that the
// problem filter shows.
int LibraryStore::problemCount() const {
    return static_cast<int>(
        std::count_if(products_->begin(), products_->end(), [](const PluginProduct& p) { return p.hasIssues(); }));
}

int LibraryStore::mismatchCount() const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(),
                                          [](const PluginProduct& p) { return p.hasVersionMismatch(); }));
}

int LibraryStore::duplicateCount() const {
    return static_cast<int>(std::count_if(products_->begin(), products_->end(),
                                          [](const PluginProduct& p) { return p.hasDuplicateFormat(); }));
}

// The search text is not counted as a filter, so a search alone leaves this false.
bool LibraryStore::hasActiveFilters() const {
    return !formats_.empty() || !kinds_.empty() || !architectures_.empty() || !scopes_.empty() || !vendors_.empty() ||
           onlyProblems_ || onlyVersionMismatch_ || onlyDuplicates_;
}

// Vendors that differ only in case or spelling get separate entries, matching the exact comparison
// that the vendor filter makes. The map hands them over in byte order, and the stable sort keeps
// that order for names that compare as equal.
std::vector<LibraryStore::VendorCount> LibraryStore::vendorCounts() const {
    std::map<std::string, int> byVendor; // exact vendor text
    for (const PluginProduct& product : *products_) ++byVendor[product.vendor];
    std::vector<VendorCount> out;
    out.reserve(byVendor.size());
    for (auto& [name, count] : byVendor) out.push_back({name, count});
    std::stable_sort(out.begin(), out.end(), [](const VendorCount& a, const VendorCount& b) {
        return Unicode::localizedStandardCompare(a.name, b.name) < 0;
    });
    return out;
}

// Copies, in the order of the product list and not in the table's sort order.
std::vector<PluginProduct> LibraryStore::selectedProducts() const {
    std::vector<PluginProduct> out;
    for (const size_t p : shownSelection()) out.push_back((*products_)[p]);
    return out;
}

size_t LibraryStore::selectedCount() const {
    return shownSelection().size();
}

// Positions of the selected products that currently have a row. A selected product hidden by a
// filter or the search is left out but stays in the selection, so it counts again once shown; an
// id no longer in the list is simply not found. The positions hold only for the current product
// list.
std::vector<size_t> LibraryStore::shownSelection() const {
    std::vector<size_t> out;
    if (selection_.empty()) return out;
    const std::vector<std::string> tokens = searchTokens(search_);
    // The id is looked up first, so rows are worked out for selected products only.
    for (size_t p = 0; p < products_->size(); ++p)
        if (selection_.count((*products_)[p].id) && rowFor(p, tokens)) out.push_back(p);
    return out;
}

} // namespace morvanel
