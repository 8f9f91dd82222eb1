// The process's own memory on POSIX systems.
#include "platform/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dupfinder::platform {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    // Every arena, not only the top of each: freed pages in the middle go too.
    ::malloc_trim(0);
#endif
}

}  // namespace dupfinder::platform
