# What a recording draws over the screen, without a display: the camera's
# capture times, the choice of its picture for a grab, its place and clipping.
vireskal_test(test_frame_overlays SOURCES test_frame_overlays.cpp TIMEOUT 60)
