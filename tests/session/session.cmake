# Recording from press to file, through the real program and in-process. The
# recordings run in separate scripts so that ctest can run them side by side.
vireskal_script_test(test_recording_screen SCRIPT ui/test_recording_screen.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_save SCRIPT ui/test_recording_save.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_exit SCRIPT ui/test_recording_exit.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_mute SCRIPT ui/test_recording_mute.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_sources SCRIPT ui/test_recording_sources.py
  SERVERS --xorg-dummy --pulse --dbus TIMEOUT 120)
# The picked window recorded as itself, covered and half off the screen; and
# on a server without Composite, the notice.
vireskal_script_test(test_recording_window_own SCRIPT ui/test_recording_window_own.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_window_no_composite SCRIPT ui/test_recording_window_own.py
  SERVERS --xvfb=1280x720x24 --xvfb-without=Composite --pulse --dbus TIMEOUT 120)
set_property(TEST test_recording_window_no_composite APPEND PROPERTY ENVIRONMENT "VIRESKAL_TEST_COMPOSITE=off")
vireskal_script_test(test_recording_window_managed SCRIPT ui/test_recording_window_own.py
  SERVERS --xvfb=1280x720x24 --openbox --pulse --dbus TIMEOUT 120)
set_property(TEST test_recording_window_managed APPEND PROPERTY ENVIRONMENT "VIRESKAL_TEST_WM=openbox")
vireskal_script_test(test_recording_settings SCRIPT ui/test_recording_settings.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# Starts that record nothing (a cancelled or refused pick, a monitor switched
# off, no recordings directory) and say why.
vireskal_script_test(test_recording_refused SCRIPT ui/test_recording_refused.py
  SERVERS --xorg-dummy --pulse --dbus TIMEOUT 120)
# Missing devices told in the status line: no microphone, no camera.
vireskal_script_test(test_recording_notices SCRIPT ui/test_recording_notices.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# The X server killed during a recording (the test kills the Xvfb it was given).
vireskal_script_test(test_recording_lost_display SCRIPT ui/test_recording_lost_display.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# In-process: failed starts and the screen worker's pacing (small screen, no
# sound server: the recordings carry video only).
vireskal_test(test_recording_control SOURCES test_recording_control.cpp SERVERS --xvfb=640x480x24 TIMEOUT 120)
# What the recording draws over the screen, against the grabs' times: the
# webcam's picture (a camera stream of the test's own through a pipe), and
# clicks and keys sent through XTEST.
pkg_check_modules(OVERLAY_TEST_X REQUIRED IMPORTED_TARGET xtst)
vireskal_test(test_recording_overlays SOURCES test_recording_overlays.cpp SERVERS --xvfb=640x480x24 TIMEOUT 120
  LIBS PkgConfig::OVERLAY_TEST_X)
# The screen worker's hand-off to the encoder, and its count of the frames kept.
vireskal_test(test_frame_queue SOURCES test_frame_queue.cpp TIMEOUT 60)
vireskal_test(test_frame_rate_watch SOURCES test_frame_rate_watch.cpp TIMEOUT 60)
# Failures the recording cannot act on (a file that can no longer be written)
# are reported. With sound, so that the muxer interleaves and writes at once.
vireskal_test(test_recording_failures SOURCES test_recording_failures.cpp SERVERS --xvfb=640x480x24 --pulse
  TIMEOUT 120)
# Saves that must not lose the file: other paths to it, other file systems,
# failed moves. Root: the program runs in a mount namespace of its own.
# (--pulse also gives the run a private HOME.)
vireskal_script_test(test_recording_save_moves SCRIPT ui/test_recording_save_moves.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 180)
# Sound on the recording's clock, measured from outside: a pipe source of
# exact timing and a window that flashes with its beeps.
vireskal_script_test(test_recording_sync SCRIPT ui/test_recording_sync.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 240)
# A sound server that freezes, then one that dies, during a recording.
vireskal_script_test(test_recording_sound_loss SCRIPT ui/test_recording_sound_loss.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_crash SCRIPT ui/test_recording_crash.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_disk_full SCRIPT ui/test_recording_disk_full.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# The microphone and the desktop's sound mixed: a pipe source of exact timing
# as the microphone and the null sink's monitor as the desktop, both fed the
# same beeps, with a window that flashes at them.
vireskal_script_test(test_recording_inputs_sync SCRIPT ui/test_recording_inputs_sync.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 300)
# The Audio Input list: the pipe source as the microphone and the null sink's
# monitor as the desktop, each with a tone of its own.
vireskal_script_test(test_recording_inputs SCRIPT ui/test_recording_inputs.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 240)
# The level meters and the silence notices: two null sinks of known tones,
# one the microphone's (the default source is its monitor), one the desktop's.
vireskal_script_test(test_sound_meters SCRIPT ui/test_sound_meters.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 180)
# No sound server at all: video only, and the status line says why.
vireskal_script_test(test_recording_no_sound_server SCRIPT ui/test_recording_no_sound_server.py
  SERVERS --xvfb=1280x720x24 --dbus TIMEOUT 120)
# These measure sound against picture, tone levels and the silence notices'
# delay from outside, with sound servers of their own: one at a time, beside
# the rest of the suite. Their bounds allow for a busy machine; they are the
# suite's longest chain, so they start first.
set(VIRESKAL_SOUND_TIMING_TESTS test_recording_settings test_recording_inputs_sync test_recording_inputs
  test_sound_meters)
# The stop's delay under a frozen sound server is measured in wall time, which
# a busy machine stretches past its bound, and a source that hands its sound
# over in half-second blocks is placed by when its blocks arrive, which a busy
# machine moves past the sync tolerance: these run alone.
set_tests_properties(test_recording_sound_loss test_recording_sync PROPERTIES RUN_SERIAL TRUE)
# A paused recording measured from outside, as the sound-timing recordings
# are, in each Audio Input.
vireskal_script_test(test_recording_pause SCRIPT ui/test_recording_pause.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 480)
list(APPEND VIRESKAL_SOUND_TIMING_TESTS test_recording_pause)
# The source "Region": the dragged rectangle recorded, Escape and the toggle
# ending the drag.
vireskal_script_test(test_recording_region SCRIPT ui/test_recording_region.py
  SERVERS --xvfb --pulse --dbus TIMEOUT 120)
# Out of the way while recording: the Delay counted down and measured from the
# press to the first frame, and its cancels.
vireskal_script_test(test_recording_delay SCRIPT ui/test_recording_delay.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# The window hidden from a whole-screen recording under a window manager, and
# the timed stop with and without a pause.
vireskal_script_test(test_recording_away SCRIPT ui/test_recording_away.py
  SERVERS --xvfb=1280x720x24 --openbox --pulse --dbus TIMEOUT 120)
# Desktop sound from the first frame with a player at the server's default
# latency, started well before the recording.
vireskal_script_test(test_recording_sound_start SCRIPT ui/test_recording_sound_start.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 120)
list(APPEND VIRESKAL_SOUND_TIMING_TESTS test_recording_sound_start)
# Nothing left behind: a kill during the stop's rewrite, temporaries of a
# killed run, an empty HOME.
vireskal_script_test(test_recording_leftovers SCRIPT ui/test_recording_leftovers.py
  SERVERS --xvfb=640x480x24 --pulse --dbus TIMEOUT 120)
# The Tracks list and the volumes: each input's own beeps in its own track,
# with the picture, and each input's level in the mix as set.
vireskal_script_test(test_recording_tracks SCRIPT ui/test_recording_tracks.py
  SERVERS --xvfb=1280x720x24 --pipe-source --dbus TIMEOUT 300)
list(APPEND VIRESKAL_SOUND_TIMING_TESTS test_recording_tracks)
# A recorded window closed, killed or minimized under a window manager.
vireskal_script_test(test_recording_window_changes SCRIPT ui/test_recording_window_changes.py
  SERVERS --xorg-dummy --openbox --pulse --dbus TIMEOUT 120)
# Again without Composite, where the window's place on the screen is grabbed.
vireskal_script_test(test_recording_window_changes_no_composite SCRIPT ui/test_recording_window_changes.py
  SERVERS --xvfb --xvfb-without=Composite --openbox --pulse --dbus TIMEOUT 120)
# The recorded monitor switched off, the whole screen shrunk.
vireskal_script_test(test_recording_screen_changes SCRIPT ui/test_recording_screen_changes.py
  SERVERS --xorg-dummy --pulse --dbus TIMEOUT 120)
# The Microphone and Desktop output lists against a server with sources and
# outputs of the test's own, which come and go.
vireskal_script_test(test_recording_devices SCRIPT ui/test_recording_devices.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 180)
set_tests_properties(${VIRESKAL_SOUND_TIMING_TESTS} PROPERTIES RESOURCE_LOCK sound_timing COST 100)
