// Every parallel stage meets a failed allocation on a worker, and the pool
// meets a system that gives fewer threads than asked: the search reports
// running out of memory, or completes with the threads it got, and never
// hangs or ends the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/search.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace {

// Once armed, the next allocation made on a thread other than the test's
// own fails.
std::atomic<bool> FailNextWorkerAllocation{false};
std::atomic<std::thread::id> TestThread{};

void* Allocate(std::size_t size) {
    if (FailNextWorkerAllocation.load(std::memory_order_relaxed) &&
        std::this_thread::get_id() != TestThread.load(std::memory_order_relaxed) &&
        FailNextWorkerAllocation.exchange(false)) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// These allocate with malloc, so their deletes free; the compiler cannot see
// that they pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace dupfinder {
namespace {

using testing::TemporaryDirectory;

// Groups under both rules, some files larger than the content rule's first
// part (64 KiB) so that every stage of it reads, in enough directories for the walk to
// hand work out.
void MakeTree(const TemporaryDirectory& root) {
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 6; ++f) {
            const std::string contents = f % 2 == 0 ? std::string(static_cast<std::size_t>(70000 + f), 'a') : "small " + std::to_string(f);
            root.WriteFile("dir" + std::to_string(d) + "/sub/file" + std::to_string(f) + ".txt", contents);
        }
    }
}

// Arms the failure when its stage begins.
class ArmingObserver final : public SearchObserver {
public:
    explicit ArmingObserver(SearchStage stage) : stage_(stage) {}
    void StageEntered(SearchStage stage) override {
        if (stage == stage_) FailNextWorkerAllocation = true;
    }

private:
    SearchStage stage_;
};

struct AllocationCase {
    const char* name;
    SearchStage stage;  // the failure is armed when it begins
    MatchRule rule;
    bool verify;
    unsigned threads;
};

class FailedWorkerAllocationTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(FailedWorkerAllocationTest, EndsTheSearchAsOutOfMemory) {
    const AllocationCase& c = GetParam();
    TestThread = std::this_thread::get_id();
    const TemporaryDirectory root;
    MakeTree(root);
    SearchRequest request;
    request.Match = c.rule;
    request.Verify = c.verify;
    request.Threads = c.threads;
    ArmingObserver observer(c.stage);
    const testing::SearchResults found = testing::SearchRoot(root, request, observer);
    const bool fired = !FailNextWorkerAllocation.exchange(false);
    EXPECT_TRUE(fired) << "no worker allocated after the stage began";
    EXPECT_EQ(found.Report.Outcome, SearchOutcome::OutOfMemory);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FailedWorkerAllocationTest,
    ::testing::Values(AllocationCase{"WalkOnTwoThreads", SearchStage::Collecting, MatchRule::Name, false, 2},
                      AllocationCase{"WalkOnFourThreads", SearchStage::Collecting, MatchRule::Name, false, 4},
                      AllocationCase{"NameRuleChecksumsOnTwoThreads", SearchStage::Checksumming, MatchRule::Name,
                                     false, 2},
                      AllocationCase{"NameRuleChecksumsOnFourThreads", SearchStage::Checksumming, MatchRule::Name,
                                     false, 4},
                      AllocationCase{"ContentRuleFirstBlocksOnTwoThreads", SearchStage::FirstBlocks,
                                     MatchRule::Content, false, 2},
                      AllocationCase{"ContentRuleLastBlocksOnTwoThreads", SearchStage::LastBlocks,
                                     MatchRule::Content, false, 2},
                      AllocationCase{"ContentRuleWholeContentsOnFourThreads", SearchStage::WholeContents,
                                     MatchRule::Content, false, 4},
                      AllocationCase{"VerificationOnTwoThreads", SearchStage::Verifying, MatchRule::Name, true, 2},
                      AllocationCase{"VerificationOnFourThreads", SearchStage::Verifying, MatchRule::Content, true,
                                     4}),
    [](const ::testing::TestParamInfo<AllocationCase>& param) { return std::string(param.param.name); });

// A starter that gives `Allowed` threads and then fails as a system out of them does.
unsigned Allowed = 0;
unsigned Started = 0;
std::thread StartWithinLimit(std::function<void()> body) {
    if (Started >= Allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++Started;
    return std::thread(std::move(body));
}

struct ThreadCase {
    const char* name;
    MatchRule rule;
    unsigned asked;
    unsigned allowed;
};

class ThreadShortageTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadShortageTest, CompletesWithTheThreadsItGotAndTheResultsOfOneThread) {
    const ThreadCase& c = GetParam();
    const TemporaryDirectory root;
    MakeTree(root);
    SearchRequest request;
    request.Match = c.rule;
    request.Threads = 1;
    const testing::SearchResults reference = testing::SearchRoot(root, request);
    ASSERT_EQ(reference.Report.Outcome, SearchOutcome::Completed);
    ASSERT_FALSE(reference.Results.empty());

    Allowed = c.allowed;
    Started = 0;
    StartWorkerThread = StartWithinLimit;
    request.Threads = c.asked;
    const testing::SearchResults limited = testing::SearchRoot(root, request);
    StartWorkerThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    EXPECT_EQ(limited.Report.Outcome, SearchOutcome::Completed);
    EXPECT_EQ(limited.Results, reference.Results);
    EXPECT_EQ(limited.Report.Figures.ThreadsWanted, c.asked);
    EXPECT_EQ(limited.Report.Figures.ThreadsStarted, c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Limits, ThreadShortageTest,
                         ::testing::Values(ThreadCase{"NoThreadAtAll", MatchRule::Name, 8, 0},
                                           ThreadCase{"OneOfEight", MatchRule::Content, 8, 1},
                                           ThreadCase{"ThreeOfEight", MatchRule::Name, 8, 3},
                                           ThreadCase{"ThreeOfEightByContent", MatchRule::Content, 8, 3}),
                         [](const ::testing::TestParamInfo<ThreadCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace dupfinder
