#pragma once

#include <string>

// Shows a file where the user keeps their files: selected in the desktop's
// file manager (org.freedesktop.FileManager1 on the session bus), or, where no
// file manager offers that, its folder opened with the desktop's default
// application for folders. Answers come later from the main loop; `failed`
// (may be null) is then told why neither worked. Main thread only.
void show_in_file_manager(const std::string &path, void (*failed)(const char *reason));
