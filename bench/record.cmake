# A whole recording against the peer ffmpeg -f x11grab: 1920x1080 at 30 fps for
# 20 s on a private Xvfb with moving content. Run it with
#   cmake --build build --target record_bench
# or, from the source directory, with a built program:
#   tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus -- \
#       /usr/bin/python3 bench/record_bench.py build/vireskal 20
add_custom_target(record_bench
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-servers --xvfb=1920x1080x24 --pulse --dbus --
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.py $<TARGET_FILE:vireskal> 20
  DEPENDS vireskal
  USES_TERMINAL)
