// The read plan and the ordered map that carries it out: whatever the order
// the work is done in, every index is done once and delivered in index
// order, and the one-at-a-time part is one at a time, in order, last.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/read_plan/planned_map.h"
#include "engine/parallel/worker_pool.h"
#include "engine/read_plan/read_plan.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

// The map hands every work call a buffer of a type the caller chooses. The work in these tests
// reads nothing into it, so an empty type will do.
struct NoBuffer {};

struct PlanCase {
    const char* Name;
    // With 1 no pool is made, and the map gets a null pointer in its place.
    unsigned Threads;
    std::size_t Count;
    // How many entries at the front of the plan's order may be done in parallel; those after it
    // are done one at a time. Without a plan it has no effect, as all indices then count as
    // shared.
    std::size_t SharedCount;
    bool Planned;
    unsigned Further = 0;  // further workers beside the threads, wanted every other time they ask
    unsigned JoinAfterMilliseconds = 0;  // their pool given only once the map has run this long
};

class PlannedMapTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlannedMapTest, DoesEveryIndexOnceDeliversInIndexOrderAndTheRestOneAtATimeInPlanOrderLast) {
    const PlanCase& c = GetParam();
    IndexPlan plan;
    plan.Order.resize(c.Count);
    // A scattered order: every seventh index, wrapping.
    for (std::size_t p = 0; p < c.Count; ++p) plan.Order[p] = static_cast<std::uint32_t>((p * 7) % c.Count);
    plan.SharedCount = c.SharedCount;
    // Seven is prime, so its multiples reach every index once unless it divides the count. For 50
    // indices the order runs 0, 7, 14 up to 49, then 56 % 50 = 6, 13 and so on.
    ASSERT_TRUE(!c.Planned || c.Count % 7 != 0) << "the order must be a permutation";

