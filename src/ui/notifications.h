#pragma once

#include <string>

// Desktop notifications (org.freedesktop.Notifications, through GIO's
// GNotification) for what the control window cannot show: a recording kept
// while the window is minimized, or when the program ends during one. The
// program registers with the session bus at the first notification only.
// Main thread only.

// "Recording saved", with the path where the recording now is.
void notify_recording_kept(const std::string &path);

// Delivers what is still on its way to the notification server; at the
// program's end, which may come right after.
void flush_notifications();
