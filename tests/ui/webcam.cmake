vireskal_test(test_webcam SOURCES test_webcam.cpp SERVERS --xvfb TIMEOUT 120)
# GLib's slice allocator keeps freed objects to itself, where the address
# sanitizer cannot see a widget used after it was freed; plain malloc lets it.
# Its allocations are then the sanitizer's to follow, GTK's own one-time ones
# among them: whole allocation stacks (GLib has no frame pointers) let the
# suppressions name them.
set_property(TEST test_webcam APPEND PROPERTY ENVIRONMENT "GOBJECT_DEBUG=instance-count" "G_SLICE=always-malloc"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23:fast_unwind_on_malloc=0:log_path=${PROJECT_BINARY_DIR}/sanitizer-reports/test_webcam/report")
