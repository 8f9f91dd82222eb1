# dupfind installed as a command: the program, its manual page, its bash
# completion, its copyright and changelog (cmake --install BUILD --prefix
# PREFIX), and a Debian package of the same files (cpack -G DEB in the native
# build tree).
include(GNUInstallDirs)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dupfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_CONTACT "dupfinder developers <dupfinder@example.org>")

# The manual page and the changelog compressed as Debian wants them: gzip
# -9, without the name and time that would make every build differ.
find_program(DUPFINDER_GZIP gzip REQUIRED)
set(package_files ${PROJECT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${package_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${package_files}/changelog @ONLY)
add_custom_command(OUTPUT ${package_files}/dupfind.1.gz
  COMMAND ${DUPFINDER_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cli/dupfind.1 > ${package_files}/dupfind.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cli/dupfind.1 VERBATIM)
add_custom_command(OUTPUT ${package_files}/changelog.gz
  COMMAND ${DUPFINDER_GZIP} -9 -n -c ${package_files}/changelog > ${package_files}/changelog.gz
  DEPENDS ${package_files}/changelog VERBATIM)
add_custom_target(dupfind_package_files ALL DEPENDS ${package_files}/dupfind.1.gz ${package_files}/changelog.gz)

install(FILES ${package_files}/dupfind.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${DUPFIND_BASH_COMPLETION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dupfind)
# The package's name, not the project's (CMAKE_INSTALL_DOCDIR).
install(FILES ${package_files}/copyright ${package_files}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dupfind)

# dupfind-fleet, its package and its manual page.
add_subdirectory(${PROJECT_SOURCE_DIR}/fleet ${PROJECT_BINARY_DIR}/fleet)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dupfind)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find duplicate files in directory trees")
set(CPACK_PACKAGE_DESCRIPTION [[
dupfind searches one or more directory trees for files that are duplicates
of each other: by default files of the same size and the same name, without
regard to case, with the same CRC-32 checksum; with --match content, files
with the same contents whatever their names. It writes the groups to a
results file or to standard output, as text or as JSON.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (libc6, libstdc++6, ...) with the versions
# it needs, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dupfind-fleet runs on Debian's Python; its search needs Dask's distributed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3-distributed)
include(CPack)
