#pragma once

#include <string>

// Moving a finished recording to where the user asked without any answer being
// able to lose it. Files are compared by device and inode, never by their
// names: another path to the same file (a symbolic link or a bind mount of its
// directory, "./name", "dir/../name", a hard link) is the file itself.

// `to` names an existing file other than `from`, which a move would replace.
// False when nothing is there, when it is `from` itself and when it is a
// directory (onto which move_file refuses to move anything).
bool replaces_another_file(const std::string &from, const std::string &to);

enum class MoveResult {
    moved,          // the file is at `to`, and no longer at `from`
    already_there,  // `to` is `from` itself: nothing was done
    failed,         // nothing changed: the file is at `from`, and what was at `to` is intact
    original_left,  // the file is complete at `to`, but `from` could not be removed
};

struct MoveOutcome {
    MoveResult result = MoveResult::failed;
    int error = 0;  // errno of the step that failed, for failed and original_left
};

// Moves the file `from` to `to`, replacing a file there, as mv does: rename()
// within a file system. Across file systems the file is copied beside `to`
// (without a name where the file system can, else under a hidden one:
// replacement_file.h), synced, put into place, and only then removed at
// `from`; a failed copy is removed again. So `to` never shows a partial file,
// the file is complete in one place at every moment, and a copy cut short by
// a kill leaves nothing that the next copy into that folder does not remove.
MoveOutcome move_file(const std::string &from, const std::string &to);
