/*
 * Adds up the files and bytes of the rows it is given, then builds the line from left to right,
 * appending the total and selection parts only when they apply.
 */
#include "Morvanel/Model/Library/StatusSummary.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Support/Format.h"

#include <limits>

namespace morvanel {

QString statusSummary(const std::vector<PluginRow>& rows, std::size_t productCount, std::size_t selectedCount) {
    long long files = 0;
    int64_t bytes = 0;
    for (const PluginRow& row : rows) {
        files += static_cast<long long>(row.instances.size());
        // A sum past the 64-bit range is held at the maximum: the builtin stores the wrapped
        // value, which could be negative, and the assignment replaces it at once.
        for (const PluginInstance* file : row.instances)
            if (__builtin_add_overflow(bytes, file->sizeBytes, &bytes)) bytes = std::numeric_limits<int64_t>::max();
    }
    const QString separator = QStringLiteral(" \u00b7 ");
    QString out = Count::plugins(static_cast<long long>(rows.size())) + separator + Count::files(files) + separator +
                  QString::fromStdString(Format::bytes(bytes));
    if (rows.size() != productCount) out += localized(" · of %lld total", {static_cast<long long>(productCount)});
    // One selected row has its own text without a number, and zero adds nothing.
    if (selectedCount == 1) {
        out += localized(" · 1 selected");
    } else if (selectedCount > 1) {
        out += localized(" · %lld selected", {static_cast<long long>(selectedCount)});
    }
    return out;
}

} // namespace morvanel
