#pragma once

// A new file built beside the file it replaces (or the name it is to take)
// and put in its place by a rename only once it is complete and synced: the
// target never shows a partial file. Where the file system can, the new file
// has no name until then (O_TMPFILE), so that a process killed meanwhile
// leaves nothing behind. Elsewhere it has a hidden name of its own,
// ".<target's name>.vireskal-XXXXXX", locked (flock) for as long as it is
// open: a later run tells what a killed one left from what a living one
// still writes, and removes only the first.

#include <sys/types.h>

#include <string>

struct ReplacementFile {
    int fd = -1;           // open for reading and writing; its owner closes it
    std::string path;      // opens the file, also while it has no name
    bool unnamed = false;  // made with O_TMPFILE
};

// Creates the file in the directory of `target`, with the permission bits
// `mode` as far as the file system keeps them. fd is -1, with errno set, on
// failure.
ReplacementFile create_replacement_beside(const std::string &target, mode_t mode);

// Gives the file the name `target`, replacing whatever is there; its
// descriptor must still be open. Returns 0 or an errno; after a failure
// `target` is as it was and the file has no new name.
int put_replacement_in_place(const ReplacementFile &file, const std::string &target);

// Removes the name of a file that will not be put in place; an unnamed one
// goes with its descriptor.
void discard_replacement(const ReplacementFile &file);

// Removes from `dir` every hidden replacement file that no process holds any
// more: what a process killed before it put its file in place left.
void remove_abandoned_replacements(const std::string &dir);
