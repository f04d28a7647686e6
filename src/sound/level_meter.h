#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "sound_level.h"

// The level of `frames` interleaved signed 16-bit frames of `channels`
// samples, over all channels together.
SoundLevel measure_sound_level(const int16_t *samples, int frames, int channels);

// What a level is measured from: the largest magnitude and the sum of
// squares (full scale 1) of a count of samples.
struct BlockSums {
    double peak = 0;
    double sum_squares = 0;
    int64_t samples = 0;
};
BlockSums sum_sound_block(const int16_t *samples, int frames, int channels);

// What a meter shows at a time: the level of what was heard since the last
// reading, and when sound above kSoundThresholdDb was last heard.
struct MeterReading {
    SoundLevel level;
    int64_t last_sound_ns = 0;  // CLOCK_MONOTONIC; 0 while none has been heard
};

// One input's meter, between the thread that reads the input and the main
// thread that shows it. The reader adds each block exactly as the recording
// gets it, with the instant it was captured; the main thread reads about 20
// times a second, and each reading covers the blocks captured since the one
// before, up to the present. A block handed over ahead of its instant (the
// monitor of an output hands a player's sound over when the output takes it,
// up to seconds before it is heard) waits for it: the meter moves with what
// is heard. An input that hands over nothing for a while reads as silence
// then, not as the last block it gave.
class SoundLevelMeter {
public:
    // The reader thread: a block whose first frame was captured at `captured_ns`.
    void add(const int16_t *samples, int frames, int channels, int64_t captured_ns);

    // The main thread.
    MeterReading read(int64_t now_ns);

    // A new measure starts: nothing has come yet.
    void reset();

private:
    struct Block {
        int64_t captured_ns;
        BlockSums sums;
    };

    std::mutex lock_;
    // --- protected by lock_
    std::deque<Block> blocks_;  // added, not yet read, in the order they came
    int64_t last_block_ns_ = 0;
    int64_t last_sound_ns_ = 0;
    SoundLevel last_level_;  // of the last reading that had blocks
};
