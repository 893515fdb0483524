#pragma once

// Small libraries for the store's tests: products and files made in memory, and a store whose scanner hands
// them out.

#include "Morvanel/Model/Library/LibraryStore.h"

#include "TestSupport/TestSupport.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace morvanel::test {

/// One plug-in file with the fields the library's views read; the rest as the scanner leaves an unread file.
PluginInstance file(const std::string& path, PluginFormat format = PluginFormat::vst3,
                    ArchClass arch = ArchClass::universal, InstallScope scope = InstallScope::system);

/// A product of `files`, its identifier made as the grouping makes it (vendor, name, first file's path).
PluginProduct product(const std::string& name, const std::string& vendor, std::vector<PluginInstance> files);

/// A store over a fresh temporary root and home, whose scanner runs `scanner` (empty products by default).
class TestLibrary {
public:
    explicit TestLibrary(LibraryDependencies::Scanner scanner = {});
    /// The same, with the dependencies changed by `adjust` before the store is made.
    TestLibrary(LibraryDependencies::Scanner scanner, const std::function<void(LibraryDependencies&)>& adjust);

    LibraryStore& store() { return *store_; }
    const TempDir& home() const { return home_; }
    const PathContext& context() const { return store_->dependencies().context; }

    /// Starts a scan and waits until its completion ran; false when it did not within a few seconds.
    bool scanAndWait();
    /// A scanner that gives `products` (and no receipts).
    static LibraryDependencies::Scanner giving(std::vector<PluginProduct> products);
    /// Sets the products at once, as a finished scan would.
    void load(std::vector<PluginProduct> products);

private:
    TempDir home_;
    std::unique_ptr<LibraryStore> store_;
};

/// The identifiers of rows, in order.
std::vector<std::string> ids(const std::vector<PluginRow>& rows);
/// The names of rows, in order.
std::vector<std::string> names(const std::vector<PluginRow>& rows);

} // namespace morvanel::test
