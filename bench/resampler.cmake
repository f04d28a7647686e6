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
