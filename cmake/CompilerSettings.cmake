# Warning and sanitizer flags shared by every target of the project.
add_library(dupfinder_compile_options INTERFACE)
target_compile_options(dupfinder_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports std::string concatenation as overlapping memcpy at -O2
# and above (a false positive in the standard library's inlined code).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(dupfinder_compile_options INTERFACE -Wno-restrict)
endif()
if(DUPFINDER_WARNINGS_AS_ERRORS)
  target_compile_options(dupfinder_compile_options INTERFACE -Werror)
endif()
target_include_directories(dupfinder_compile_options INTERFACE
  ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)

if(DUPFINDER_SANITIZE)
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitizer_flags})
  add_link_options(${sanitizer_flags})
endif()

if(DUPFINDER_THREAD_SANITIZER)
  if(DUPFINDER_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: choose one")
  endif()
  set(thread_sanitizer_flags -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${thread_sanitizer_flags})
  add_link_options(${thread_sanitizer_flags})
  # Unoptimised code runs several times slower still under ThreadSanitizer;
  # -O1 keeps the tests quick and the reports readable.
  add_compile_options($<$<CONFIG:Debug>:-O1>)
endif()

if(WIN32)
  # No mingw runtime DLL next to the program: everything is linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Windows headers: the ANSI entry points, no min/max macros.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501)
endif()
