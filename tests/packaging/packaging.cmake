# Desktop entry, metainfo, icon and manual page as shipped; the install tree and
# the Debian package built from the install rules.
vireskal_script_test(packaging_metadata SCRIPT packaging/check_metadata.py TIMEOUT 60)
vireskal_script_test(packaging_install SCRIPT packaging/check_install.py TIMEOUT 120)
# The same CMake that configured this build installs and packages it.
set_property(TEST packaging_install APPEND PROPERTY ENVIRONMENT
  "CMAKE=${CMAKE_COMMAND}" "CPACK=${CMAKE_CPACK_COMMAND}" "VIRESKAL_BUILD_TYPE=${CMAKE_BUILD_TYPE}")
# The Makefile's paths on a copy of the tree: the program built, installed and
# packaged without the test framework, and `make run` refusing without a display.
# The copy builds its own Release program whatever this build is, so the
# sanitizer builds would only repeat it.
if(NOT VIRESKAL_SANITIZE AND NOT VIRESKAL_TSAN)
  vireskal_script_test(packaging_fresh_machine SCRIPT packaging/check_fresh_machine.py TIMEOUT 300)
endif()
