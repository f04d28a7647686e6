#pragma once

// Every line the program writes to standard error goes through here, with a
// level, and with the name of the module that writes it in front:
// "[shortcuts] Ctrl+Alt+R is taken by another program". The program's fixed
// messages (the failures of its five modules, the save step's "Error renaming
// file" and "Error deleting file", the "[DEBUG]" lines) come out bare, exactly
// as they are documented, since users and scripts look for them by their text.
//
// Debug lines are written only with --debug (g_debug), every other level
// always. Each call writes its line in one piece, also from several threads.

enum class LogLevel { error, warning, info, debug };

// Whether a line of `level` is written now.
bool log_enabled(LogLevel level);

// `format` as printf fills it, after "[module] "; the text ends in its own
// newline.
void log_message(LogLevel level, const char *module, const char *format, ...) __attribute__((format(printf, 3, 4)));

// One of the program's fixed messages, exactly as printf fills `format`.
void log_fixed(LogLevel level, const char *format, ...) __attribute__((format(printf, 2, 3)));
