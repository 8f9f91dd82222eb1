// dupfind --link killed outright (SIGKILL) at random moments: afterwards
// every path holds its bytes, and every temporary name left behind holds
// the bytes of the kept file. Interrupted (SIGINT, SIGTERM, SIGHUP), it
// ends between two files and leaves no temporary name at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions/actions.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

extern char** environ;

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::Sha256Of;
using testing::TemporaryDirectory;

constexpr int Pairs = 2000;
constexpr int Kills = 100;

std::string CopyOf(int pair) { return "b/d" + std::to_string(pair % 20) + "/f" + std::to_string(pair); }
std::string KeptOf(int pair) { return "a/d" + std::to_string(pair % 20) + "/f" + std::to_string(pair); }

// Starts dupfind --link on the tree; its output goes nowhere, or its log
// (a line per file linked) to `logPipe` when given.
pid_t StartLinking(const fs::path& directory, const std::vector<std::string>& options = {}, int logPipe = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (logPipe >= 0) {
        posix_spawn_file_actions_adddup2(&actions, logPipe, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> arguments = {DUPFIND_PROGRAM, "--link", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"a", "b"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, DUPFIND_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// A run of dupfind --link whose log is read as it comes: Linking() returns
// once the first file has been linked.
class LinkingRun {
public:
    explicit LinkingRun(const fs::path& directory) {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) return;
        child_ = StartLinking(directory, {}, ends[1]);
        ::close(ends[1]);
        reader_ = std::thread([this, in = ends[0]] {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got <= 0 && !(got < 0 && errno == EINTR)) break;
                if (got > 0) {
                    const std::lock_guard lock(mutex_);
                    started_ = true;
                    changed_.notify_all();
                }
            }
            ::close(in);
            const std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~LinkingRun() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            End();
        }
        if (reader_.joinable()) reader_.join();
    }
    LinkingRun(const LinkingRun&) = delete;
    LinkingRun& operator=(const LinkingRun&) = delete;

    pid_t Child() const { return child_; }
    // True once a file is linked; false when the run ended first.
    bool Linking() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_ || ended_; });
        return started_;
    }
    int End() {
        int status = 0;
        if (child_ > 0) ::waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }

private:
    pid_t child_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ended_ = false;
};

int LinkedCount(const TemporaryDirectory& root) {
    int linked = 0;
    for (int pair = 0; pair < Pairs; ++pair) {
        struct stat status {};
        if (::stat(root.TextOf(CopyOf(pair)).c_str(), &status) == 0 && status.st_nlink > 1) ++linked;
    }
    return linked;
}

TEST(KilledRun, LeavesEveryPathItsBytesAndOnlyTemporaryNamesHoldingTheKeptFilesBytes) {
    const TemporaryDirectory root;
    std::map<std::string, std::string> sums;  // path -> SHA-256
    std::mt19937 random(2026);
    std::map<std::string, std::string> original;  // path -> bytes
    for (int pair = 0; pair < Pairs; ++pair) {
        const std::string bytes = testing::RandomBytes(256 + random() % 1792, static_cast<std::uint32_t>(pair));
        original[KeptOf(pair)] = original[CopyOf(pair)] = bytes;
        root.WriteFile(KeptOf(pair), bytes);
        root.WriteFile(CopyOf(pair), bytes);
        sums[KeptOf(pair)] = sums[CopyOf(pair)] = Sha256Of(bytes);
    }
    std::set<std::string> keptSums;
    for (int pair = 0; pair < Pairs; ++pair) keptSums.insert(sums[KeptOf(pair)]);
    const auto restoreCopies = [&] {
        for (int pair = 0; pair < Pairs; ++pair) {
            struct stat status {};
            const std::string copy = root.TextOf(CopyOf(pair));
            if (::stat(copy.c_str(), &status) == 0 && status.st_nlink > 1) {
                fs::remove(copy);
                root.WriteFile(CopyOf(pair), original[CopyOf(pair)]);
            }
        }
    };

    // How long the linking of a whole run takes here, from its first file
    // linked to its end: the kills fall anywhere in it.
    std::chrono::microseconds runTime{};
    {
        LinkingRun whole(root.Path());
        ASSERT_GT(whole.Child(), 0);
        ASSERT_TRUE(whole.Linking());
        const auto started = std::chrono::steady_clock::now();
        const int status = whole.End();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    }
    ASSERT_EQ(LinkedCount(root), Pairs);
    restoreCopies();

    int killedWhileLinking = 0;
    int temporariesLeft = 0;
    int kills = 0;
    // At least Kills kills; on a machine so busy that too few of them fall
    // inside the linking, more, up to three times as many.
    const auto enoughWhileLinking = [&] { return killedWhileLinking > Kills / 10; };
    for (int kill = 0; kill < Kills || (!enoughWhileLinking() && kill < 3 * Kills); ++kill) {
        ++kills;
        const int linkedBefore = LinkedCount(root);
        {
            LinkingRun run(root.Path());
            ASSERT_GT(run.Child(), 0);
            // A random moment of the linking (the search before it changes nothing).
            if (run.Linking()) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    random() % (static_cast<std::uint64_t>(runTime.count()) + 1)));
            }
            ::kill(run.Child(), SIGKILL);
            run.End();
        }
        const int linkedAfter = LinkedCount(root);
        if (linkedAfter > linkedBefore && linkedAfter < Pairs) ++killedWhileLinking;

        // Every path holds its bytes: compared whole after every kill, and
        // as lists of SHA-256 sums before and after all of them.
        std::vector<std::string> problems;
        for (const auto& [path, bytes] : original) {
            if (ReadWholeFile(root.TextOf(path)) != bytes) problems.push_back(path + " lost its bytes");
        }
        for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(std::string(TemporaryNamePrefix), 0) != 0) continue;
            ++temporariesLeft;
            if (keptSums.count(Sha256Of(ReadWholeFile(entry.path().string()))) == 0)
                problems.push_back(entry.path().string() + " holds bytes of no kept file");
            fs::remove(entry.path());
        }
        ASSERT_TRUE(problems.empty()) << "after kill " << kill << ": " << problems.front();
        if (linkedAfter > Pairs / 2) restoreCopies();
    }
    std::map<std::string, std::string> sumsAfter;
    for (const auto& [path, sum] : sums) sumsAfter[path] = Sha256Of(ReadWholeFile(root.TextOf(path)));
    EXPECT_EQ(sumsAfter, sums);
    std::cout << "linking of a whole run " << runTime.count() / 1000 << " ms; " << kills << " kills, " << killedWhileLinking
              << " while linking, " << temporariesLeft << " temporary names left, every one holding kept bytes\n";
    RecordProperty("KilledWhileLinking", killedWhileLinking);
    RecordProperty("TemporaryNamesLeft", temporariesLeft);
    // The claim is about kills during the linking: enough of them land there.
    EXPECT_TRUE(enoughWhileLinking()) << killedWhileLinking << " of " << kills << " kills fell while linking";
}

