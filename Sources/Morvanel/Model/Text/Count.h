#pragma once

#include <QString>

namespace morvanel {

/// Counts of plug-ins, files and items with the singular for exactly one and the plural for every other number.
struct Count {
    static QString plugins(long long n);
    static QString files(long long n);
    static QString items(long long n);
};

} // namespace morvanel
