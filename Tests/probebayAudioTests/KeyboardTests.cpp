#include "Strip/KeyboardGeometry.h"
#include "Strip/KeyboardPlayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvanel::probebay {
namespace {

// 14 white keys of 20 points, 50 points high: black keys cover y 20 to 50 (y grows upward).
const KeyboardGeometry keyboard{280, 50};

TEST(KeyboardGeometryTest, KeyRectangles) {
    EXPECT_DOUBLE_EQ(keyboard.keyWidth(), 20);
    EXPECT_EQ(keyboard.whiteRect(0), (KeyRect{0, 0, 19, 50}));
    EXPECT_EQ(keyboard.whiteRect(13), (KeyRect{260, 0, 19, 50}));
    EXPECT_EQ(keyboard.blackRectAfter(0), (KeyRect{14, 20, 12, 30}));
    EXPECT_EQ(keyboard.blackRectAfter(0)->flipped(50), (KeyRect{14, 0, 12, 30})); // top of a y-down view

    std::vector<int> blackNotes;
    for (int i = 0; i < KeyboardGeometry::whiteKeyCount; ++i)
        if (keyboard.blackRectAfter(i)) blackNotes.push_back(KeyboardGeometry::blackKeyNote(i));
    EXPECT_EQ(blackNotes, (std::vector<int>{49, 51, 54, 56, 58, 61, 63, 66, 68, 70}));
    std::vector<int> whiteNotes;
    for (int i = 0; i < KeyboardGeometry::whiteKeyCount; ++i) whiteNotes.push_back(KeyboardGeometry::whiteKeyNote(i));
    EXPECT_EQ(whiteNotes, (std::vector<int>{48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71}));
}

TEST(KeyboardGeometryTest, NoteAtKeyEdgesBlackKeysFirst) {
    struct Case {
        double x, y;
        int note;
    };
    const Case cases[] = {
        {19, 49, 49},     // left half of the boundary between white keys 0 and 1, at the top: the black key
        {14, 20, 49},     // the black key's bottom-left corner belongs to it
        {13.99, 30, 48},  // just left of it: white key 0
        {19, 19.99, 48},  // just below it: white key 0
        {26, 30, 50},     // its right edge belongs to white key 1
        {20, 10, 50},     // the white boundary belongs to the right key
        {59.99, 40, 52},  // E: no black key after it
        {60, 40, 53},     // F
        {139.99, 40, 59}, // B: no black key after it
        {140, 10, 60},    {160, 45, 61},  {265.99, 49.99, 70}, // the last black key (after A of the upper octave)
        {279.99, 40, 71}, {280, 10, -1},                       // past the last slot
        {-5, 10, 48},                                          // x / key width is cut toward zero: slot 0
        {-20, 10, -1},    {100, 500, 57},                      // white keys do not look at y
    };
    for (const auto& c : cases) EXPECT_EQ(keyboard.noteAt(c.x, c.y), c.note) << c.x << "," << c.y;
    EXPECT_EQ((KeyboardGeometry{0, 50}.noteAt(0, 10)), -1); // a keyboard without width plays nothing
    EXPECT_EQ(keyboard.noteAt(1e300, 10), -1);
}

TEST(KeyboardGeometryTest, NoteAtFromTopOwnsTheEdgesOfTheDrawnKeys) {
    // In a view whose y grows downward the black keys are drawn over rows 0 to 29 (of 50): a point on the top
    // row is on a black key, one on row 30 is on the white key under it.
    struct Case {
        double x, y;
        int note;
    };
    const Case cases[] = {
        {19, 0, 49},    {14, 0, 49}, {25.99, 0, 49},  {26, 0, 50},     {19, 29.99, 49}, {19, 30, 48},     {21, 30, 50},
        {13.99, 0, 48}, {60, 0, 53}, {265.99, 0, 70}, {279.99, 0, 71}, {280, 0, -1},    {100, 49.99, 57},
    };
    for (const auto& c : cases) EXPECT_EQ(keyboard.noteAtFromTop(c.x, c.y), c.note) << c.x << "," << c.y;
}

TEST(KeyboardPlayerTest, DraggingReleasesTheOldNoteFirst) {
    InstrumentSignals signals;
    KeyboardPlayer player;
    EXPECT_EQ(player.note(), -1);
    EXPECT_TRUE(player.play(48, signals));
    EXPECT_FALSE(player.play(48, signals)); // same key: nothing
    EXPECT_TRUE(player.play(50, signals));
    EXPECT_TRUE(player.play(-1, signals)); // dragged off the keys
    EXPECT_TRUE(signals.notePlayed.load());

    MidiMessage out[8];
    ASSERT_EQ(signals.ring.take(out, 8), 4u);
    const int expected[4][3] = {{0x90, 48, 100}, {0x80, 48, 0}, {0x90, 50, 100}, {0x80, 50, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].status, expected[i][0]);
        EXPECT_EQ(out[i].data1, expected[i][1]);
        EXPECT_EQ(out[i].data2, expected[i][2]);
    }
}

} // namespace
} // namespace morvanel::probebay
