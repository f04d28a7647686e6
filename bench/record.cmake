# Whole recordings against the peer ffmpeg -f x11grab on a private Xvfb with
# moving content: 1080p30 and 720p60 pinned to two cores (one run with a busy
# loop on one of them), 1080p30 and 1080p60 on all cores, 20 s each, three
# runs of each. Run it with
#   cmake --build build --target record_bench
# or, from the source directory, with a built program:
#   tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus -- \
#       /usr/bin/python3 bench/record_bench.py build/vireskal 20
add_custom_target(record_bench
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus --
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.py $<TARGET_FILE:vireskal> 20
  DEPENDS vireskal
  USES_TERMINAL)
