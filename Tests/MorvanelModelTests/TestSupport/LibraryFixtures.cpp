/*
 * Makes plug-in files and products in memory and runs a LibraryStore over them. TestLibrary starts
 * from the live dependencies, puts its own paths, scanner and inert hooks in their place, lets the
 * test adjust the result and only then makes the store. Products get in through a scan, with
 * giving() as the scanner, or directly through load().
 */
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Support/NameKey.h"

#include <QTest>

namespace morvanel::test {

PluginInstance file(const std::string& path, PluginFormat format, ArchClass arch, InstallScope scope) {
    PluginInstance i;
    i.path = path;
    i.format = format;
    i.scope = scope;
    // Cuts after the last slash, then at the last dot: "/a/My.Synth.vst3" gives "My.Synth". A name
    // without a dot stays whole.
    const auto slash = path.find_last_of('/');
    const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
    i.fileName = last.substr(0, last.find_last_of('.'));
    i.archClass = arch;
    i.sizeBytes = 1000;
    return i;
}

PluginProduct product(const std::string& name, const std::string& vendor, std::vector<PluginInstance> files) {
    PluginProduct p;
    p.name = name;
    p.vendor = vendor;
    // Has to read the first path before files is moved from below. Without files the identifier
    // ends in a slash.
    p.id = NameKey::make(vendor) + "/" + NameKey::make(name) + "/" + (files.empty() ? "" : files.front().path);
    p.instances = std::move(files);
    return p;
}

TestLibrary::TestLibrary(LibraryDependencies::Scanner scanner) : TestLibrary(std::move(scanner), {}) {}

TestLibrary::TestLibrary(LibraryDependencies::Scanner scanner,
                         const std::function<void(LibraryDependencies&)>& adjust) {
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((home_ / "root").string(), (home_ / "home").string());
    dependencies.scanner = scanner ? std::move(scanner) : giving({});
    dependencies.activity = [](const std::string&) { return std::shared_ptr<void>(); };
    dependencies.runningHosts = [] { return std::vector<std::string>{}; }; // no DAW unless a test starts one
    // No audio device and no MIDI source: only the audio tests talk to the machine's audio libraries.
    dependencies.audioHardware = {[] { return std::vector<AudioOutputDevice>{}; },
                                  [] { return std::vector<MidiSource>{}; },
                                  [] { return std::optional<std::string>(); }};
    // Comes after the defaults, so a test can override them, and before the store takes the
    // dependencies over.
    if (adjust) adjust(dependencies);
    store_ = std::make_unique<LibraryStore>(std::move(dependencies));
}

bool TestLibrary::scanAndWait() {
    bool done = false;
    store_->scan([&done] { done = true; });
    // Processes events while it waits, so a completion queued on this thread can run.
    return QTest::qWaitFor([&done] { return done; }, patienceMs);
}

LibraryDependencies::Scanner TestLibrary::giving(std::vector<PluginProduct> products) {
    // Holds its own copy of the products, so repeated scans give the same list.
    return [products](const PathContext&, const PluginScanner::Progress&) {
        ScanResult result;
        result.products = products;
        return result;
    };
}

void TestLibrary::load(std::vector<PluginProduct> products) {
    store_->setProducts(std::move(products));
}

std::vector<std::string> ids(const std::vector<PluginRow>& rows) {
    std::vector<std::string> out;
    for (const PluginRow& row : rows) out.push_back(row.id());
    return out;
}

std::vector<std::string> names(const std::vector<PluginRow>& rows) {
    std::vector<std::string> out;
    for (const PluginRow& row : rows) out.push_back(row.name());
    return out;
}

} // namespace morvanel::test
