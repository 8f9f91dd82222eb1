# dupfind installed as a command: the program, its manual page and its bash
# completion (cmake --install BUILD --prefix PREFIX), and a Debian package of
# the same files (cpack -G DEB in the native build tree).
include(GNUInstallDirs)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dupfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  return()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cli/dupfind.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cli/dupfind.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dupfind)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dupfind)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dupfinder developers <dupfinder@example.org>")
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
include(CPack)
