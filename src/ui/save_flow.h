#pragma once

// What becomes of a stopped recording's file: the "Save Recording" dialog, the
// question before an existing file is replaced, the question before the
// recording is deleted, and the keep, move or delete that the answers ask for.
// The outcome is shown in the status line ("Saved: <path>", "Kept: <path>",
// the deletion, or what failed); failures go to standard error too. Every
// dialog answers through its "response" signal: a nested main loop would
// freeze the accessibility tree of the whole program. Main thread only.

// Asks what to do with the recording file `file_name`, a bare name in the
// recordings directory, offering that name in the dialog. `done` runs once
// the answer has been acted on.
void ask_where_to_save(const char *file_name, void (*done)());

// The save dialog or one of its questions is open.
bool save_question_open();

// Closes an open dialog or question without an answer: the file stays where
// it is, and `done` does not run.
void close_save_question();
