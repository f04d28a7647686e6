# CPack pre-build script: Debian keeps manual pages gzip-compressed, while an
# install from source leaves them plain.
file(GLOB_RECURSE man_pages
  "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man*/*.[1-9]")
foreach(page IN LISTS man_pages)
  execute_process(COMMAND gzip -9n "${page}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not compress ${page}")
  endif()
endforeach()
