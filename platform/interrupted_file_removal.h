// The file being written, removed should a signal end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace dupfinder::platform {

// Until forgotten, the file is removed should the process be ended by a
// signal it can catch (on POSIX every one whose default ends the process:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGUSR1, SIGALRM, ...;
// signals the process ignores or handles itself stay as they are). A few
// files at a time, the newest forgotten first. Win32 keeps no such watch.
void RemoveFileIfInterrupted(const std::string& path);
void ForgetFileIfInterrupted();

}  // namespace dupfinder::platform
