/*
 * Checks the queue that carries MIDI messages to the audio side, first alone and then through the
 * function that feeds it raw MIDI bytes. The messages carry their own sequence number in the data
 * bytes, so loss, reordering and mixed-up bytes all show when they are taken out again. The last
 * test sends raw bytes and looks at two results: what lands in the ring and whether a note counts
 * as played.
 */
#include "Audio/InstrumentSignals.h"
#include "Audio/MidiRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace morvanel::probebay {
namespace {

TEST(MidiRingTest, KeepsOrderAndDropsWhenFull) {
    MidiRing ring;
    // The index is split into two 7-bit digits: message 1000 carries 104 and 7, since 7 * 128 +
    // 104 = 1000.
    for (std::uint32_t i = 0; i < MidiRing::capacity; ++i)
        ASSERT_TRUE(ring.write({0x90, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128)}));
    EXPECT_FALSE(ring.write({0x80, 60, 0})); // full: even a note-off is dropped
    EXPECT_EQ(ring.waiting(), MidiRing::capacity);

    std::vector<MidiMessage> out(MidiRing::capacity);
    ASSERT_EQ(ring.take(out.data(), 1000), 1000u);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(out[i].data1, i % 128);
        ASSERT_EQ(out[i].data2, i / 128);
    }
    // Freed slots are reused; the counters run on past the capacity.
    EXPECT_TRUE(ring.write({0x80, 1, 2}));
    // 1024 written less 1000 taken leaves 24, and the new message makes 25. So out[23] is message
    // 1023 and out[24] the one written last.
    ASSERT_EQ(ring.take(out.data(), MidiRing::capacity), 25u);
    EXPECT_EQ(out[23].data1, 1023 % 128);
    EXPECT_EQ(out[24].status, 0x80);
    EXPECT_EQ(ring.take(out.data(), 10), 0u);
}

// Order is promised per writer only, so the reader keeps one expected number for each of the four
// and lets their messages interleave freely.
TEST(MidiRingTest, ConcurrentWritersAndOneReaderLoseAndTearNothing) {
    MidiRing ring;
    constexpr int writers = 4;
    constexpr int perWriter = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value because the loop changes it while the threads
        // run.
        threads.emplace_back([&ring, w] {
            for (int k = 0; k < perWriter; ++k) {
                // status names the writer, the data bytes carry the sequence number (14 bits, wrapped).
                const MidiMessage m{static_cast<std::uint8_t>(0x90 + w), static_cast<std::uint8_t>(k & 0x7f),
                                    static_cast<std::uint8_t>((k >> 7) & 0x7f)};
                while (!ring.write(m)) std::this_thread::yield(); // full: the test retries, the host would drop
            }
        });
    }
    int next[writers] = {};
    int received = 0;
    MidiMessage batch[256];
    while (received < writers * perWriter) {
        const std::uint32_t n = ring.take(batch, 256);
        for (std::uint32_t i = 0; i < n; ++i) {
            const int w = batch[i].status - 0x90;
            ASSERT_GE(w, 0);
            ASSERT_LT(w, writers);
            const int sequence = batch[i].data1 | (batch[i].data2 << 7);
            // 20000 messages pass the 14-bit limit once: message 16384 carries 0, and the mask
            // brings the expected number to 0 as well.
            ASSERT_EQ(sequence, next[w] & 0x3fff) << "writer " << w;
            ++next[w];
        }
        received += static_cast<int>(n);
        if (n == 0) std::this_thread::yield();
    }
    // Joining comes after the reading loop because writers spin while the ring is full; 80000
    // messages do not fit in it, so joining first would hang.
    for (auto& t : threads) t.join();
    for (int w = 0; w < writers; ++w) EXPECT_EQ(next[w], perWriter);
    EXPECT_EQ(ring.waiting(), 0u);
}

TEST(MidiInputTest, ChannelMessagesReachTheRing) {
    InstrumentSignals signals;
    const std::vector<std::vector<unsigned char>> inputs = {
        {0xf8},             // clock: skipped
        {0x40, 0x40},       // stray data bytes: skipped
        {},                 // nothing
        {0x91, 60, 0},      // note-on with velocity 0: ring, but no note played
        {0xc0, 5},          // program change: two bytes
        {0xe0, 0xff, 0xff}, // data bytes masked to 7 bits
    };
    for (const auto& bytes : inputs) connectMidi(bytes.data(), bytes.size(), signals);
    EXPECT_FALSE(signals.notePlayed.load());
    connectMidi(std::vector<unsigned char>{0x90, 64, 1}.data(), 3, signals);
    EXPECT_TRUE(signals.notePlayed.load());

    MidiMessage out[8];
    // Three of the six inputs above plus the last note-on, in the order they were sent.
    ASSERT_EQ(signals.ring.take(out, 8), 4u);
    EXPECT_EQ((std::vector<int>{out[0].status, out[0].data1, out[0].data2}), (std::vector<int>{0x91, 60, 0}));
    // A two-byte message leaves its second data byte at 0.
    EXPECT_EQ((std::vector<int>{out[1].status, out[1].data1, out[1].data2}), (std::vector<int>{0xc0, 5, 0}));
    EXPECT_EQ((std::vector<int>{out[2].status, out[2].data1, out[2].data2}), (std::vector<int>{0xe0, 0x7f, 0x7f}));
    EXPECT_EQ((std::vector<int>{out[3].status, out[3].data1, out[3].data2}), (std::vector<int>{0x90, 64, 1}));
}

} // namespace
} // namespace morvanel::probebay
