#pragma once

#include <string>

namespace morvanel::probebay {

/// A peak in decibels as the "SOUND" line carries it: "%.0f" of 20 × log10(peak) computed in single precision
/// ("-6" for 0.5, "inf" for an infinite peak), at most 15 characters.
std::string decibels(float peak);

} // namespace morvanel::probebay
