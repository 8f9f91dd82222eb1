# Libraries every build needs. GoogleTest is found by tests/ and Google
# Benchmark by bench/, so a build without them needs neither.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

# The engine's XXH3 hash, header-only: xxHash::xxhash.
find_package(xxHash 0.8 REQUIRED)

# The hash cache's store, on native Linux builds only: SQLite::SQLite3.
if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
endif()

# SHA-256 for acting across machines (dupfind --sha256-files), on Linux
# builds: libcrypto (libssl-dev) as OpenSSL::Crypto.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# The review on the terminal (dupfind --review), on Linux builds: ncurses
# with wide characters (libncurses-dev).
if(NOT WIN32)
  set(CURSES_NEED_NCURSES TRUE)
  set(CURSES_NEED_WIDE TRUE)
  find_package(Curses REQUIRED)
endif()
