// The results file on POSIX systems: written beside its target and put in its place at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// ---------------------------------------------------------------- the results file

namespace {

constexpr int InPlaceFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
constexpr mode_t NewFileMode = 0666;  // less the umask, as for any new file

// Files of the system itself: /dev/stdout may resolve to a regular file,
// which must be written through, not replaced.
bool IsSystemPath(std::string_view path) { return path.starts_with("/dev/") || path.starts_with("/proc/"); }

// Links followed before a target counts as a loop (the system's own limit).
constexpr int MaxLinksFollowed = 40;

// The path of the regular file a writer replaces, links followed; none when
// the target is written in place. A path where nothing exists yet is where
// the new file goes.
std::optional<std::string> PathToReplace(const std::string& target) {
    std::string path = target;
    for (int followed = 0;; ++followed) {
        if (IsSystemPath(path)) return std::nullopt;
        struct stat status {};
        if (!LinkStatusOf(path, status) || S_ISREG(status.st_mode)) return path;
        if (!S_ISLNK(status.st_mode) || followed == MaxLinksFollowed) return std::nullopt;
        std::optional<std::string> text = LinkTextOf(path);
        if (!text || text->empty()) return std::nullopt;
        path = text->front() == '/' ? *std::move(text) : std::string(DirectoryPartOf(path)) + *text;
    }
}

// The process's umask, read where the system shows it so that it never
// changes, not even for a moment; asked of umask itself elsewhere.
mode_t CurrentUmask() {
    const ScopedDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status.IsValid()) {
        char text[4096];
        const ssize_t length = ::read(status.Get(), text, sizeof text - 1);
        if (length > 0) {
            text[length] = '\0';
            if (const char* field = std::strstr(text, "\nUmask:")) {
                return static_cast<mode_t>(std::strtoul(field + std::strlen("\nUmask:"), nullptr, 8));
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The new file's name: hidden, beside the file it replaces, made unique.
constexpr std::string_view UniqueSuffix = ".XXXXXX";
constexpr std::size_t MaxNameKept = 200;  // room for the dot and the suffix within a name's limit

std::string NewFileTemplate(const std::string& place) {
    const std::string directory(DirectoryPartOf(place));
    const std::string name = place.substr(directory.size(), MaxNameKept);
    return directory + "." + name + std::string(UniqueSuffix);
}

constexpr int MaxUniqueNameAttempts = 100;

// Replaces the X's that end `name` with letters that make it unlikely to
// be taken.
void ChooseUniqueSuffix(std::string& name) {
    static std::atomic<std::uint64_t> attempts{0};
    constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                         (attempts++ * 0x9E3779B97F4A7C15u);
    for (std::size_t i = name.size() - (UniqueSuffix.size() - 1); i < name.size(); ++i) {
        name[i] = Letters[seed % Letters.size()];
        seed /= Letters.size();
    }
}

// Creates the file the template names, its X's replaced to make it unique,
// and writes the name chosen into the template.
ScopedDescriptor CreateUniqueFile(std::string& path) {
    if (FitsOneCall(path)) return ScopedDescriptor(::mkostemp(path.data(), O_CLOEXEC));
    // mkostemp takes no directory: the same, relative to the directory reached.
    ReachedPath reached = Reach(path);
    if (reached.name == nullptr) return ScopedDescriptor();
    std::string name = reached.name;
    for (int attempt = 0; attempt < MaxUniqueNameAttempts; ++attempt) {
        ChooseUniqueSuffix(name);
        ScopedDescriptor file(::openat(reached.At(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.IsValid()) {
            path.replace(path.size() - name.size(), name.size(), name);
            return file;
        }
        if (errno != EEXIST) break;
    }
    return ScopedDescriptor();
}

#ifdef O_TMPFILE
// The path through which a nameless file can be given a name without
// privileges: linkat of /proc/self/fd/N follows it to the open file.
std::string OpenFilePath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Gives the open nameless file the name `name` in the directory `at`; false
// when the name is taken or the file cannot be named.
bool NameOpenFile(int descriptor, int at, const char* name) {
    // Either way the name appears whole, pointing at the written file.
    if (::linkat(descriptor, "", at, name, AT_EMPTY_PATH) == 0) return true;  // with CAP_DAC_READ_SEARCH
    if (errno == EEXIST) return false;
    return ::linkat(AT_FDCWD, OpenFilePath(descriptor).c_str(), at, name, AT_SYMLINK_FOLLOW) == 0;
}
#endif

}  // namespace

struct ReplacementFile::State {
    ScopedDescriptor file;
    bool directoryNotWritable = false;
    std::string newPath;  // the new file until it takes the target's place or is removed; empty in place
    std::string replacedPath;
    bool nameless = false;  // the new file has no name until Commit gives it the target's
    std::string problem;
    std::vector<FileIdentity> identities;
    bool ok = true;

    // Why the file could not be made, from errno.
    void NoteProblem() {
        directoryNotWritable = errno == EACCES || errno == EPERM || errno == EROFS;
        problem = std::strerror(errno);
    }

    void RemoveNewFile() {
        if (newPath.empty()) return;
        RemoveAnyLength(newPath);
        ForgetFileIfInterrupted();
        newPath.clear();
    }

    void OpenInPlace(const std::string& target) {
        file = ScopedDescriptor(OpenAnyLength(target, InPlaceFlags, NewFileMode));
        if (!file.IsValid()) {
            NoteProblem();
            return;
        }
        struct stat status {};
        if (::fstat(file.Get(), &status) == 0) identities.push_back(IdentityOfStatus(status));
    }

#ifdef O_TMPFILE
    // The new file without a name, in the directory of `place`; false when
    // the system or the file system makes no nameless files (a problem of
    // the directory itself is kept).
    bool OpenNameless(const std::string& place) {
        const std::string directory(DirectoryPartOf(place));
        file = ScopedDescriptor(OpenAnyLength(directory.empty() ? std::string(".") : directory,
                                              O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!file.IsValid()) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
            NoteProblem();
            return true;
        }
        // Without /proc an unprivileged process could never name it.
        if (::access(OpenFilePath(file.Get()).c_str(), F_OK) != 0) {
            file.Close();
            return false;
        }
        nameless = true;
        return true;
    }
#endif

    // Takes the owner, group and mode of the file it replaces, or the mode of
    // a new file.
    void TakeModeOf(const std::string& place) {
        struct stat own {};
        if (::fstat(file.Get(), &own) == 0) identities.push_back(IdentityOfStatus(own));
        struct stat replaced {};
        if (LinkStatusOf(place, replaced) && S_ISREG(replaced.st_mode)) {
            identities.push_back(IdentityOfStatus(replaced));
            // Owner and group only where we may give them (as root, or our own group).
            if (::fchown(file.Get(), replaced.st_uid, replaced.st_gid) != 0) {
                // not ours to give: the new file keeps our own
            }
            // After fchown, which may clear set-user and set-group bits.
            if (::fchmod(file.Get(), replaced.st_mode & 07777) != 0) ok = false;
        } else if (::fchmod(file.Get(), NewFileMode & ~CurrentUmask()) != 0) {
            ok = false;
        }
    }

    void OpenBeside(const std::string& place) {
        replacedPath = place;
#ifdef O_TMPFILE
        if (OpenNameless(place)) {
            if (file.IsValid()) TakeModeOf(place);
            return;
        }
#endif
        std::string path = NewFileTemplate(place);
        file = CreateUniqueFile(path);
        if (!file.IsValid()) {
            NoteProblem();
            return;
        }
        newPath = std::move(path);
        RemoveFileIfInterrupted(newPath);
        TakeModeOf(place);
    }

    // Gives the written nameless file the target's name: at once where there
    // is no target, else a hidden name of its own first, watched for the
    // moment it exists, and the target replaced by it.
    bool NameInPlace() {
#ifdef O_TMPFILE
        const ReachedPath target = Reach(replacedPath);
        if (target.name == nullptr) return false;
        if (NameOpenFile(file.Get(), target.At(), target.name)) return true;
        if (errno != EEXIST) return false;
        std::string hidden = NewFileTemplate(replacedPath);
        const ReachedPath beside = Reach(hidden);
        if (beside.name == nullptr) return false;
        std::string name = beside.name;
        for (int attempt = 0; attempt < MaxUniqueNameAttempts; ++attempt) {
            ChooseUniqueSuffix(name);
            hidden.replace(hidden.size() - name.size(), name.size(), name);
            RemoveFileIfInterrupted(hidden);
            if (NameOpenFile(file.Get(), beside.At(), name.c_str())) {
                const bool renamed = ::renameat(beside.At(), name.c_str(), target.At(), target.name) == 0;
                if (!renamed) ::unlinkat(beside.At(), name.c_str(), 0);
                ForgetFileIfInterrupted();
                return renamed;
            }
            const int failure = errno;
            ForgetFileIfInterrupted();
            if (failure != EEXIST) return false;
        }
#endif
        return false;
    }
};

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>()) {
    const std::optional<std::string> place = PathToReplace(target);
    if (place) {
        state_->OpenBeside(*place);
    } else {
        state_->OpenInPlace(target);
    }
}

ReplacementFile::~ReplacementFile() {
    state_->file.Close();
    state_->RemoveNewFile();
}

bool ReplacementFile::IsOpen() const { return state_->file.IsValid(); }
const std::string& ReplacementFile::Problem() const { return state_->problem; }
bool ReplacementFile::DirectoryNotWritable() const { return state_->directoryNotWritable; }

bool ReplacementFile::Write(std::string_view bytes) {
    const bool written = state_->file.IsValid() && WriteAll(state_->file.Get(), bytes);
    state_->ok = state_->ok && written;
    return written;
}

bool ReplacementFile::Commit() {
    State& state = *state_;
    if (!state.file.IsValid()) return false;
    if (state.nameless) {
        // On the disk before it takes the old file's place.
        const bool named = state.ok && ::fsync(state.file.Get()) == 0 && state.NameInPlace();
        const bool closed = state.file.Close();
        return named && closed;
    }
    if (state.newPath.empty()) {
        const bool closed = state.file.Close();
        return state.ok && closed;
    }
    // On the disk before it takes the old file's place.
    const bool synced = state.ok && ::fsync(state.file.Get()) == 0;
    const bool closed = state.file.Close();
    if (!synced || !closed || !RenameAnyLength(state.newPath, state.replacedPath)) {
        state.RemoveNewFile();
        return false;
    }
    state.newPath.clear();
    ForgetFileIfInterrupted();
    return true;
}

const std::string& ReplacementFile::NewFilePath() const { return state_->newPath; }
const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }

}  // namespace dupfinder::platform
