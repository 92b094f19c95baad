# What a system install holds, and the Debian package CPack makes of it: both
# programs under usr/bin, the desktop entry, the icons and the AppStream
# metainfo, the manual pages and bash completion made from the programs' help,
# and the copyright file and changelog the build writes. The package's library
# dependencies are worked out by dpkg-shlibdeps from the executables.
include(GNUInstallDirs)

set(PENWICK_METAINFO ${CMAKE_SOURCE_DIR}/data/com.penwick.desktop.metainfo.xml)
set(PENWICK_MAINTAINER "Quillnest maintainers <maintainers@penwick.app>")

# The manual pages are dated with this version's release in the metainfo.
file(READ ${PENWICK_METAINFO} penwick_metainfo_text)
string(REGEX MATCH "<release version=\"${PROJECT_VERSION}\" date=\"([0-9-]+)\"" penwick_release "${penwick_metainfo_text}")
if(penwick_release)
  set(PENWICK_RELEASE_DATE ${CMAKE_MATCH_1})
else()
  set(PENWICK_RELEASE_DATE "unreleased")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PENWICK_METAINFO})

set(docs ${CMAKE_BINARY_DIR}/package-docs)
set(penwick_package_docs
    ${docs}/penwick.1.gz ${docs}/penwick-cli.1.gz ${docs}/penwick-cli.bash-completion ${docs}/copyright
    ${docs}/changelog.gz)
add_custom_command(
  OUTPUT ${penwick_package_docs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
  COMMAND penwick_help_files man penwick ${PROJECT_VERSION} ${PENWICK_RELEASE_DATE} ${docs}/penwick.1
  COMMAND penwick_help_files man penwick-cli ${PROJECT_VERSION} ${PENWICK_RELEASE_DATE} ${docs}/penwick-cli.1
  COMMAND gzip -9nf ${docs}/penwick.1 ${docs}/penwick-cli.1
  COMMAND penwick_help_files bash-completion penwick-cli ${docs}/penwick-cli.bash-completion
  COMMAND python3 ${CMAKE_SOURCE_DIR}/packaging/debian_docs.py copyright ${CMAKE_SOURCE_DIR}/ui
          ${CMAKE_SOURCE_DIR}/packaging/copyright.in ${docs}/copyright
  COMMAND python3 ${CMAKE_SOURCE_DIR}/packaging/debian_docs.py changelog ${PENWICK_METAINFO} penwick
          ${PENWICK_MAINTAINER} ${docs}/changelog.gz
  DEPENDS penwick_help_files ${CMAKE_SOURCE_DIR}/packaging/debian_docs.py ${CMAKE_SOURCE_DIR}/packaging/copyright.in
          ${PENWICK_METAINFO} ${CMAKE_SOURCE_DIR}/ui/package.json ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Writing the manual pages, completion, copyright and changelog"
  VERBATIM)
add_custom_target(penwick_package_docs ALL DEPENDS ${penwick_package_docs})

install(TARGETS penwick penwick-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/com.penwick.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PENWICK_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon at every size the icon theme looks for, and as SVG.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${docs}/penwick.1.gz ${docs}/penwick-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs}/penwick-cli.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME penwick-cli)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/penwick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME penwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillnest")
set(CPACK_PACKAGE_CONTACT "${PENWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PENWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first note-taking app that organizes notes by itself")
# The extended description, in lines of at most 80 characters; CPack puts
# the summary above it, indents the lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillnest is a desktop note-taking app for plain text, Markdown and code.
Every note is saved locally into one SQLite database; on every change the
app titles the notes, gathers recurring topics into smart collections, files
each note with a readable reason and tags it. Full-text search, a tray icon
and start at login come with it.

penwick-cli runs the same note commands from the command line, and imports
and exports notes as Markdown files.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://penwick.app/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
