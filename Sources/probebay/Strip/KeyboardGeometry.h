#pragma once

#include <optional>

namespace morvanel::probebay {

/// A rectangle with its origin at the bottom-left corner of the keyboard, y growing upward.
struct KeyRect {
    double x = 0, y = 0, width = 0, height = 0;

    /// Half-open on both axes: the left and bottom edges belong to the rectangle, the right and top do not.
    bool contains(double px, double py) const;
    /// The same rectangle for a view whose y grows downward (a Qt widget of height `viewHeight`).
    KeyRect flipped(double viewHeight) const;
    bool operator==(const KeyRect&) const = default;
};

/// The key layout of the strip's two-octave keyboard (notes 48 to 71): 14 white keys side by side, each
/// drawn one point narrower than its slot, and 10 black keys centred on the line between two white keys over
/// the upper 60 % of the height. Coordinates have y growing upward from the bottom edge; a view with y
/// growing downward passes `height - y`.
struct KeyboardGeometry {
    static constexpr int whiteKeyCount = 14;
    static constexpr int blackKeyCount = 10;
    static constexpr int lowestNote = 48;

    double width = 0;
    double height = 0;

    double keyWidth() const { return width / whiteKeyCount; }

    /// Step of a white key within its octave (C D E F G A B): 0, 2, 4, 5, 7, 9, 11 for positions 0 to 6.
    static int whiteNote(int position);
    /// The note of white key `i` (0 to 13).
    static int whiteKeyNote(int i);
    /// Whether a black key follows white key `i`: 0 to 12 except positions 2 and 6 within the octave.
    static bool hasBlackAfter(int i);
    /// The note of the black key after white key `i` (only meaningful when `hasBlackAfter(i)`).
    static int blackKeyNote(int i);

    KeyRect whiteRect(int i) const;
    /// The black key after white key `i`; none where there is no black key.
    std::optional<KeyRect> blackRectAfter(int i) const;

    /// The note under a point: the black keys first, in order of i, then the white key whose slot holds x
    /// (x / key width cut toward zero); -1 outside the 14 slots.
    int noteAt(double x, double y) const;
    /// The same for a point of a view whose y grows downward from the top edge (a Qt widget). The keys are
    /// flipped rather than the point, so that the edges a key owns are the ones its drawn pixels cover: the top
    /// row of the view is on the black keys, the first row under them is not.
    int noteAtFromTop(double x, double yFromTop) const;

private:
    int noteAt(double x, double y, bool fromTop) const;
};

} // namespace morvanel::probebay
