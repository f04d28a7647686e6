# What the stop of a 10-minute recording at the default settings costs to
# rewrite its fragmented file with the index in front. Run from a directory on
# the disk that recordings go to:
#   build/bench/remux_bench [MINUTES] [DIRECTORY]
add_executable(remux_bench ${CMAKE_CURRENT_SOURCE_DIR}/remux_bench.cpp)
target_link_libraries(remux_bench PRIVATE vireskal_encode vireskal_seams)
add_dependencies(benchmarks remux_bench)
