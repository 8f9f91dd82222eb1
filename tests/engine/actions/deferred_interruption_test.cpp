// An interruption (SIGINT, SIGTERM, SIGHUP) that reaches a process whose
// threads keep starting and ending step sequences ends it between two of
// them, whichever thread the signal lands on and whenever it comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_actions.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;

// Each thread's sequence makes a name on entering and removes it on leaving:
// a name left behind is a sequence the ending cut in two. Between sequences
// a thread works a little, so that at times no sequence is under way.
[[noreturn]] void RunSequencesForever(const fs::path& directory, int threads) {
    const auto sequences = [&directory](int thread) {
        const std::string name = (directory / ("inside-" + std::to_string(thread))).string();
        for (;;) {
            {
                const platform::InterruptionsDeferred deferred;
                const int made = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
                if (made >= 0) ::close(made);
                ::unlink(name.c_str());
            }
            for (int i = 0; i < 20; ++i) ::getppid();
        }
    };
    std::vector<std::thread> others;
    for (int thread = 1; thread < threads; ++thread) others.emplace_back(sequences, thread);
    sequences(0);
    std::abort();
}

TEST(DeferredInterruption, EndsTheProcessBetweenTwoSequencesWhicheverThreadItReaches) {
    std::mt19937 random(11);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int rounds = 0;
    for (const int threads : {1, 2, 3, 8}) {
        for (int round = 0; round < 25; ++round, ++rounds) {
            const testing::TemporaryDirectory directory;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) RunSequencesForever(directory.Path(), threads);
            // The first sequence installs the handlers: wait until one has run.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
            const int signalNumber = signals[rounds % 3];
            ::kill(child, signalNumber);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signalNumber);
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(directory.Path())) left.push_back(entry.path().string());
            ASSERT_TRUE(left.empty()) << threads << " threads, round " << round << ": " << left.front();
        }
    }
}

}  // namespace
}  // namespace dupfinder
