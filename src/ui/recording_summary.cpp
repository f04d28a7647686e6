/*
 * Describes a recording in one line, taking the length from libavformat and the size from stat().
 * The two lookups are independent, so one that fails only shortens the text, down to the bare
 * name.
 */
#include "recording_summary.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "av_handles.h"

std::optional<double> media_length_seconds(const std::string &path)
{
    AVFormatContext *opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    // Owned only from here on: a failed open frees its context itself.
    InputPtr input(opened);
    // Containers without a header that states the length are measured from
    // their first packets; an MP4 or MOV never gets here.
    if (input->duration == AV_NOPTS_VALUE && avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;
    if (input->duration == AV_NOPTS_VALUE || input->duration < 0)
        return std::nullopt;
    // The duration counts in units of AV_TIME_BASE, a millionth of a second: 12500000 gives 12.5.
    return static_cast<double>(input->duration) / AV_TIME_BASE;
}

std::string clock_text(double seconds)
{
    // Negative lengths count as 0. 3725.9 is cut to 3725, which splits into 1, 2 and 5 and reads
    // "1:02:05".
    long whole = std::lround(std::floor(std::max(seconds, 0.0)));
    long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[32];
    if (hours > 0)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
    else
        snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
    return text;
}

std::string recording_summary(const std::string &path, const std::string &name)
{
    std::string facts;
    if (std::optional<double> length = media_length_seconds(path))
        facts = clock_text(*length);
    struct stat file;
    if (stat(path.c_str(), &file) == 0) {
        g_autofree char *size = g_format_size(static_cast<guint64>(file.st_size));
        facts += (facts.empty() ? "" : ", ") + std::string(size);
    }
    return facts.empty() ? name : name + " — " + facts;
}
