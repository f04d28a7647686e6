# The encoder and its output file, checked by decoding what it wrote. No
# servers are needed; with-servers still gives each run a private TEST_TMPDIR.
vireskal_test(test_encoder_output SOURCES test_encoder_output.cpp TIMEOUT 120)
vireskal_test(test_encoder_files SOURCES test_encoder_files.cpp TIMEOUT 120)
vireskal_test(test_encoder_threads SOURCES test_encoder_threads.cpp TIMEOUT 120)
vireskal_test(test_encoder_fragments SOURCES test_encoder_fragments.cpp TIMEOUT 120)
vireskal_test(test_encoder_write_errors SOURCES test_encoder_write_errors.cpp TIMEOUT 120)
# The pictures the video encoder is given, caught on their way into libavcodec.
vireskal_test(test_encoder_input SOURCES test_encoder_input.cpp TIMEOUT 120)
# Colours through three decoders that guess differently without a colour
# description: ffmpeg, GStreamer and mpv.
vireskal_test(test_encoder_colours SOURCES test_encoder_colours.cpp TIMEOUT 120)
# libx264's speed: the start's choice, --debug, and the control while recording.
vireskal_test(test_encoder_speed SOURCES test_encoder_speed.cpp TIMEOUT 120)
# The syncs that make the recording and a save to another file system
# durable, seen at libc: the test wraps fsync, fdatasync, rename, linkat and unlink.
vireskal_test(test_file_syncs SOURCES test_file_syncs.cpp TIMEOUT 60)
target_link_options(test_file_syncs PRIVATE "LINKER:--wrap=fsync,--wrap=fdatasync,--wrap=rename,--wrap=linkat,--wrap=unlink")
