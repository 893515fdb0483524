#include "MorvanelCore/Support/Date.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace morvanel {
namespace {
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;
} // namespace

std::string Dates::iso8601(Date date) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

void Dates::appendISO8601(std::string& out, Date date) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<Date> Dates::parseISO8601(const std::string& text) {
    // Fixed shape: 4-2-2T2:2:2, optional .fraction, then Z.
    if (text.size() < 20) return std::nullopt;
    auto digits = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d) ||
        text[10] != 'T' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' ||
        !digits(17, 2, s))
        return std::nullopt;
    size_t pos = 19;
    long long nanos = 0;
    if (text[pos] == '.') {
        ++pos;
        long long scale = 100000000;
        const size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    // A Date counts nanoseconds in 64 bits: years outside about 1678-2262 cannot be represented.
    if (y < kFirstYear || y > kLastYear) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days{ymd};
    return Date{std::chrono::duration_cast<Date::duration>(days.time_since_epoch() + std::chrono::hours{h} +
                                                           std::chrono::minutes{mi} + std::chrono::seconds{s} +
                                                           std::chrono::nanoseconds{nanos})};
}

Date Dates::modified(const struct stat& st) {
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::seconds{st.st_mtim.tv_sec} +
                                                           std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

double Dates::secondsBetween(Date a, Date b) {
    return std::chrono::duration<double>(b - a).count();
}

Date Dates::fromSeconds(double secondsSince1970) {
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(secondsSince1970))};
}

} // namespace morvanel
