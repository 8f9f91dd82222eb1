// Owners of POSIX descriptors and directory streams; -1 and null are empty.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "platform/scoped_owner.h"

namespace dupfinder::posix {

// Any negative value counts as empty, so the -1 of a failed open can be handed to the owner and is
// not closed.
struct DescriptorTraits {
    using Value = int;
    static constexpr int None = -1;
    static bool IsNone(int descriptor) { return descriptor < 0; }
    // ScopedOwner lets go of the value first, so a close that fails is reported but not repeated.
    static bool Close(int descriptor) { return ::close(descriptor) == 0; }
};

struct DirectoryStreamTraits {
    using Value = DIR*;
    static constexpr DIR* None = nullptr;
    static bool IsNone(DIR* stream) { return stream == nullptr; }
    static bool Close(DIR* stream) { return ::closedir(stream) == 0; }
};

using ScopedDescriptor = ScopedOwner<DescriptorTraits>;
using ScopedDirectory = ScopedOwner<DirectoryStreamTraits>;

}  // namespace dupfinder::posix
