# The capture device against a private PulseAudio server. The cases that
# freeze and end their server run from the same executable under a server of their own.
vireskal_test(test_audio SOURCES test_audio.cpp SERVERS --pulse TIMEOUT 120)
set_property(TEST test_audio APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-AudioServer*")

add_test(NAME test_audio_server_loss
  COMMAND ${WITH_SERVERS} --pulse -- $<TARGET_FILE:test_audio> --gtest_filter=AudioServer*)
set_tests_properties(test_audio_server_loss PROPERTIES TIMEOUT 60)
vireskal_test_environment(test_audio_server_loss)

# The track laid on the recording's clock, fed by a model of a device: no servers.
vireskal_test(test_sound_timeline SOURCES test_sound_timeline.cpp TIMEOUT 60)
# Several sources' timelines mixed into one track: no servers either.
vireskal_test(test_sound_mix SOURCES test_sound_mix.cpp TIMEOUT 60)
# An input's volume on its blocks: no servers.
vireskal_test(test_sound_gain SOURCES test_sound_gain.cpp TIMEOUT 60)

# The desktop's sound: the monitor of a private PulseAudio's default output.
# The cases that take the server's output away and end the server run from
# the same executable under a server of their own.
vireskal_test(test_desktop_sound SOURCES test_desktop_sound.cpp SERVERS --pulse TIMEOUT 120)
set_property(TEST test_desktop_sound APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-DesktopSoundServerChanges.*")
add_test(NAME test_desktop_sound_server_changes
  COMMAND ${WITH_SERVERS} --pulse -- $<TARGET_FILE:test_desktop_sound> --gtest_filter=DesktopSoundServerChanges.*)
set_tests_properties(test_desktop_sound_server_changes PROPERTIES TIMEOUT 60)
vireskal_test_environment(test_desktop_sound_server_changes)

# The capture switch that both inputs apply: no servers.
vireskal_test(test_mute_gate SOURCES test_mute_gate.cpp TIMEOUT 60)

# The levels the meters show, and a meter between its reader and the window: no servers.
vireskal_test(test_level_meter SOURCES test_level_meter.cpp TIMEOUT 60)
