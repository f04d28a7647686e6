#pragma once

#include <string>

// Where recordings live: the directory below HOME in which the encoder
// creates each file, and the rule that turns a name typed in the save dialog
// into a path. Every path is built here, from HOME as it is at the call.

// "$HOME/Videos/Screenrecords/", or "./Videos/Screenrecords/" when HOME is
// unset or empty; cut at 1023 characters.
std::string recordings_directory();

// The path of the recording file with this bare name in the recordings
// directory; cut at 2047 characters.
std::string recording_path(const char *file_name);

// Where a name typed in the save dialog puts the recording: an absolute name
// as given, any other relative to the recordings directory (never to the
// working directory); cut at 2047 characters.
std::string save_path_for(const std::string &name);

// A name typed in the save dialog with the container's extension (that of the
// recording's own name `file_name`, such as ".mp4") added when it does not
// already end in it, in any case: the file holds that container whatever it
// is called, and a player goes by the extension.
std::string with_container_extension(const std::string &name, const std::string &file_name);
