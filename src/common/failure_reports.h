#pragma once

#include <string>

// How the recording reports failures that it cannot act on but must not hide.

// A kind of failure that a capture worker's loop meets again and again: it is
// reported on standard error once per worker run. A full disk fails every
// frame and a lost device every read; a line each time would bury everything
// else.
class RepeatedFailure {
public:
    // `what` completes "Error ...", such as "encoding video frame"; `module`
    // names the worker in the log.
    RepeatedFailure(const char *module, const char *what) : module_(module), what_(what) {}

    // Reports "Error <what>: <reason>", unless this kind was reported before.
    void report(const char *reason);

    // Looks at the result of an encoder call: below 0 is a failure, except
    // AVERROR(EAGAIN), which only means the encoder holds its input back until
    // more follows.
    void check_encoder_result(int result);

private:
    const char *module_;
    const char *what_;
    bool reported_ = false;
};

// FFmpeg's text for one of its error codes.
std::string av_error_text(int error);
