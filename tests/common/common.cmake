# The recording's clock: pauses cut from its time line.
vireskal_test(test_capture_pauses SOURCES test_capture_pauses.cpp)
# The log: module prefixes, the fixed messages as they are, debug lines only
# with --debug.
vireskal_test(test_log SOURCES test_log.cpp TIMEOUT 60)
# The save dialog's name rule.
vireskal_test(test_paths SOURCES test_paths.cpp TIMEOUT 60)
