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
vireskal_script_test(test_window_contrast SCRIPT ui/test_window_contrast.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 180)
vireskal_script_test(test_window_names SCRIPT ui/test_window_names.py SERVERS --xvfb --dbus TIMEOUT 120)
