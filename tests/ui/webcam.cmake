vireskal_test(test_webcam SOURCES test_webcam.cpp SERVERS --xvfb TIMEOUT 120)
# GLib's slice allocator keeps freed objects to itself, where the address
# sanitizer cannot see a widget used after it was freed; plain malloc lets it.
set_property(TEST test_webcam APPEND PROPERTY ENVIRONMENT "GOBJECT_DEBUG=instance-count" "G_SLICE=always-malloc")
