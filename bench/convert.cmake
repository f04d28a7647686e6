# Cost of converting one 1920x1080 frame to YUV 4:2:0: swscale's paths against
# frame_convert's kernels. Needs no display; pin it to one core for steadier
# figures, for example:
#   cmake --build build --target convert_bench && taskset -c 2 build/bench/convert_bench
add_executable(convert_bench ${CMAKE_CURRENT_SOURCE_DIR}/convert_bench.cpp)
target_link_libraries(convert_bench PRIVATE vireskal_convert PkgConfig::FFMPEG)
add_dependencies(benchmarks convert_bench)
