// Standard input, output and error on POSIX systems, and the terminal behind them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

bool WriteStandardOutput(std::string_view bytes) {
    // What stdio still holds goes first, so the bytes keep their order.
    const bool flushed = std::fflush(stdout) == 0;
    return WriteAll(STDOUT_FILENO, bytes) && flushed;
}

bool ReadStandardInput(std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteStandardText(StandardStream stream, std::string_view text) {
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsPipe() {
    struct stat status {};
    return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

unsigned TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

volatile std::sig_atomic_t terminalResized = 1;  // the first call asks

extern "C" void NoteTerminalResized(int) { terminalResized = 1; }

// Which ends of the pipe with inode `pipe` process `pid` holds.
struct PipeEnds {
    bool Reads = false;
    bool Writes = false;
};
PipeEnds EndsOfPipe(const std::string& pid, ino_t pipe) {
    PipeEnds ends;
    const std::string directory = "/proc/" + pid + "/fd";
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return ends;
    const std::string wanted = "pipe:[" + std::to_string(pipe) + "]";
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const ssize_t length = ::readlink((directory + "/" + entry->d_name).c_str(), target, sizeof target);
        if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != wanted) continue;
        // The descriptor's flags tell the read end from the write end.
        const std::string info = "/proc/" + pid + "/fdinfo/" + entry->d_name;
        if (std::FILE* file = std::fopen(info.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, file) != nullptr) {
                unsigned long flags = 0;
                if (std::sscanf(line, "flags: %lo", &flags) != 1) continue;
                if ((flags & O_ACCMODE) == O_RDONLY) {
                    ends.Reads = true;
                } else {
                    ends.Writes = true;
                }
            }
            std::fclose(file);
        }
    }
    ::closedir(listing);
    return ends;
}

// The process group of `pid` as /proc gives it, -1 when unknown.
pid_t GroupOf(const std::string& pid) {
    std::FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (file == nullptr) return -1;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // After the command's name, in parentheses, which may hold anything.
    const char* end = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    long group = -1;
    if (end == nullptr || std::sscanf(end + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
    return static_cast<pid_t>(group);
}

}  // namespace

namespace {

// The disposition SIGWINCH had before the watch, given back when it ends:
// a screen drawn later (ncurses) installs its own only over the default.
struct sigaction windowSizeBefore {};
bool watchingWindowSize = false;

}  // namespace

bool TerminalSizeMayHaveChanged() {
    if (!watchingWindowSize) {
        struct sigaction action {};
        action.sa_handler = NoteTerminalResized;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGWINCH, &action, &windowSizeBefore) != 0) return true;
        watchingWindowSize = true;
        terminalResized = 1;
    }
    const bool changed = terminalResized != 0;
    terminalResized = 0;
    return changed;
}

void StopWatchingTerminalSize() {
    if (!watchingWindowSize) return;
    ::sigaction(SIGWINCH, &windowSizeBefore, nullptr);
    watchingWindowSize = false;
}

void EndStandardOutputAndAwaitItsReaders() {
    std::fflush(stdout);
    struct stat status {};
    const bool pipe = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
    // Standard output becomes /dev/null: the reader sees the end, and a
    // later write goes nowhere instead of ending the process.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDOUT_FILENO);
        ::close(nowhere);
    } else {
        ::close(STDOUT_FILENO);
    }
    if (!pipe) return;
    // Its readers in this process group: the pager of the pipeline. Should
    // any other process (or another descriptor of this one) write to the
    // pipe, the readers see its end only after this process has ended
    // (`(dupfind A; dupfind B) | sort`): then nothing waits.
    const pid_t group = ::getpgrp();
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> readers;
    bool otherWriters = EndsOfPipe(self, status.st_ino).Writes;
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(processes)) {
            const std::string pid = entry->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
            const PipeEnds ends = EndsOfPipe(pid, status.st_ino);
            otherWriters = otherWriters || ends.Writes;
            if (ends.Reads && GroupOf(pid) == group) readers.push_back(pid);
        }
        ::closedir(processes);
    }
    if (otherWriters) return;
    // A process that ended holds no descriptor any more, reaped or not.
    for (const std::string& reader : readers) {
        while (EndsOfPipe(reader, status.st_ino).Reads) ::usleep(50 * 1000);
    }
}

}  // namespace dupfinder::platform
