#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "recorder.h"

// How the running recording's source ended: the window closed or the monitor
// went (`trouble`, none while it lasts), at `at_seconds` into the recording.
struct SourceEnd {
    SourceTrouble trouble = SourceTrouble::none;
    int at_seconds = 0;
};

// What the running recording's source met at the screen worker's last grab,
// for the status line while it lasts. Each kind of trouble is written on
// standard error once per recording, when it first comes. The screen worker
// notes, the main thread reads; it locks itself.
class SourceWatch {
public:
    // A new recording at `fps` frames per second: nothing met yet.
    void start(int fps);

    // The finding of the grab of `period`, with the screen's size as the
    // recorder last found it; true when the source has just ended.
    bool note(SourceTrouble trouble, int screen_width, int screen_height, int64_t period);

    // What to add to the status line; empty while the source is grabbed as it was.
    std::string notice();

    SourceEnd end();

private:
    std::string notice_locked() const;

    std::mutex lock_;
    int fps_ = 1;
    SourceTrouble trouble_ = SourceTrouble::none;
    int width_ = 0, height_ = 0;  // the screen, for the notice of a shrunk one
    SourceEnd end_;
    unsigned written_ = 0;  // the kinds already on standard error, one bit each
};
