# Cost of one 1920x1080 grab: the per-pixel reference against the recorder's path,
# without and with the mouse pointer.
# Run on a display of at least that size, for example:
#   tests/support/with-servers --xvfb -- build/bench/grab_bench
add_executable(grab_bench ${CMAKE_CURRENT_SOURCE_DIR}/grab_bench.cpp)
pkg_check_modules(GRAB_BENCH_X REQUIRED IMPORTED_TARGET xcursor)
target_link_libraries(grab_bench PRIVATE vireskal_capture vireskal_seams PkgConfig::GRAB_BENCH_X)
add_dependencies(benchmarks grab_bench)

# A window's own pixels against the screen grab of the same size, covered,
# uncovered and unchanged:
#   tests/support/with-servers --xvfb -- build/bench/window_grab_bench
add_executable(window_grab_bench ${CMAKE_CURRENT_SOURCE_DIR}/window_grab_bench.cpp)
target_link_libraries(window_grab_bench PRIVATE vireskal_capture)
add_dependencies(benchmarks window_grab_bench)
