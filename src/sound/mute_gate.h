#pragma once

// The user's capture switch as the reader of one sound input applies it.
//
// Muted reads still take their sound from the input and hand it on as
// silence: the input's clock keeps running, the track gets silence of the
// muted stretch's length, and the input never fills up with muted sound that
// would be heard once the switch is on again. A block keeps its samples only
// when capture stayed on through the whole read, and the first blocks after a
// mute blank what the input had captured before the switch came back on.
// Every switch-off is counted, so that an off and on between two reads is
// seen too.
//
// The switch itself is the input's own flag, which only set_capture turns.
// set_capture runs on the main thread; begin_read and blank_muted on the one
// thread that reads the input (forget_earlier_mutes on the main thread before
// that thread starts).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class MuteGate {
public:
    explicit MuteGate(std::atomic<int> &capture_enabled) : capture_enabled_(capture_enabled) {}
    MuteGate(const MuteGate &) = delete;
    MuteGate &operator=(const MuteGate &) = delete;

    void set_capture(int enabled)
    {
        if (!enabled)
            ++mutes_;
        capture_enabled_ = enabled;
    }

    // A new recording begins, before its reader runs: the switch turned off
    // and on before it blanks nothing of what the input holds for it.
    void forget_earlier_mutes()
    {
        mutes_seen_ = mutes_;
        stale_frames_ = 0;
    }

    // Before a read. `captured_so_far()` counts the frames the input holds for
    // the reader at this moment; it is asked only when capture has come back
    // on since the last read, since counting may cost the input a lock.
    template <typename Count> void begin_read(Count captured_so_far)
    {
        mutes_before_ = mutes_;
        enabled_before_ = capture_enabled_ != 0;
        if (enabled_before_ && mutes_before_ != mutes_seen_) {
            mutes_seen_ = mutes_before_;
            stale_frames_ = static_cast<int64_t>(captured_so_far());
        }
    }

    // After the read of `got` frames of `frame_bytes` each into `frames`:
    // silences those at its start that muting takes.
    void blank_muted(void *frames, int64_t got, size_t frame_bytes)
    {
        memset(frames, 0, static_cast<size_t>(frames_to_blank(got)) * frame_bytes);
    }

private:
    int64_t frames_to_blank(int64_t got)
    {
        if (!enabled_before_ || !capture_enabled_ || mutes_ != mutes_before_)
            return got;
        const int64_t stale = std::min(got, stale_frames_);
        stale_frames_ -= stale;
        return stale;
    }

    std::atomic<int> &capture_enabled_;
    std::atomic<unsigned> mutes_{0};  // times the switch was turned off

    // --- the reader's only
    unsigned mutes_seen_ = 0;     // `mutes_` when a read last began unmuted
    int64_t stale_frames_ = 0;    // captured while muted, still to be blanked
    unsigned mutes_before_ = 0;   // `mutes_` as the read under way began
    bool enabled_before_ = true;  // the switch as the read under way began
};
