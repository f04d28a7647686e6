#pragma once

// The last step of a recording: the fragmented file that survives a crash
// becomes an ordinary one with its index in front, which every player and
// editor reads and can seek in before it has read the whole file.

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

// Copies every packet of the file at `path` into a new file with its index
// (moov) before the media data, in the same directory, makes it durable and
// renames it over `path`. `writer` is the context that wrote `path`: the new
// file gets its format and its streams' parameters as the encoders gave them
// (the file's own lack a few, the audio frame size among them). The sound's
// first packet goes back before the first picture by the encoder's priming,
// which the edit list then skips, and the last picture is held for the
// padding of the sound's last frame. Returns 0, or a negative error code;
// then `path` is left as it was and the new file is removed. AVERROR(ENOSPC)
// without a try when the disk has no room for the copy. A crash during the
// step leaves `path` as it was too, and nothing beside it where the file
// system has unnamed files; elsewhere a hidden file that no process holds,
// which remove_abandoned_replacements removes.
int remux_with_index_in_front(const std::string &path, const AVFormatContext *writer);
