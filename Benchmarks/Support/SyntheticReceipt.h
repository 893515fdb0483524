#pragma once

// The installer receipt the benchmarks' synthetic libraries give every eight plug-ins: a small XML property list
// and a bill of materials listing `paths` (relative to the root).

#include "TestSupport/BomWriter.h"
#include "TestSupport/TestSupport.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvanel::bench {

/// Writes receipt number `r` into `folder` (the receipts folder) and gives its package identifier.
inline std::string writeSyntheticReceipt(const std::filesystem::path& folder, int r,
                                         const std::vector<std::string>& paths) {
    const std::string id = fmt::format("com.vendor{}.pkg.product{}", r / 2, r);
    test::writeFile(folder / (id + ".plist"),
                    fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                "<dict>\n\t<key>PackageIdentifier</key>\n\t<string>{}</string>\n"
                                "\t<key>PackageVersion</key>\n\t<string>{}.0.{}</string>\n"
                                "\t<key>InstallDate</key>\n\t<date>2024-03-01T10:00:00Z</date>\n"
                                "\t<key>InstallPrefixPath</key>\n\t<string>/</string>\n"
                                "</dict>\n</plist>\n",
                                id, 1 + r % 3, r));
    test::BomWriter::writeFile(folder / (id + ".bom"), paths);
    return id;
}

} // namespace morvanel::bench
