#include "MorvanelCore/Catalogue/ReceiptIndex.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/ConcurrentMap.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/PathKey.h"

#include <algorithm>
#include <memory>

namespace morvanel {
namespace {

constexpr std::string_view kPlistExtension = ".plist";
constexpr std::string_view kApplePrefix = "com.apple.";

/// Whether a relative path read from a receipt could leave the folder it is joined to, or break the one-path-per-
/// line form the rest of the system relies on: a ".." component, a NUL or a line break.
bool escapesBase(std::string_view relative) {
    if (relative.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return true;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

/// Whether a relative path names the folder it is joined to itself ("", "/", ".", "./."): such a line would make
/// the install base, a shared folder, look like something the package owns.
bool namesBaseItself(std::string_view relative) {
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view component = relative.substr(start, end - start);
        if (!component.empty() && component != ".") return false;
        start = end + 1;
    }
    return true;
}

std::string trimSlashes(std::string_view text) {
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

/// The name without its last extension ("a.b.plist" -> "a.b"); a leading dot does not start an extension.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

} // namespace

ReceiptIndex::ReceiptIndex(std::vector<Receipt> receipts) : receipts_(std::move(receipts)) {
    size_t total = 0;
    for (const Receipt& receipt : receipts_) total += receipt.paths.size();
    owners_.reserve(total);
    for (size_t i = 0; i < receipts_.size(); ++i)
        for (const std::string& path : receipts_[i].paths) owners_[PathKey::make(path)].push_back(static_cast<int>(i));
}

const ReceiptIndex& ReceiptIndex::empty() {
    static const ReceiptIndex shared;
    return shared;
}

std::vector<const Receipt*> ReceiptIndex::owners(std::string_view path) const {
    std::vector<const Receipt*> out;
    if (owners_.empty()) return out;
    const auto it = owners_.find(PathKey::make(path));
    if (it == owners_.end()) return out;
    out.reserve(it->second.size());
    for (int index : it->second) out.push_back(&receipts_[static_cast<size_t>(index)]);
    return out;
}

ReceiptIndex ReceiptIndex::load(const PathContext& context, const BomLister& lister, unsigned processors) {
    const std::string directory = context.receiptsDirectory();
    std::vector<std::string> names;
    for (std::string& name : FileProbe::listing(directory)) {
        const std::string_view view = name;
        if (view.size() >= kPlistExtension.size() && view.ends_with(kPlistExtension) && !view.starts_with(kApplePrefix))
            names.push_back(std::move(name));
    }
    // By file name, not in the folder's own order: the first receipt listing a path gives an unversioned plug-in
    // its version, so the index order must not change with the file system or the order of installation.
    std::sort(names.begin(), names.end());
    auto read = ConcurrentMap::run(
        names, nullptr,
        [&](const std::string& name) { return readReceipt(name, directory, context.systemRoot, lister); }, processors);
    std::vector<Receipt> receipts;
    receipts.reserve(read.size());
    for (auto& receipt : read)
        if (receipt) receipts.push_back(std::move(*receipt));
    return ReceiptIndex(std::move(receipts));
}

std::optional<Receipt> ReceiptIndex::readReceipt(const std::string& plistName, const std::string& directory,
                                                 const std::string& systemRoot, const BomLister& lister) {
    const std::string plistPath = directory + "/" + plistName;
    const auto bytes = FileBytes::whole(plistPath, kMaxPlistBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto root = InfoPlist::parse(*bytes);
    if (!root || !root->isDictionary()) return std::nullopt;

    Receipt receipt;
    auto id = root->stringValue("PackageIdentifier");
    if (!id) return std::nullopt;
    receipt.id = std::move(*id);
    receipt.version = root->stringValue("PackageVersion");
    if (const PlistValue* date = root->value("InstallDate"); date && date->type == PlistValue::Type::date)
        receipt.installDate = Dates::fromSeconds(date->real);

    // A prefix that could lead outside the system root is ignored: the package is taken as installed at the root.
    std::string prefix = trimSlashes(root->stringValue("InstallPrefixPath").value_or(""));
    if (escapesBase(prefix)) prefix.clear();
    const std::string base = prefix.empty() ? systemRoot : systemRoot + "/" + prefix;

    const std::string bomPath = directory + "/" + withoutExtension(plistName) + ".bom";
    if (lister) {
        for (const std::string& line : lister(bomPath)) {
            if (!line.starts_with("./")) continue;
            const std::string_view relative = std::string_view(line).substr(2);
            if (escapesBase(relative) || namesBaseItself(relative)) continue;
            receipt.paths.push_back(base + "/" + std::string(relative));
        }
    }
    return receipt;
}

} // namespace morvanel
