# Cost per 1920x1080 frame of the camera's picture drawn in, at its largest
# share, against the frame's conversion to YUV 4:2:0 that every frame pays.
# Needs no display:
#   cmake --build build --target overlay_bench && taskset -c 5 build/bench/overlay_bench
add_executable(overlay_bench ${CMAKE_CURRENT_SOURCE_DIR}/overlay_bench.cpp)
target_link_libraries(overlay_bench PRIVATE vireskal_capture vireskal_common)
add_dependencies(benchmarks overlay_bench)
