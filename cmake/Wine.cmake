# Tests of the Windows build run under Wine, in a prefix private to this
# build tree. The prefix is created by the test fixture "wine.prefix" on
# first use (see scripts/wine-prefix.sh).
set(DUPFINDER_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(DUPFINDER_WINE_PREFIX_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in
  ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
