# The control window: built in-process (layout, theme, readers), its monitor
# list and lookup on a multi-head Xorg, and the real program as a screen reader,
# a window manager and a reader's eye see it.
vireskal_test(test_gui SOURCES test_gui.cpp SERVERS --xvfb TIMEOUT 120)
vireskal_test(test_gui_monitors SOURCES test_gui_monitors.cpp SERVERS --xorg-dummy TIMEOUT 120)
vireskal_script_test(test_window SCRIPT ui/test_window.py SERVERS --xvfb --dbus TIMEOUT 120)
vireskal_script_test(test_window_placement SCRIPT ui/test_window_placement.py SERVERS --xorg-dummy TIMEOUT 120)
# Legibility: the measure on screens the test draws, then the real window from
# screenshots in every state (a short recording opens the save dialog). And the
# controls' names, relations and mnemonics.
vireskal_script_test(test_contrast_measure SCRIPT ui/test_contrast_measure.py TIMEOUT 60)
# Under the default theme and the two that users pick for their eyes. A theme
# changes what is drawn, not the program's code paths: the sanitizer builds
# take those under the default theme only.
set(VIRESKAL_CONTRAST_THEMES default)
if(NOT VIRESKAL_SANITIZE AND NOT VIRESKAL_TSAN)
  list(APPEND VIRESKAL_CONTRAST_THEMES Adwaita:dark HighContrast)
endif()
foreach(theme ${VIRESKAL_CONTRAST_THEMES})
  string(REGEX REPLACE "[^A-Za-z]+" "_" suffix "${theme}")
  string(TOLOWER "${suffix}" suffix)
  vireskal_script_test(test_window_contrast_${suffix} SCRIPT ui/test_window_contrast.py
    SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 180)
  if(NOT theme STREQUAL "default")
    set_property(TEST test_window_contrast_${suffix} APPEND PROPERTY ENVIRONMENT "GTK_THEME=${theme}")
  endif()
endforeach()
vireskal_script_test(test_window_names SCRIPT ui/test_window_names.py SERVERS --xvfb --dbus TIMEOUT 120)
# Around a recording, under a window manager, with a notification server and a
# file manager of the test's own on the session bus: the title, the settings
# held, the save dialog, "Open Folder", the notifications.
vireskal_script_test(test_window_recording SCRIPT ui/test_window_recording.py
  SERVERS --xvfb=1366x768x24 --openbox --pulse --dbus TIMEOUT 180)
# The recording indicator: a StatusNotifierItem with a watcher of the test's
# own on the private session bus, and the XEmbed tray's icon in a tray host.
vireskal_script_test(test_indicator_notifier SCRIPT ui/test_indicator_notifier.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
vireskal_script_test(test_indicator_tray SCRIPT ui/test_indicator_tray.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
