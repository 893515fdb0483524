#include "Strip/KeyboardGeometry.h"

#include <cmath>

namespace morvanel::probebay {

bool KeyRect::contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
}

KeyRect KeyRect::flipped(double viewHeight) const {
    return {x, viewHeight - y - height, width, height};
}

int KeyboardGeometry::whiteNote(int position) {
    static constexpr int steps[7] = {0, 2, 4, 5, 7, 9, 11};
    return position >= 0 && position < 7 ? steps[position] : 0;
}

int KeyboardGeometry::whiteKeyNote(int i) {
    return i < 7 ? lowestNote + whiteNote(i) : lowestNote + 12 + whiteNote(i - 7);
}

bool KeyboardGeometry::hasBlackAfter(int i) {
    if (i < 0 || i > 12) return false;
    const int position = i % 7;
    return position != 2 && position != 6;
}

int KeyboardGeometry::blackKeyNote(int i) {
    return i < 7 ? lowestNote + 1 + whiteNote(i) : lowestNote + 13 + whiteNote(i - 7);
}

KeyRect KeyboardGeometry::whiteRect(int i) const {
    const double kw = keyWidth();
    return {kw * i, 0, kw - 1, height};
}

std::optional<KeyRect> KeyboardGeometry::blackRectAfter(int i) const {
    if (!hasBlackAfter(i)) return std::nullopt;
    const double kw = keyWidth();
    return KeyRect{kw * (i + 1) - 0.3 * kw, 0.4 * height, 0.6 * kw, 0.6 * height};
}

int KeyboardGeometry::noteAt(double x, double y) const {
    return noteAt(x, y, false);
}

int KeyboardGeometry::noteAtFromTop(double x, double yFromTop) const {
    return noteAt(x, yFromTop, true);
}

int KeyboardGeometry::noteAt(double x, double y, bool fromTop) const {
    for (int i = 0; i < whiteKeyCount - 1; ++i) {
        const auto black = blackRectAfter(i);
        if (black && (fromTop ? black->flipped(height) : *black).contains(x, y)) return blackKeyNote(i);
    }
    const double kw = keyWidth();
    if (!(kw > 0) || !std::isfinite(x)) return -1;
    const double slot = std::trunc(x / kw); // cut toward zero, checked in floating point before converting
    if (slot < 0 || slot >= whiteKeyCount) return -1;
    return whiteKeyNote(static_cast<int>(slot));
}

} // namespace morvanel::probebay
