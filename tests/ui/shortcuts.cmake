# The global shortcuts, pressed through XTEST, against the real program.
vireskal_script_test(test_shortcuts SCRIPT ui/test_shortcuts.py
  SERVERS --xvfb=1280x720x24 --pulse --dbus TIMEOUT 120)
# What the status line says of shortcuts that other programs hold.
vireskal_test(test_hotkeys_message SOURCES test_hotkeys_message.cpp)
