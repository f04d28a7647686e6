# Cost of one 1920x1080 grab: the per-pixel reference against the recorder's path.
# Run on a display of at least that size, for example:
#   tests/support/with-servers --xvfb -- build/bench/grab_bench
add_executable(grab_bench ${CMAKE_CURRENT_SOURCE_DIR}/grab_bench.cpp)
target_link_libraries(grab_bench PRIVATE vireskal_modules)
add_dependencies(benchmarks grab_bench)
