#pragma once

// What becomes of a stopped recording's file: the "Save Recording" dialog, the
// question before an existing file is replaced, and the keep, move or delete
// that the answer asks for. A failure is reported on standard error and in
// the status line. Main thread only.

// Asks what to do with the recording file `file_name`, a bare name in the
// recordings directory, offering that name in the dialog. `done` runs once
// the answer has been acted on.
void ask_where_to_save(const char *file_name, void (*done)());

// The save dialog or the replace question is open.
bool save_question_open();

// Closes an open dialog or question without an answer: the file stays where
// it is, and `done` does not run.
void close_save_question();
