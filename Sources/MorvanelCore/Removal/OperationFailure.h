#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace morvanel {

/// One item that a removal or a restore could not handle, with one sentence for the user.
struct OperationFailure {
    std::string path;    ///< the item as the caller gave it; the localised word "History" for the history file
    std::string message; ///< localised

    bool operator==(const OperationFailure&) const = default;
};

/// For test output.
inline void PrintTo(const OperationFailure& failure, std::ostream* out) {
    *out << failure.path << ": " << failure.message;
}

} // namespace morvanel

template <>
struct std::hash<morvanel::OperationFailure> {
    size_t operator()(const morvanel::OperationFailure& failure) const noexcept {
        const size_t a = std::hash<std::string>()(failure.path);
        return a ^ (std::hash<std::string>()(failure.message) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