    std::unique_ptr<WorkerPool> pool;
    if (c.Threads > 1) pool = std::make_unique<WorkerPool>(c.Threads);
    std::unique_ptr<WorkerPool> further;
    WorkerAdmission admission;
    std::atomic<unsigned> asks{0};
    std::mutex threadsMutex;
    std::vector<std::thread::id> furtherThreads;
    if (c.Further > 0) {
        further = std::make_unique<WorkerPool>(c.Further);
        // Returns null until the delay has passed, so the map has to ask again later to get the
        // pool. The clock starts when this lambda is made, just before the map runs; with a delay
        // of 0 the first call already gives the pool.
        admission.Join = [&c, &further, started = std::chrono::steady_clock::now()]() -> WorkerPool* {
            const bool late = std::chrono::steady_clock::now() - started < std::chrono::milliseconds(c.JoinAfterMilliseconds);
            return late ? nullptr : further.get();
        };
        // The old value of the counter decides: 0 gives true, 1 false, 2 true. It is atomic
        // because several threads may ask at once.
        admission.Wanted = [&asks] { return asks.fetch_add(1) % 2 == 0; };
    }
    // Each index has an int of its own, so workers on different indices never write the same one.
    // An index done twice shows as 2, one left out as 0.
    std::vector<int> times(c.Count, 0);
    std::mutex mutex;
    std::vector<std::size_t> sequence;  // the one-at-a-time indices in the order done
    std::vector<std::size_t> asked;     // the indices asked for ahead
    std::atomic<int> inOneAtATime{0};
    std::atomic<bool> overlapped{false};
    std::atomic<std::size_t> sharedDone{0};
    bool sharedBeforeRest = true;
    // Filled without a lock, so this relies on the map never delivering two indices at once.
    std::vector<std::size_t> delivered;
    const std::size_t shared = c.Planned ? c.SharedCount : c.Count;
    // Filled in completely before the map starts and only read by the workers. Elements of a
    // vector<bool> can share a byte, so writing them from several threads would be a data race.
    std::vector<bool> isShared(c.Count, !c.Planned);
    if (c.Planned) {
        for (std::size_t p = 0; p < c.SharedCount; ++p) isShared[plan.Order[p]] = true;
    }
    // One deadline for the whole run, not one for each index, so that a thousand indices cannot
    // add up to a thousand waits.
    const auto furtherDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ForEachIndexInPlanOrder<NoBuffer>(
        pool.get(), c.Count,
        [&](std::size_t k, NoBuffer&) {
            ++times[k];
            // The flag is taken as the mark of a further worker. The check at the end expects this
            // list to be empty in the cases where none may take part.
            if (WorkingOnlyWhileWanted) {
                const std::lock_guard lock(threadsMutex);
                furtherThreads.push_back(std::this_thread::get_id());
            }
            // Long enough for the further workers to start and join in: the
            // work waits for the first of them (a system may start threads
            // slowly and sleep coarsely), two seconds in all at the most.
            if (c.Further > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Skipped for one thread: further workers do nothing beside it, so the wait could
                // only run to the deadline.
                while (c.Threads >= 2 && std::chrono::steady_clock::now() < furtherDeadline) {
                    {
                        // The lock ends with this block, before the sleep, so that a further
                        // worker can enter itself in the list meanwhile.
                        const std::lock_guard lock(threadsMutex);
                        if (!furtherThreads.empty()) break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (isShared[k]) {
                ++sharedDone;
                return;
            }
            // fetch_add returns the count before this call, so anything but 0 means that another
            // thread is still inside this part.
            if (inOneAtATime.fetch_add(1) != 0) overlapped = true;
            {
                const std::lock_guard lock(mutex);
                // Every shared index must be finished, not merely handed out, before the first of
                // the rest begins. With 1000 indices and 990 shared, each of the last ten has to
                // see 990 here.
                if (sharedDone.load() != shared) sharedBeforeRest = false;
                sequence.push_back(k);
            }
            inOneAtATime.fetch_sub(1);
        },
        [&](std::size_t k) { delivered.push_back(k); }, c.Planned ? &plan : nullptr,
        [&](std::size_t k, NoBuffer&) {
            // The request for an index ahead may come while another thread works, so the list is
            // guarded like the sequence.
            const std::lock_guard lock(mutex);
            asked.push_back(k);
        },
        {}, &admission);

    EXPECT_EQ(times, std::vector<int>(c.Count, 1));
    std::vector<std::size_t> indices(c.Count);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    // Work follows the plan's scattered order, yet delivery must still run 0, 1, 2 up to the last
    // index.
    EXPECT_EQ(delivered, indices);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(sharedBeforeRest);
    std::vector<std::size_t> rest;
    if (c.Planned) {
        // For 1000 indices with 990 shared, position 990 holds 6930 % 1000 = 930, so the rest is
        // 930, 937 and so on up to 993. All but 930 are then expected to be asked for ahead.
        for (std::size_t p = c.SharedCount; p < c.Count; ++p) rest.push_back(plan.Order[p]);
    }
    EXPECT_EQ(sequence, rest);
    // Each of the rest but the first is asked for ahead, once, in order.
    const std::vector<std::size_t> expectedAsked(rest.empty() ? rest.end() : rest.begin() + 1, rest.end());
    EXPECT_EQ(asked, expectedAsked);
    // The further workers took part when there were any, only then.
    EXPECT_EQ(furtherThreads.empty(), c.Further == 0 || c.Threads < 2);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlannedMapTest,
    ::testing::Values(PlanCase{"NoPlanOneThread", 1, 1000, 0, false}, PlanCase{"NoPlanFourThreads", 4, 1000, 0, false},
                      PlanCase{"EverythingSharedOnFourThreads", 4, 1000, 1000, true},
                      PlanCase{"SomeOneAtATimeOnOneThread", 1, 100, 90, true},
                      PlanCase{"SomeOneAtATimeOnFourThreads", 4, 1000, 990, true},
                      PlanCase{"AllOneAtATimeOnFourThreads", 4, 50, 0, true},
                      PlanCase{"FewerIndicesThanThreads", 4, 3, 2, true},
                      PlanCase{"NoPlanFourThreadsAndTwelveFurther", 4, 1000, 0, false, 12},
                      PlanCase{"SomeOneAtATimeOnFourThreadsAndTwelveFurther", 4, 1000, 990, true, 12},
                      PlanCase{"FourThreadsAndTwelveFurtherJoiningOnceUnderWay", 4, 1000, 990, true, 12, 20},
                      PlanCase{"FurtherWorkersBesideOneThreadDoNothing", 1, 100, 90, true, 12}),
    [](const ::testing::TestParamInfo<PlanCase>& param) { return std::string(param.param.Name); });

TEST(PlannedMap, ThrowsTheFirstFailureOfAWorkerHereFurtherWorkersOrNot) {
    WorkerPool pool(4);
    WorkerPool further(8);
    IndexPlan plan;
    plan.Order.resize(100000);
    std::iota(plan.Order.begin(), plan.Order.end(), 0u);
    plan.SharedCount = plan.Order.size();
    // Both rounds use the same pool, so the second also shows that a failure in the first left it
    // fit for more work.
    for (const bool withFurther : {false, true}) {
        SCOPED_TRACE(withFurther);
        WorkerAdmission admission;
        if (withFurther) {
            admission.Join = [&further] { return &further; };
            admission.Wanted = [] { return true; };
        }
        // On a further worker when there are any: the last one to fail.
        const auto failing = [&](std::size_t k, NoBuffer&) {
            // Index 54321 fails on whichever thread takes it, so there is a failure to throw even
            // if no further worker gets an index above 60000.
            if (k == 54321 || (WorkingOnlyWhileWanted && k > 60000)) throw std::bad_alloc();
        };
        EXPECT_THROW(ForEachIndexInPlanOrder<NoBuffer>(&pool, plan.Order.size(), failing, {}, &plan, {}, {}, &admission),
                     std::bad_alloc);
    }
}

struct ReadPlanCase {
    const char* Name;
    DiskKind Disk;
    std::vector<std::uint32_t> Order;
    std::size_t SharedCount;
};

// Places 40, 10, 30, 20, 10 with bytes small, large, small, large, small.
TEST(ReadPlan, TakesPlaceOrderAndOnARotationalDiskTheLargeReadsLastOnTheWayBack) {
    const std::vector<std::uint64_t> places = {40, 10, 30, 20, 10};
    // Index 2 lies exactly on the limit and still counts as small; one byte more makes index 1
    // large.
    const std::vector<std::uint64_t> bytes = {100, LargeReadBytes + 1, LargeReadBytes, 5u << 20, 0};
    // Solid: places rise 10, 10, 20, 30, 40, and the tie at 10 goes to the lower index, 1 before
    // 4. Rotational: the small reads go first by rising place, 4, 2, 0 at 10, 30, 40; then the
    // large ones by falling place, 3 at 20 and 1 at 10. Only the three small ones are shared.
    for (const ReadPlanCase& c : {ReadPlanCase{"solid", DiskKind::Solid, {1, 4, 3, 2, 0}, 5},
                                  ReadPlanCase{"rotational", DiskKind::Rotational, {4, 2, 0, 3, 1}, 3}}) {
        SCOPED_TRACE(c.Name);
        const IndexPlan plan = PlanReads(places, [&](std::size_t k) { return bytes[k]; }, c.Disk);
        EXPECT_EQ(plan.Order, c.Order);
        EXPECT_EQ(plan.SharedCount, c.SharedCount);
    }
}

TEST(ReadPlan, HoldsTheDirectoriesOfTwoFilesOrMoreAndReadsThroughThem) {
    const testing::TemporaryDirectory root;
    // File k holds k + 1 bytes, so the length read below tells whether the right file was opened.
    const std::vector<std::string> paths = {root.WriteFile("a/one", "1"), root.WriteFile("b/two", "22"),
                                            root.WriteFile("a/three", "333"), root.WriteFile("c/four", "4444")};
    // The third argument leaves out b/two. c/four is wanted but alone in its directory, so neither
    // b/ nor c/ is to be held.
    const FileDirectories directories = HoldDirectoriesOf(
        paths.size(), [&](std::size_t k) { return std::string_view(paths[k]); },
        [](std::size_t k) { return k != 1; }, nullptr);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        // Only a/ holds two wanted files; elsewhere a file is opened by its path.
        const bool held = directories.For(k) != nullptr && directories.For(k)->IsOpen();
        EXPECT_EQ(held, (k == 0 || k == 2) && !platform::UsesDrivePaths);
        // Where no directory is held the first argument is null or not open, and the file must
        // still open by its path.
        platform::ReadOnlyFile file(directories.For(k), paths[k], platform::FileCheck::Status);
        ASSERT_TRUE(file.IsOpen());
        unsigned char bytes[8] = {};
        EXPECT_EQ(file.Read(bytes, sizeof bytes), k + 1);
    }
}

#ifndef _WIN32
// Files written through to the disk, in memory and then put out of it.
TEST(ReadPlan, OnARotationalDiskFilesInMemoryOrInPhysicalOrderAlreadyKeepTheirIndexOrderAndOthersTakeTheirPhysicalOrder) {
    const testing::TemporaryDirectory root;
    std::vector<std::string> paths;
    for (int k = 0; k < 8; ++k) paths.push_back(root.WriteFile("f" + std::to_string(k), std::string(64 * 1024, 'a')));
    const auto eachFile = [&](const auto& act) {
        for (const std::string& path : paths) {
            const int file = ::open(path.c_str(), O_RDONLY);
            // A failed ASSERT leaves only the function it stands in, here this lambda, before the
            // bad descriptor is used.
            ASSERT_GE(file, 0) << path;
            act(file);
            ::close(file);
        }
    };
    // Writing through makes the file system settle where the blocks lie, and leaves clean pages,
    // the only ones that POSIX_FADV_DONTNEED can drop later.
    eachFile([](int file) { ::fsync(file); });
    if (!platform::ReadOnlyFile(paths[0]).PhysicalOffset()) {
        GTEST_SKIP() << "the file system of " << root.Text() << " tells no file's place";
    }
    WorkerPool pool(2);
    // Asks for the places of all files with the given hints, one for each index, opening them by
    // path as no directory is given.
    const auto places = [&](const std::vector<std::uint32_t>& hints) {
        return PlacesOf(
            paths.size(), [&](std::size_t k) { return std::string_view(paths[k]); },
            [](std::size_t) { return nullptr; }, [&hints](std::size_t k) { return hints[k]; }, DiskKind::Rotational,
            &pool);
    };
    const auto inMemory = [&] {
        std::vector<std::optional<bool>> states;
        // The answer is optional: a system that cannot tell gives no value, which equals neither
        // true nor false in the checks below.
        for (const std::string& path : paths) states.push_back(platform::ReadOnlyFile(path).IsInMemory());
        return states;
    };
    const std::vector<std::uint32_t> walkOrder = {100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(inMemory(), std::vector<std::optional<bool>>(paths.size(), true));
    // With every file in memory its place on the disk does not matter, so the hints must come back
    // unchanged.
    EXPECT_EQ(places(walkOrder), std::vector<std::uint64_t>(walkOrder.begin(), walkOrder.end()));

    eachFile([](int file) { ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED); });
    // Had the pages stayed in memory, the cases below would only repeat the check above, so the
    // test makes sure that they are gone.
    EXPECT_EQ(inMemory(), std::vector<std::optional<bool>>(paths.size(), false));
    std::vector<std::uint64_t> physical;
    // An unknown place becomes 0; two of them would be equal and stop the test at the check for
    // files at one place.
    for (const std::string& path : paths) physical.push_back(platform::ReadOnlyFile(path).PhysicalOffset().value_or(0));
    std::vector<std::size_t> byPlace(paths.size());
    std::iota(byPlace.begin(), byPlace.end(), std::size_t{0});
    std::sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) { return physical[a] < physical[b]; });
    ASSERT_EQ(std::adjacent_find(byPlace.begin(), byPlace.end(),
                                 [&](std::size_t a, std::size_t b) { return physical[a] == physical[b]; }),
              byPlace.end())
        << "two files at one place";
    // An index order that crosses the disk twice, however the places are
    // spread: from a middle one to the farthest, then each time to the
    // farthest left (at least one sweep and a half).
    std::vector<std::size_t> crossing = {byPlace[byPlace.size() / 2 - 1]};
    std::vector<bool> taken(paths.size(), false);
    taken[crossing.front()] = true;
    // Were the eight files evenly spaced, with ranks 0 to 7 by place, the start would be rank 3
    // and the order 3, 7, 0, 6, 1, 5, 2, 4. An untaken file is left on every round, so the search
    // below always finds one.
    while (crossing.size() < paths.size()) {
        const std::uint64_t from = physical[crossing.back()];
        std::size_t farthest = paths.size();
        std::uint64_t distance = 0;
        for (std::size_t k = 0; k < paths.size(); ++k) {
            // The places are unsigned, so the smaller is taken from the larger; the other way
            // round would wrap to a huge distance.
            const std::uint64_t d = physical[k] > from ? physical[k] - from : from - physical[k];
            // The size of the list stands for no file chosen yet, which lets the first untaken
            // file in whatever its distance.
            if (!taken[k] && (farthest == paths.size() || d > distance)) {
                farthest = k;
                distance = d;
            }
        }
        taken[farthest] = true;
        crossing.push_back(farthest);
    }
    std::vector<std::uint32_t> sweep(paths.size());
    std::vector<std::uint32_t> sweepBack(paths.size());
    std::vector<std::uint32_t> crossings(paths.size());
    for (std::uint32_t r = 0; r < paths.size(); ++r) {
        // Hints belong to files, so each is stored at the file's index: the file at rank r gets
        // 100 + r for the sweep and 200 - r for the way back, while the crossing numbers the files
        // in the order it visits them.
        sweep[byPlace[r]] = 100 + r;
        sweepBack[byPlace[r]] = 200 - r;
        crossings[crossing[r]] = 100 + r;
    }
    struct HintCase {
        const char* Name;
        // A reference, so the three lists must outlive the cases; they are declared before the
        // loop.
        const std::vector<std::uint32_t>& Hints;
        bool AskedEveryFile;
    };
    for (const HintCase& c : {HintCase{"index order sweeps across the disk once", sweep, false},
                              HintCase{"index order sweeps back across the disk once", sweepBack, false},
                              HintCase{"index order crosses the disk twice", crossings, true}}) {
        SCOPED_TRACE(c.Name);
        // Either sweep is good enough as it is and its hints come back as places; only the
        // crossing order is replaced by the physical offsets.
        const std::vector<std::uint64_t> expected =
            c.AskedEveryFile ? physical : std::vector<std::uint64_t>(c.Hints.begin(), c.Hints.end());
        EXPECT_EQ(places(c.Hints), expected);
    }
}
#endif

}  // namespace
}  // namespace dupfinder
