# Install layout of the freedesktop conventions, and the Debian package built
# from it by CPack.
include(GNUInstallDirs)

set(VIRESKAL_APP_ID org.vireskal.Vireskal)
set(VIRESKAL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Directories made by the install step get 0755 whatever the umask, so that
# the package does not ship group-writable system directories.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package takes its files from this component only, so that building it
# leaves install_manifest.txt, written by `cmake --install` and needed to
# uninstall, untouched.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME vireskal)

# Installing and packaging take the program as it was built and tested:
# `make install` and `make package` build first, and CPack then builds
# nothing behind the back of a test run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vireskal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VIRESKAL_PACKAGING_DIR}/vireskal.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VIRESKAL_PACKAGING_DIR}/vireskal.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VIRESKAL_PACKAGING_DIR}/${VIRESKAL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The manual page names the version project() gives.
configure_file(${VIRESKAL_PACKAGING_DIR}/vireskal.1.in ${PROJECT_BINARY_DIR}/vireskal.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vireskal.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The terms under which the program is distributed, and its changes, in the
# form Debian asks of every package.
install(FILES ${VIRESKAL_PACKAGING_DIR}/copyright ${VIRESKAL_PACKAGING_DIR}/changelog
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vireskal)
set(CPACK_PACKAGE_VENDOR "Vireskal developers")
set(CPACK_PACKAGE_CONTACT "Vireskal maintainers <maintainers@vireskal.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for X11 desktops")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};vireskal;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION
  "Vireskal records the whole X screen, one monitor, one window picked with
the mouse or a region dragged with it, together with the microphone, the
desktop's sound or both, into an H.264 MP4 file with AAC or Opus sound, or a
MOV file with PCM sound. One small always-on-top control window starts,
pauses and stops recordings, also from global keyboard shortcuts, and shows
a live webcam preview.")
# The library packages come from the binary's own links, versioned as the
# installed libraries require.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ALSA's "default" capture device reaches PulseAudio or PipeWire through these
# plugins on a usual desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libasound2-plugins)
# Debian keeps manual pages and changelogs gzip-compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${VIRESKAL_PACKAGING_DIR}/compress-for-debian.cmake)

include(CPack)
