#include "tests/support/child_process.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/names/name_text.h"
#include "platform/win32_handles.h"
#include "tests/support/win32_wide_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/posix_descriptors.h"
#endif

namespace dupfinder::testing {

namespace {

constexpr std::chrono::seconds LongestRun{120};

}  // namespace

#ifdef _WIN32

namespace {

// The program's path as this build knows it: a Linux path under Wine's
// drive Z:, a Windows path otherwise.
std::string ProgramPath() {
    std::string path = DUPFIND_PROGRAM;
    if (!path.empty() && path.front() == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// One argument quoted so that the child reads it back as it was (the C
// runtime and CommandLineToArgvW read quotes and backslashes alike).
std::string QuotedArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += argument[i];
    }
    quoted += '"';
    return quoted;
}

// The test's environment with TMP and TEMP pointing at `temporary` when set,
// as a block of NUL-terminated texts ended by an empty one.
std::string EnvironmentBlock(const std::string& temporary) {
    const std::unique_ptr<char, BOOL(WINAPI*)(LPCH)> strings(GetEnvironmentStringsA(), FreeEnvironmentStringsA);
    std::string block;
    const auto isTemporaryVariable = [](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        return EqualIgnoringAsciiCase(name, "TMP") || EqualIgnoringAsciiCase(name, "TEMP");
    };
    for (const char* entry = strings.get(); entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (temporary.empty() || !isTemporaryVariable(entry)) block.append(entry).push_back('\0');
    }
    if (!temporary.empty()) {
        for (const char* name : {"TMP=", "TEMP="}) block.append(name).append(temporary).push_back('\0');
    }
    block.push_back('\0');
    return block;
}

struct Pipe {
    win32::FileHandle Read;
    win32::FileHandle Write;  // inherited by the child
};

Pipe MakePipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe pipe;
    if (!CreatePipe(&read, &write, &inheritable, 0)) return pipe;
    pipe.Read.Reset(read);
    pipe.Write.Reset(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

void ReadAll(HANDLE handle, std::string& into) {
    char buffer[4096];
    DWORD length = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &length, nullptr) && length > 0) into.append(buffer, length);
}

}  // namespace

ProgramRun RunDupfind(const ProgramStart& start) {
    ProgramRun run;
    std::string commandLine = QuotedArgument(ProgramPath());
    for (const std::string& argument : start.Arguments) commandLine += " " + QuotedArgument(argument);

    Pipe output = MakePipe();
    Pipe error = MakePipe();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::FileHandle input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
    if (!start.StandardOutputFile.empty()) {
        output.Read.Reset();
        output.Write.Reset(CreateFileW(WideText(start.StandardOutputFile).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_ALWAYS, 0, nullptr));
    }
    if (!output.Write.IsValid() || !error.Read.IsValid() || !input.IsValid()) return run;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Write.Get();
    startup.hStdError = error.Write.Get();
    PROCESS_INFORMATION process{};
    // Detached: the program talks only through the pipes, so it gets no
    // console to find a terminal in.
    // A reader gone from the start: the first write fails, whenever it comes.
    if (start.StandardOutputClosed) output.Read.Reset();
    std::string environment = EnvironmentBlock(start.TemporaryFiles);
    // The arguments and paths are UTF-8, so that any name can be given.
    std::wstring wideCommandLine = WideText(commandLine);
    const std::wstring workingDirectory = WideText(start.WorkingDirectory);
    const BOOL started = CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                        environment.data(), workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                                        &startup, &process);
    // Only the child may hold the writing ends, so the reads end with it.
    output.Write.Reset();
    error.Write.Reset();
    input.Reset();
    if (!started) return run;
    const win32::FileHandle processHandle(process.hProcess);
    const win32::FileHandle threadHandle(process.hThread);

    std::thread errorReader([&] { ReadAll(error.Read.Get(), run.StandardError); });
    std::thread outputReader([&] {
        if (output.Read.IsValid()) ReadAll(output.Read.Get(), run.StandardOutput);
    });
    const DWORD waited = WaitForSingleObject(processHandle.Get(), static_cast<DWORD>(LongestRun.count() * 1000));
    if (waited != WAIT_OBJECT_0) TerminateProcess(processHandle.Get(), 1);
    outputReader.join();
    errorReader.join();
    DWORD exitCode = 0;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(processHandle.Get(), &exitCode)) {
        run.ExitStatus = static_cast<int>(exitCode);
    }
    return run;
}

#else

namespace {

using Descriptor = posix::ScopedDescriptor;

struct Pipe {
    Descriptor Read;
    Descriptor Write;
};

Pipe MakePipe() {
    int ends[2] = {-1, -1};
    Pipe pipe;
    if (::pipe2(ends, O_CLOEXEC) != 0) return pipe;
    pipe.Read.Reset(ends[0]);
    pipe.Write.Reset(ends[1]);
    return pipe;
}

// A pseudo-terminal in raw mode, so that bytes pass through unchanged.
Pipe MakeTerminal() {
    Pipe terminal;
    terminal.Read.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.Read.IsValid() || grantpt(terminal.Read.Get()) != 0 || unlockpt(terminal.Read.Get()) != 0) {
        return {};
    }
    const char* name = ptsname(terminal.Read.Get());
    if (name == nullptr) return {};
    terminal.Write.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (!terminal.Write.IsValid() || tcgetattr(terminal.Write.Get(), &settings) != 0) return {};
    cfmakeraw(&settings);
    tcsetattr(terminal.Write.Get(), TCSANOW, &settings);
    return terminal;
}

