# The recording's clock: pauses cut from its time line.
vireskal_test(test_capture_pauses SOURCES test_capture_pauses.cpp)
