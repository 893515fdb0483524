#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace morvanel {

/// Cuts the bytes of the host's report channel into lines, whatever pieces they arrive in. Bytes after the last
/// line feed wait for the next piece; a carriage return before the line feed stays part of the line. A run of more
/// than `maxLineBytes` without a line feed is not a line of the protocol (the host writes at most 4 KiB): it is
/// dropped whole, up to its line feed, so a flood never makes the buffer grow past that bound.
class ProbeLineBuffer {
public:
    static constexpr size_t maxLineBytes = 64 * 1024;

    /// Adds `bytes`; calls `line` with each line completed by them (valid UTF-8, invalid sequences replaced by
    /// U+FFFD, without its line feed), in order.
    void append(std::string_view bytes, const std::function<void(std::string_view)>& line);

    /// The bytes of the unfinished line (empty while an overlong one is being dropped).
    const std::string& pending() const { return pending_; }

private:
    std::string pending_;
    bool discarding_ = false;
};

} // namespace morvanel
