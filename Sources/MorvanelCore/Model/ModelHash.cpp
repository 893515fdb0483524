// Hashes of the model's records, each over the fields its equality compares, in their order, so that equal values
// hash equal and a change of any one field moves the hash.

#include "MorvanelCore/Model/PluginProduct.h"

#include <functional>

namespace {

class Mixer {
public:
    void add(size_t value) { hash_ ^= value + 0x9e3779b97f4a7c15ULL + (hash_ << 6) + (hash_ >> 2); }
    void add(const std::string& text) { add(std::hash<std::string>{}(text)); }
    /// An absent value mixes a mark of its own, so that absent and empty differ.
    void add(const std::optional<std::string>& text) {
        add(size_t(text.has_value()));
        if (text) add(*text);
    }
    void add(const std::optional<morvanel::Date>& date) {
        add(size_t(date.has_value()));
        if (date) add(static_cast<size_t>(date->time_since_epoch().count()));
    }
    /// An enumeration's case, by its number.
    template <typename E>
    void addCase(E value) {
        add(static_cast<size_t>(value));
    }
    /// A list or set: its length, then every member, so that members never run into the next field.
    template <typename Range, typename Each>
    void addAll(const Range& range, Each each) {
        add(static_cast<size_t>(range.size()));
        for (const auto& member : range) each(member);
    }
    size_t value() const { return hash_; }

private:
    size_t hash_ = 0;
};

} // namespace

size_t std::hash<morvanel::VendorEvidence>::operator()(const morvanel::VendorEvidence& e) const noexcept {
    Mixer m;
    for (const auto* field : {&e.declared, &e.folder, &e.certificate, &e.copyright, &e.domain}) m.add(*field);
    return m.value();
}

size_t std::hash<morvanel::PluginInstance>::operator()(const morvanel::PluginInstance& i) const noexcept {
    Mixer m;
    m.add(i.path);
    m.addCase(i.format);
    m.addCase(i.scope);
    m.add(i.fileName);
    m.add(i.declaredName);
    m.add(i.bundleID);
    m.add(i.version);
    m.addCase(i.versionSource);
    m.add(i.buildVersion);
    m.addAll(i.architectures, [&m](morvanel::CPUArch arch) { m.addCase(arch); });
    m.addCase(i.archClass);
    m.addCase(i.signature);
    m.add(i.teamID);
    m.add(std::hash<morvanel::VendorEvidence>{}(i.vendorEvidence));
    m.add(static_cast<size_t>(i.sizeBytes));
    m.add(i.modified);
    m.add(i.symlinkTarget);
    m.addAll(i.issues, [&m](morvanel::PluginIssue issue) { m.addCase(issue); });
    m.addAll(i.kinds, [&m](morvanel::PluginKind kind) { m.addCase(kind); });
    m.add(size_t(i.loadableHere));
    return m.value();
}

size_t std::hash<morvanel::PluginProduct>::operator()(const morvanel::PluginProduct& p) const noexcept {
    Mixer m;
    m.add(p.id);
    m.add(p.name);
    m.add(p.vendor);
    m.addAll(p.instances, [&m](const morvanel::PluginInstance& instance) {
        m.add(std::hash<morvanel::PluginInstance>{}(instance));
    });
    return m.value();
}
