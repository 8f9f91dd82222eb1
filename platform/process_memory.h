// The process's own memory, as the system lends it.
#pragma once

namespace dupfinder::platform {

// Gives the system back the pages of memory freed so far that the
// allocator would otherwise keep for reuse: what threads allocated and
// another thread freed stays with their arenas until then.
void ReturnFreedMemory();

}  // namespace dupfinder::platform
