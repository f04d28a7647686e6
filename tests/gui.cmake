# The control window: built in-process (layout, theme, readers), its monitor
# list and lookup on a multi-head Xorg, and the real program as a screen reader
# and a window manager see it.
vireskal_test(test_gui SOURCES test_gui.cpp SERVERS --xvfb TIMEOUT 120)
vireskal_test(test_gui_monitors SOURCES test_gui_monitors.cpp SERVERS --xorg-dummy TIMEOUT 120)
vireskal_script_test(test_window SCRIPT ui/test_window.py SERVERS --xvfb --dbus TIMEOUT 120)
vireskal_script_test(test_window_placement SCRIPT ui/test_window_placement.py SERVERS --xorg-dummy TIMEOUT 120)
