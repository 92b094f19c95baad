# What a system install holds, and the Debian package CPack makes of it:
# the executable under usr/bin, the desktop entry and the icons. The package's
# library dependencies are worked out by dpkg-shlibdeps from the executable.
include(GNUInstallDirs)

install(TARGETS penwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/com.penwick.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon at every size the icon theme looks for, and as SVG.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME penwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillnest")
set(CPACK_PACKAGE_CONTACT "Quillnest maintainers <maintainers@penwick.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillnest desktop app")
set(CPACK_PACKAGE_DESCRIPTION
    "A local-first note-taking app that organizes notes by itself: automatic titles, smart collections, tags and full-text search, in one SQLite database per user.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
