# The packed-picture to YUV 4:2:0 conversion, against an exact reference and
# against swscale on rendered scenes. No servers are needed; with-servers still
# gives the run a private TEST_TMPDIR.
vireskal_test(test_frame_convert SOURCES test_frame_convert.cpp TIMEOUT 120)
