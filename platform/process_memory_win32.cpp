// The process's own memory on Win32.
#include "platform/process_memory.h"

namespace dupfinder::platform {

// The process heap gives freed pages back by itself.
void ReturnFreedMemory() {}

}  // namespace dupfinder::platform
