// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <wctype.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "platform/file_system.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

bool IsOnRotationalDisk(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return false;
    // The device's queue, or for a partition the queue of the disk it is on.
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const posix::ScopedDescriptor file(::open((device + queue).c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsValid()) continue;
        char flag = '0';
        return ::read(file.Get(), &flag, 1) == 1 && flag == '1';
    }
    return false;
}

char32_t UpperCaseLetter(char32_t codePoint) {
    if (codePoint < 0x80) return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - 0x20 : codePoint;
    // The Unicode case mapping, whatever locale the process runs in.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode == static_cast<locale_t>(nullptr)) return codePoint;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(codePoint), unicode));
}

namespace {

using posix::ScopedDescriptor;
using posix::ScopedDirectory;

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    return EntryKind::Other;  // links are never followed; FIFOs, sockets, devices are not files
}

}  // namespace

struct DirectoryScan::State {
    explicit State(DIR* stream) : directory(stream) {}
    ScopedDirectory directory;
    std::string pattern;
    bool matchesEverything = false;
    const dirent* entry = nullptr;
    std::optional<struct stat> status;  // fstatat of the current entry, when taken
    bool statusTaken = false;

    const struct stat* Status() {
        if (!statusTaken) {
            statusTaken = true;
            struct stat buffer {};
            if (fstatat(dirfd(directory.Get()), entry->d_name, &buffer, AT_SYMLINK_NOFOLLOW) == 0) {
                status = buffer;
            }
        }
        return status ? &*status : nullptr;
    }
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>(opendir(directory.c_str()))) {
    state_->pattern = pattern;
    state_->matchesEverything = pattern == "*" || pattern == "*.*";
}

DirectoryScan::~DirectoryScan() = default;

bool DirectoryScan::Next() {
    DIR* stream = state_->directory.Get();
    if (stream == nullptr) return false;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) return false;  // the end, or a failure that ends it
        if (state_->matchesEverything || WildcardMatch(state_->pattern, entry->d_name)) {
            state_->entry = entry;
            state_->status.reset();
            state_->statusTaken = false;
            return true;
        }
    }
}

std::string_view DirectoryScan::Name() const { return state_->entry->d_name; }

EntryKind DirectoryScan::Kind() {
    switch (state_->entry->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    const struct stat* status = state_->Status();
    return status != nullptr ? KindOfMode(status->st_mode) : EntryKind::Other;
}

std::optional<std::uint64_t> DirectoryScan::Size() {
    const struct stat* status = state_->Status();
    // The entry may have vanished or changed kind since it was listed.
    if (status == nullptr || !S_ISREG(status->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status->st_size);
}

struct ReadOnlyFile::State {
    ScopedDescriptor file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    // O_NONBLOCK: a FIFO put in a file's place must not hang the search.
    ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsValid()) return;
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    // O_NONBLOCK changes nothing for a regular file, so it can stay set.
    state_->size = static_cast<std::uint64_t>(status.st_size);
    constexpr std::uint64_t LargeFile = 4u << 20;  // read-ahead advice pays only for these
    if (state_->size >= LargeFile) posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    state_->file = std::move(file);
}

ReadOnlyFile::~ReadOnlyFile() = default;

bool ReadOnlyFile::IsOpen() const { return state_->file.IsValid(); }
std::uint64_t ReadOnlyFile::Size() const { return state_->size; }

std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(state_->file.Get(), buffer + total, length - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file or a read error: the caller sees a short count
        }
    }
    return total;
}

struct WritableFile::State {
    ScopedDescriptor file;
};

WritableFile::WritableFile(const std::string& path) : state_(std::make_unique<State>()) {
    state_->file = ScopedDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::IsOpen() const { return state_->file.IsValid(); }

bool WritableFile::Write(std::string_view bytes) {
    if (!state_->file.IsValid()) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(state_->file.Get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WritableFile::Close() { return state_->file.Close(); }

std::string CurrentDirectory() {
    std::string directory(256, '\0');
    while (getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return {};
        directory.resize(directory.size() * 2);
    }
    directory.resize(std::strlen(directory.c_str()));
    return directory;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

double LocalTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const long milliseconds = now.tv_nsec / 1000000;
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(milliseconds) / 1000.0;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseBinaryStandardOutput() {}

std::string CreateTemporaryFile() {
    const char* directory = std::getenv("TMPDIR");
    std::string path = (directory != nullptr && directory[0] != '\0') ? directory : "/tmp";
    if (path.back() != '/') path += '/';
    path += "dupfind-XXXXXX";
    // mkstemp creates the file exclusively, so nobody else owns the name.
    const ScopedDescriptor file(mkstemp(path.data()));
    return file.IsValid() ? path : std::string();
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

// What the signal handler may touch: a fixed buffer and a flag.
char interruptedFilePath[4096];
volatile sig_atomic_t interruptedFileSet = 0;

extern "C" void RemoveInterruptedFile(int signalNumber) {
    if (interruptedFileSet != 0) ::unlink(interruptedFilePath);
    // The process then ends as the signal would have ended it.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

void RemoveFileIfInterrupted(const std::string& path) {
    if (path.size() >= sizeof interruptedFilePath) return;
    interruptedFileSet = 0;
    std::memcpy(interruptedFilePath, path.c_str(), path.size() + 1);
    interruptedFileSet = 1;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = RemoveInterruptedFile;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

void ForgetFileIfInterrupted() { interruptedFileSet = 0; }

}  // namespace dupfinder::platform

// ---------------------------------------------------------------- to be built
namespace dupfinder::platform {

std::optional<FileIdentity> DirectoryScan::Identity() { return std::nullopt; }
bool DirectoryScan::Failed() const { return false; }
std::optional<FileIdentity> ReadOnlyFile::Identity() const { return std::nullopt; }
std::optional<FileIdentity> IdentityOf(const std::string&) { return std::nullopt; }

struct ReplacementFile::State {
    explicit State(const std::string& path) : file(path) {}
    WritableFile file;
    std::string problem;
    std::vector<FileIdentity> identities;
    bool ok = true;
};

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>(target)) {
    if (!state_->file.IsOpen()) state_->problem = "cannot be opened";
}
ReplacementFile::~ReplacementFile() = default;
bool ReplacementFile::IsOpen() const { return state_->file.IsOpen(); }
const std::string& ReplacementFile::Problem() const { return state_->problem; }
bool ReplacementFile::Write(std::string_view bytes) {
    const bool written = state_->file.Write(bytes);
    state_->ok = state_->ok && written;
    return written;
}
bool ReplacementFile::Commit() { return state_->file.Close() && state_->ok; }
const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }
const std::string& ReplacementFile::NewFilePath() const { return state_->problem; }

bool WriteStandardOutput(std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace dupfinder::platform
