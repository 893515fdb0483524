#include "Audio/Decibels.h"

#include <cmath>
#include <cstdio>

namespace morvanel::probebay {

std::string decibels(float peak) {
    const float db = 20.0f * std::log10(peak);
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(db));
    return text;
}

} // namespace morvanel::probebay
