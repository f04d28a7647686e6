#pragma once

#include <optional>
#include <string>

// What a question about a recording file shows, so that the user knows which
// recording is meant: its name, length and size.

// "<name> — <length>, <size>", such as "screenrecording_20250101_120000.mp4 —
// 0:12, 1.4 MB" for the file at `path`. A length the file does not state, or
// a size of a file that is gone, is left out.
std::string recording_summary(const std::string &path, const std::string &name);

// The length of the media in a file, in seconds, as its container states it
// (the index of an MP4 or MOV holds it, so nothing is decoded); nullopt when
// the file cannot be read as media or states no length.
std::optional<double> media_length_seconds(const std::string &path);

// A length as players show it: "m:ss", "h:mm:ss" from an hour on, in whole
// seconds, cut rather than rounded.
std::string clock_text(double seconds);