// Fills the pipe so that the next write to it waits.
void FillPipe(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(descriptor, block.data(), block.size()) > 0) {
    }
    fcntl(descriptor, F_SETFL, flags);
}

// True when the process holds open a file in the directory, named or not
// (the system shows a nameless one there too).
bool HoldsFileIn(pid_t process, const std::filesystem::path& directory) {
    std::error_code error;
    const std::string prefix = directory.string() + "/";
    const std::filesystem::path descriptors = "/proc/" + std::to_string(process) + "/fd";
    for (std::filesystem::directory_iterator entry(descriptors, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(entry->path(), readError).string();
        if (!readError && target.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Waits until the process holds a file open in the directory, then a little
// longer, so that it has moved on to its next step.
void AwaitOpenFileIn(pid_t process, const std::string& directory) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(directory, error);
    if (error) canonical = directory;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsFileIn(process, canonical) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Kills the child with SIGKILL as soon as the file holds a byte, unless the
// child ends first.
void KillOnceWritten(pid_t child, const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::file_size(file, error) > 0 && !error) {
            kill(child, SIGKILL);
            return;
        }
        siginfo_t state{};
        if (waitid(P_PID, static_cast<id_t>(child), &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid == child) {
            return;  // it ended before it wrote
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Reads to the end; a terminal whose other side is closed reports EIO.
void ReadAll(int descriptor, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
        if (length > 0) {
            into.append(buffer, static_cast<std::size_t>(length));
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// The spawn's file actions, released at the end.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

ProgramRun RunDupfind(const ProgramStart& start) {
    ProgramRun run;
    Pipe output = MakePipe();
    Pipe error = start.StandardErrorOnTerminal ? MakeTerminal() : MakePipe();
    if (!output.Write.IsValid() || !error.Write.IsValid()) return run;
    if (start.SignalAtFirstStatus != 0) {
        FillPipe(error.Write.Get());
        const rlimit noCoreFiles{0, 0};  // inherited by the program
        ::setrlimit(RLIMIT_CORE, &noCoreFiles);
    }
    // A reader gone from the start: the first write fails, whenever it comes.
    if (start.StandardOutputClosed) output.Read.Reset();
    if (start.StandardErrorClosed) error.Read.Reset();

    FileActions actions;
    const std::string input = start.StandardInputFile.empty() ? std::string("/dev/null") : start.StandardInputFile;
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    if (start.StandardOutputFile.empty()) {
        posix_spawn_file_actions_adddup2(actions.Get(), output.Write.Get(), STDOUT_FILENO);
    } else {
        output.Read.Reset();
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, start.StandardOutputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_adddup2(actions.Get(), error.Write.Get(), STDERR_FILENO);
    if (!start.WorkingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.Get(), start.WorkingDirectory.c_str());
    }
    std::vector<std::string> texts = start.Launcher;
    texts.emplace_back(DUPFIND_PROGRAM);
    texts.insert(texts.end(), start.Arguments.begin(), start.Arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> given = start.Environment;
    if (!start.TemporaryFiles.empty()) given.push_back("TMPDIR=" + start.TemporaryFiles);
    const auto isGiven = [&given](std::string_view entry) {
        for (const std::string& variable : given) {
            const std::string_view name = std::string_view(variable).substr(0, variable.find('=') + 1);
            if (entry.substr(0, name.size()) == name) return true;
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isGiven(*entry)) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), given.begin(), given.end());
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawnp(&child, texts.front().c_str(), actions.Get(), nullptr, argv.data(), envp.data());
    // Only the child may hold the writing ends, so the reads end with it.
    output.Write.Reset();
    error.Write.Reset();
    if (spawned != 0) return run;
    if (start.SignalAtFirstStatus != 0) {
        AwaitOpenFileIn(child, start.OpenFileIn);
        kill(child, start.SignalAtFirstStatus);
    }
    if (!start.KillOnceWritten.empty()) KillOnceWritten(child, start.KillOnceWritten);

    std::thread errorReader([&] {
        if (error.Read.IsValid()) ReadAll(error.Read.Get(), run.StandardError);
    });
    std::thread outputReader([&] {
        if (output.Read.IsValid()) ReadAll(output.Read.Get(), run.StandardOutput);
    });
    const auto deadline = std::chrono::steady_clock::now() + LongestRun;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        status = -1;
    }
    outputReader.join();
    errorReader.join();
    if (waited == child && WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
    return run;
}

#endif

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

}  // namespace dupfinder::testing

