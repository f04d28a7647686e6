# CPack pre-build script: Debian keeps manual pages and a package's changelog
# gzip-compressed, while an install from source leaves them plain.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share")
file(GLOB_RECURSE compressed "${root}/man/man*/*.[1-9]")
list(APPEND compressed "${root}/doc/vireskal/changelog")
foreach(file IN LISTS compressed)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not compress ${file}")
  endif()
endforeach()
