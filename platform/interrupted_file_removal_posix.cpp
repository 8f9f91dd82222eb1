// Removing the file being written when a signal ends the process, on POSIX systems.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// ---------------------------------------------------------------- removal on interruption

namespace {

// What the signal handler may touch: fixed buffers and counters. A watched
// file is a name relative to a directory (the current one for a short
// path), so unlinkat removes a file of any path length.
struct WatchedFile {
    int directory = AT_FDCWD;
    char name[PATH_MAX] = {};  // empty: nothing to remove
};
// Watches nest: a writer may watch its new file while the caller watches one
// of its own.
constexpr sig_atomic_t MaxWatchedFiles = 4;
WatchedFile watchedFiles[MaxWatchedFiles];
ScopedDescriptor watchedDirectories[MaxWatchedFiles];  // the owners of the watches' directories
volatile sig_atomic_t watchedCount = 0;
sig_atomic_t unwatchedCount = 0;  // watches asked for beyond the room, forgotten first

// Every signal that can be caught and whose default ends the process: each
// way of being ended that leaves a chance to remove the file first.
constexpr int EndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void RemoveInterruptedFile(int signalNumber) {
    for (sig_atomic_t i = 0; i < watchedCount; ++i) {
        if (watchedFiles[i].name[0] != '\0') ::unlinkat(watchedFiles[i].directory, watchedFiles[i].name, 0);
    }
    // The process then ends as the signal would have ended it.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

void RemoveFileIfInterrupted(const std::string& path) {
    if (watchedCount == MaxWatchedFiles) {
        ++unwatchedCount;
        return;
    }
    const sig_atomic_t slot = watchedCount;
    WatchedFile& watched = watchedFiles[slot];
    watched.name[0] = '\0';
    watched.directory = AT_FDCWD;
    ReachedPath reached = Reach(path);
    if (reached.name != nullptr) {
        watchedDirectories[slot] = std::move(reached.directory);
        watched.directory = watchedDirectories[slot].IsValid() ? watchedDirectories[slot].Get() : AT_FDCWD;
        std::strcpy(watched.name, reached.name);  // the last piece fits: it is shorter than PATH_MAX
    }
    watchedCount = slot + 1;  // the handler sees the watch only once it is whole
    const auto watch = [](int signalNumber) {
        struct sigaction previous {};
        // A signal the process ignores or handles itself is left as it is.
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
            previous.sa_handler != SIG_DFL) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = RemoveInterruptedFile;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    };
    for (const int signalNumber : EndingSignals) watch(signalNumber);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) watch(signalNumber);
#endif
}

void ForgetFileIfInterrupted() {
    if (unwatchedCount > 0) {
        --unwatchedCount;
        return;
    }
    if (watchedCount == 0) return;
    const sig_atomic_t slot = watchedCount - 1;
    watchedCount = slot;  // out of the handler's sight before its directory closes
    watchedDirectories[slot].Close();
}

}  // namespace dupfinder::platform
