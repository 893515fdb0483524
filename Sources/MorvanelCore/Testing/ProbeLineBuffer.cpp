/*
 * Gathers bytes in `pending_` across calls until a line feed completes the line, then passes it on
 * and starts afresh.
 */
#include "MorvanelCore/Testing/ProbeLineBuffer.h"

#include "MorvanelCore/Support/Unicode.h"

namespace morvanel {

void ProbeLineBuffer::append(std::string_view bytes, const std::function<void(std::string_view)>& line) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!discarding_) {
            // Exactly 65536 bytes still make a line; one more drops it. `discarding_` outlasts the
            // call, so later pieces are skipped too.
            if (pending_.size() + piece.size() > maxLineBytes) {
                discarding_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        if (!discarding_) line(Unicode::lossyUTF8(pending_));
        pending_.clear();
        discarding_ = false;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace morvanel
