/*
 * Keeps the latest finding about a recording's source under one mutex, so that the thread that
 * grabs and the thread that shows the status can share it. start() clears the ending and the kinds
 * already logged, then each note() replaces the current trouble, which notice() words on demand.
 */
#include "source_watch.h"

#include "log.h"

void SourceWatch::start(int fps)
{
    std::lock_guard hold(lock_);
    fps_ = fps;
    trouble_ = SourceTrouble::none;
    end_ = {};
    written_ = 0;
}

bool SourceWatch::note(SourceTrouble trouble, int screen_width, int screen_height, int64_t period)
{
    std::string first_notice;
    {
        std::lock_guard hold(lock_);
        trouble_ = trouble;
        width_ = screen_width;
        height_ = screen_height;
        if (source_gone(trouble)) {
            // The first ending stands: later grabs neither move its time nor return true again.
            if (end_.trouble != SourceTrouble::none)
                return false;
            // Whole seconds, rounded down: period 455 at 30 fps gives 15.
            end_ = {trouble, static_cast<int>(period / fps_)};
            return true;
        }
        const unsigned kind = 1u << static_cast<unsigned>(trouble);
        if (trouble != SourceTrouble::none && !(written_ & kind)) {
            written_ |= kind;
            // Worded under the lock but logged after its release, so readers never wait for the
            // write.
            first_notice = notice_locked();
        }
    }
    // The recorder has said it for a refused grab.
    if (!first_notice.empty() && trouble != SourceTrouble::grab_failed)
        log_message(LogLevel::warning, "screen worker", "%s\n", first_notice.c_str());
    return false;
}

std::string SourceWatch::notice()
{
    std::lock_guard hold(lock_);
    return notice_locked();
}

SourceEnd SourceWatch::end()
{
    std::lock_guard hold(lock_);
    return end_;
}

// The caller holds lock_, which is not recursive: calling notice() from note() would deadlock.
std::string SourceWatch::notice_locked() const
{
    switch (trouble_) {
    case SourceTrouble::window_hidden:
        return "The recorded window is hidden: its last picture is held until it shows again";
    case SourceTrouble::screen_shrunk:
        return "The screen shrank to " + std::to_string(width_) + "x" + std::to_string(height_) +
               ": the picture is black beyond it";
    case SourceTrouble::grab_failed:
        return "The screen cannot be grabbed: its last picture is held";
    default:
        return "";
    }
}
