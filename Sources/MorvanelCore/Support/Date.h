#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace morvanel {

/// A point in time with the file system's resolution (nanoseconds on Linux).
using Date = std::chrono::system_clock::time_point;

struct Dates {
    /// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds (the fraction is dropped, as the stores write it).
    static std::string iso8601(Date date);
    /// The same text appended to `out`, without making a string of its own.
    static void appendISO8601(std::string& out, Date date);
    /// Parses "YYYY-MM-DDTHH:MM:SSZ" (an optional fraction of a second is accepted); nullopt when malformed.
    static std::optional<Date> parseISO8601(const std::string& text);
    /// The modification date of a stat result, with its nanoseconds.
    static Date modified(const struct stat& st);
    /// Seconds between two dates, as a double (positive when b is later than a).
    static double secondsBetween(Date a, Date b);
    static Date fromSeconds(double secondsSince1970);
};

} // namespace morvanel
