// The ordered map of the task group: every index done once, on one thread
// or on a pool's, delivered in index order, and the first failure of a
// worker thrown on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_pool.h"

namespace dupfinder {
namespace {

struct MapCase {
    const char* Name;
    unsigned Threads;
    std::size_t Count;
};

class OrderedMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(OrderedMapTest, DoesEveryIndexOnceAndDeliversThemInIndexOrder) {
    const MapCase& c = GetParam();
    std::unique_ptr<WorkerPool> pool;
    if (c.Threads > 1) pool = std::make_unique<WorkerPool>(c.Threads);
    std::vector<std::atomic<int>> times(c.Count);
    std::vector<std::size_t> delivered;
    ForEachIndexInOrder<NoWorkerBuffer>(
        pool.get(), c.Count, [&](std::size_t k, NoWorkerBuffer&) { ++times[k]; },
        [&](std::size_t k) {
            // Delivered only once done.
            EXPECT_EQ(times[k].load(), 1) << k;
            delivered.push_back(k);
        });
    for (std::size_t k = 0; k < c.Count; ++k) EXPECT_EQ(times[k].load(), 1) << k;
    std::vector<std::size_t> indices(c.Count);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    EXPECT_EQ(delivered, indices);
}

INSTANTIATE_TEST_SUITE_P(Maps, OrderedMapTest,
                         ::testing::Values(MapCase{"OneThread", 1, 1000}, MapCase{"FourThreads", 4, 100000},
                                           MapCase{"FewerIndicesThanThreads", 4, 3}, MapCase{"NoIndex", 4, 0}),
                         [](const ::testing::TestParamInfo<MapCase>& param) { return std::string(param.param.Name); });

TEST(OrderedMap, ThrowsTheFirstFailureOfAWorkerHereAndDeliversNothingPastIt) {
    WorkerPool pool(4);
    std::size_t delivered = 0;
    EXPECT_THROW(ForEachIndexInOrder<NoWorkerBuffer>(
                     &pool, 100000,
                     [](std::size_t k, NoWorkerBuffer&) {
                         if (k == 54321) throw std::bad_alloc();
                     },
                     [&](std::size_t) { ++delivered; }),
                 std::bad_alloc);
    EXPECT_LE(delivered, 54321u);
}

}  // namespace
}  // namespace dupfinder