TEST(InterruptedRun, EndsBetweenTwoFilesAndLeavesNoTemporaryName) {
    const TemporaryDirectory root;
    std::map<std::string, std::string> sums;
    const auto bytesOf = [](int pair) { return testing::RandomBytes(1024, static_cast<std::uint32_t>(pair)); };
    for (int pair = 0; pair < Pairs; ++pair) {
        root.WriteFile(KeptOf(pair), bytesOf(pair));
        root.WriteFile(CopyOf(pair), bytesOf(pair));
        sums[KeptOf(pair)] = sums[CopyOf(pair)] = Sha256Of(bytesOf(pair));
    }
    // Every copy its own file again.
    const auto restoreCopies = [&] {
        for (int pair = 0; pair < Pairs; ++pair) {
            struct stat status {};
            if (::stat(root.TextOf(CopyOf(pair)).c_str(), &status) == 0 && status.st_nlink > 1) {
                fs::remove(root.TextOf(CopyOf(pair)));
                root.WriteFile(CopyOf(pair), bytesOf(pair));
            }
        }
    };
    std::mt19937 random(7);
    int interruptedWhileLinking = 0;
    // One thread links for most of the run; every core links many files at once.
    for (const std::vector<std::string>& threads : {std::vector<std::string>{"-j", "1"}, std::vector<std::string>{}}) {
        // A whole run on a copy of the tree tells how long one takes here.
        const TemporaryDirectory scratch;
        fs::copy(root.Path(), scratch.Path() / "tree", fs::copy_options::recursive);
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        const pid_t whole = StartLinking(scratch.Path() / "tree", threads);
        ASSERT_GT(whole, 0);
        ::waitpid(whole, &status, 0);
        const auto runTime =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP}) {
            restoreCopies();
            const pid_t child = StartLinking(root.Path(), threads);
            ASSERT_GT(child, 0);
            // Late in the run: the files are being linked by then.
            const auto late = std::chrono::microseconds(random() % static_cast<std::uint64_t>(runTime.count() * 4 / 10 + 1));
            std::this_thread::sleep_for(runTime / 2 + late);
            ::kill(child, signalNumber);
            ::waitpid(child, &status, 0);
            const int linkedAfter = LinkedCount(root);
            if (WIFSIGNALED(status) && linkedAfter > 0 && linkedAfter < Pairs) ++interruptedWhileLinking;
            for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
                EXPECT_NE(entry.path().filename().string().rfind(std::string(TemporaryNamePrefix), 0), 0u)
                    << entry.path();
            }
            for (const auto& [path, sum] : sums) ASSERT_EQ(Sha256Of(ReadWholeFile(root.TextOf(path))), sum) << path;
        }
    }
    std::cout << interruptedWhileLinking << " runs interrupted while linking\n";
    EXPECT_GT(interruptedWhileLinking, 0);
}

}  // namespace
}  // namespace dupfinder
