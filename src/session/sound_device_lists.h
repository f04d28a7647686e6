#pragma once

// The control window's Microphone and Desktop output lists, kept as the sound
// server has its devices for as long as the window is open: a device that
// comes or goes is added to them or taken from them. Without a sound server
// they offer the defaults only. Main thread.
void watch_sound_devices();
void stop_watching_sound_devices();
