#include "MorvanelCore/Support/Format.h"

#include "MorvanelCore/Support/Localization.h"

#include <array>
#include <fmt/format.h>

namespace morvanel {

std::string Format::bytes(int64_t count) {
    if (count == 0) return tr("Zero KB");
    const bool negative = count < 0;
    // The magnitude as unsigned, so the smallest 64-bit value has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    const std::string sign = negative ? "-" : "";
    if (magnitude == 1) return sign + tr("1 byte");
    if (magnitude < 1000) return sign + tr("%lld bytes", static_cast<long long>(magnitude));

    struct Unit {
        const char* name;
        int decimals;
    };
    // Precision grows with the unit, as the platform's adaptive file sizes do.
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    uint64_t divisor = 1000; // up to 10^18, within 64 bits
    for (size_t u = 0; u < units.size(); ++u, divisor *= 1000) {
        uint64_t scale = 1;
        for (int d = 0; d < units[u].decimals; ++d) scale *= 10;
        // Rounded half up in steps of 10^-decimals of the unit (a step is a power of ten, at least 10).
        const uint64_t step = divisor / scale;
        const uint64_t scaled = magnitude / step + (magnitude % step >= step / 2 ? 1 : 0);
        // A value that rounds up to a thousand is written in the next unit.
        if (scaled >= 1000 * scale && u + 1 < units.size()) continue;
        const uint64_t whole = scaled / scale;
        uint64_t fraction = scaled % scale;
        int digits = units[u].decimals;
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        std::string number = fmt::format("{}", whole);
        if (digits > 0) number += fmt::format(".{:0{}}", fraction, digits);
        return fmt::format("{}{} {}", sign, number, units[u].name);
    }
    return {};
}

} // namespace morvanel
