# The resamplers that could follow another clock, compared on one task
# (quality judged by bench/follower_quality.py):
#   build/bench/resampler_bench DIR 60 5000 && /usr/bin/python3 bench/follower_quality.py DIR/*.raw
# libsoxr's and speexdsp's headers come with the test packages only: without
# them the rest still builds.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RESAMPLERS IMPORTED_TARGET soxr speexdsp libswresample libavutil)
if(RESAMPLERS_FOUND)
  add_executable(resampler_bench ${CMAKE_CURRENT_SOURCE_DIR}/resampler_bench.cpp)
  target_link_libraries(resampler_bench PRIVATE PkgConfig::RESAMPLERS)
  add_dependencies(benchmarks resampler_bench)
endif()
# The clock follower inside the timeline, on a model device whose clock is off:
#   build/bench/follower_bench DIR 300 5000 && /usr/bin/python3 bench/follower_quality.py \
#       --reference DIR/reference.raw DIR/track.raw
add_executable(follower_bench ${CMAKE_CURRENT_SOURCE_DIR}/follower_bench.cpp)
target_link_libraries(follower_bench PRIVATE vireskal_sound)
add_dependencies(benchmarks follower_bench)
# The follower on capture times a real device gave, logged from the timeline:
#   build/bench/follower_replay bench/data/microphone_stamps_1.txt
# The tone's pitch is measured as the tests measure it, with their helper.
add_executable(follower_replay ${CMAKE_CURRENT_SOURCE_DIR}/follower_replay.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/tone.cpp)
target_include_directories(follower_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(follower_replay PRIVATE vireskal_sound)
add_dependencies(benchmarks follower_replay)
