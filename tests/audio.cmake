# The capture device against a private PulseAudio server. The cases that
# freeze and end their server run from the same executable under a server of their own.
vireskal_test(test_audio SOURCES test_audio.cpp SERVERS --pulse TIMEOUT 120)
set_property(TEST test_audio APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-AudioServer*")

add_test(NAME test_audio_server_loss
  COMMAND ${WITH_SERVERS} --pulse -- $<TARGET_FILE:test_audio> --gtest_filter=AudioServer*)
set_tests_properties(test_audio_server_loss PROPERTIES TIMEOUT 60)
vireskal_test_environment(test_audio_server_loss)

# The track laid on the recording's clock, fed by a model of a device: no servers.
vireskal_test(test_audio_timeline SOURCES test_audio_timeline.cpp TIMEOUT 60)
