// What a held directory is on POSIX: a descriptor reached without following
// a link, shared by the steps on single files and on whole trees.
#pragma once

#include "platform/file_actions.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

struct ActingDirectory::State {
    posix::ScopedDescriptor directory;
};

}  // namespace dupfinder::platform
