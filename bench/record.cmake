# Whole recordings of heavy moving content against ffmpeg's x11grab and
# GStreamer's ximagesrc, every process pinned; see record_bench.py. Run it with
#   cmake --build build --target record_bench
# or, with a built program and scene:
#   /usr/bin/python3 bench/record_bench.py build/vireskal --cores 2-14
add_executable(moving_scene ${CMAKE_CURRENT_SOURCE_DIR}/moving_scene.cpp)
pkg_check_modules(MOVING_SCENE_X REQUIRED IMPORTED_TARGET x11 xext)
target_link_libraries(moving_scene PRIVATE PkgConfig::MOVING_SCENE_X)
add_dependencies(benchmarks moving_scene)
add_custom_target(record_bench
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.py $<TARGET_FILE:vireskal>
          --scene $<TARGET_FILE:moving_scene>
  DEPENDS vireskal moving_scene
  USES_TERMINAL)
