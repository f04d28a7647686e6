/*
 * Logs a recurring failure the first time only and turns FFmpeg codes into text.
 * check_encoder_result sorts out the real failures and passes them to report, which remembers in
 * reported_ that it has spoken.
 */
#include "failure_reports.h"

#include "log.h"

extern "C" {
#include <libavutil/error.h>
}

void RepeatedFailure::report(const char *reason)
{
    if (reported_)
        return;
    reported_ = true;
    log_message(LogLevel::error, module_, "Error %s: %s\n", what_, reason);
}

void RepeatedFailure::check_encoder_result(int result)
{
    if (result < 0 && result != AVERROR(EAGAIN))
        report(av_error_text(result).c_str());
}

std::string av_error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(error, text, sizeof text);
    return text;
}
