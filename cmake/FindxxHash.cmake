# xxHash, used header-only (XXH_INLINE_ALL): xxHash::xxhash gives its header.
#
# The header is copied into the build tree and taken from there, so the
# Windows cross-build sees this one header and not the rest of the host's
# /usr/include; the copy is a system include, so the project's warnings do
# not apply to it.
find_path(xxHash_INCLUDE_DIR xxhash.h NO_CMAKE_FIND_ROOT_PATH)

if(xxHash_INCLUDE_DIR)
  file(STRINGS ${xxHash_INCLUDE_DIR}/xxhash.h version_lines
    REGEX "^#define XXH_VERSION_(MAJOR|MINOR|RELEASE) +[0-9]+")
  foreach(part MAJOR MINOR RELEASE)
    string(REGEX REPLACE ".*#define XXH_VERSION_${part} +([0-9]+).*" "\\1" xxHash_VERSION_${part} "${version_lines}")
  endforeach()
  set(xxHash_VERSION ${xxHash_VERSION_MAJOR}.${xxHash_VERSION_MINOR}.${xxHash_VERSION_RELEASE})
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(xxHash
  REQUIRED_VARS xxHash_INCLUDE_DIR
  VERSION_VAR xxHash_VERSION
  REASON_FAILURE_MESSAGE "install libxxhash-dev (scripts/install-deps.sh native)")

if(xxHash_FOUND AND NOT TARGET xxHash::xxhash)
  set(copied_include_dir ${CMAKE_BINARY_DIR}/xxhash-include)
  configure_file(${xxHash_INCLUDE_DIR}/xxhash.h ${copied_include_dir}/xxhash.h COPYONLY)
  add_library(xxHash::xxhash INTERFACE IMPORTED)
  set_target_properties(xxHash::xxhash PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${copied_include_dir})
endif()
mark_as_advanced(xxHash_INCLUDE_DIR)
