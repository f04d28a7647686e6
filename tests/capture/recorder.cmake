# Screen recorder and window picking, each test on a private X server.
pkg_check_modules(RECORDER_TEST_X REQUIRED IMPORTED_TARGET xtst xfixes xcursor)

# Frames on a 24-bit screen (shared memory, direct row conversion); the same
# tests again on a 16-bit screen (per-pixel conversion), where no shared
# segment can be made (core-protocol fallback) and without Composite.
vireskal_test(test_recorder_frames SOURCES test_recorder_frames.cpp SERVERS --xvfb TIMEOUT 120)
add_test(NAME test_recorder_frames_depth16
  COMMAND ${WITH_SERVERS} --xvfb=1024x768x16 -- $<TARGET_FILE:test_recorder_frames>)
add_test(NAME test_recorder_frames_no_shm
  COMMAND ${WITH_SERVERS} --xvfb -- $<TARGET_FILE:test_recorder_frames>)
add_test(NAME test_recorder_frames_no_composite
  COMMAND ${WITH_SERVERS} --xvfb --xvfb-without=Composite -- $<TARGET_FILE:test_recorder_frames>)
set_tests_properties(test_recorder_frames_depth16 test_recorder_frames_no_shm test_recorder_frames_no_composite
  PROPERTIES TIMEOUT 120)
vireskal_test_environment(test_recorder_frames_depth16 test_recorder_frames_no_shm test_recorder_frames_no_composite)
set_property(TEST test_recorder_frames_no_shm APPEND PROPERTY ENVIRONMENT "VIRESKAL_TEST_NO_SHM=1")

# Window picking: clicks through XTEST, the cursor read back through XFIXES,
# the first frame of the picked window drawn with a pointer shape of the test's.
vireskal_test(test_recorder_pick SOURCES test_recorder_pick.cpp SERVERS --xvfb TIMEOUT 120
  LIBS PkgConfig::RECORDER_TEST_X)

# The recorder's X error handler beside GTK's error traps.
vireskal_test(test_recorder_gtk SOURCES test_recorder_gtk.cpp SERVERS --xvfb TIMEOUT 120)

# The mouse pointer: its blend alone, then in the recorder's frames with a
# pointer shape of the test's own, and on a server without X Fixes.
vireskal_test(test_pointer_blend SOURCES test_pointer_blend.cpp TIMEOUT 120)
vireskal_test(test_recorder_pointer SOURCES test_recorder_pointer.cpp SERVERS --xvfb TIMEOUT 120
  LIBS PkgConfig::RECORDER_TEST_X)
# Again without Composite, where a window's frame shows its place on the screen.
add_test(NAME test_recorder_pointer_no_composite
  COMMAND ${WITH_SERVERS} --xvfb --xvfb-without=Composite -- $<TARGET_FILE:test_recorder_pointer>)
set_tests_properties(test_recorder_pointer_no_composite PROPERTIES TIMEOUT 120)
vireskal_test_environment(test_recorder_pointer_no_composite)
vireskal_test(test_recorder_no_xfixes SOURCES test_recorder_no_xfixes.cpp SERVERS --xvfb --xvfb-without=XFIXES
  TIMEOUT 120)
# The pointer found again in recordings made through the real program.
vireskal_script_test(test_recording_pointer SCRIPT ui/test_recording_pointer.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_recording_pointer_monitor SCRIPT ui/test_recording_pointer_monitor.py
  SERVERS --xorg-dummy --pulse --dbus TIMEOUT 120)
# The region drag: the pointer and Escape through XTEST, the outline read back
# from the window tree.
vireskal_test(test_region_pick SOURCES test_region_pick.cpp SERVERS --xvfb TIMEOUT 120
  LIBS PkgConfig::RECORDER_TEST_X)
# A window's own pixels through Composite and Damage.
vireskal_test(test_window_contents SOURCES test_window_contents.cpp SERVERS --xvfb=640x480x24 TIMEOUT 60)
