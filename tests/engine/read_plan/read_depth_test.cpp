// How deep the reading passes read: the disk's queue beside the workers, and
// the further readers only while the reads wait on the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine/read_plan/read_depth.h"

namespace dupfinder {
namespace {

TEST(ReadDepth, IsTheDisksQueueBesideTheWorkersWhatWasAskedOrOneReaderForOneThread) {
    struct Case {
        unsigned Requested;
        unsigned Workers;
        std::optional<unsigned> Disk;
        unsigned Depth;
    };
    const Case cases[] = {
        {0, 15, 128, 128},          // the disk's tags
        {0, 15, std::nullopt, 64},  // a file system without a disk of its own
        {0, 15, 4, 15},             // never fewer than the workers
        {0, 15, 100000, 256},       // nor more than the most a pass keeps
        {0, 1, 128, 1},             // one thread reads alone
        {40, 1, 128, 1},
        {40, 15, 128, 40},          // asked for
        {4, 15, 128, 15},
        {1000, 15, 128, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadDepthFor(c.Requested, c.Workers, c.Disk), c.Depth)
            << c.Requested << " " << c.Workers << " " << c.Disk.value_or(0);
    }
}

TEST(ReadWaits, WaitOnceFilesAreSlowNoLongerAfterQuickOnesAndAgainOnceOneInFourIsSlow) {
    using std::chrono::microseconds;
    ReadWaits waits;
    EXPECT_FALSE(waits.Wait());
    waits.Took(microseconds(1000), 64 * 1024);
    EXPECT_FALSE(waits.Wait());  // one alone may have been preempted
    for (int k = 0; k < 4; ++k) waits.Took(microseconds(1000), 64 * 1024);
    EXPECT_TRUE(waits.Wait());
    for (int k = 0; k < 300; ++k) waits.Took(microseconds(10), 64 * 1024);
    EXPECT_FALSE(waits.Wait());
    // A large file read from memory takes long, but not for its bytes.
    for (int k = 0; k < 300; ++k) waits.Took(microseconds(2000), 16u << 20);
    EXPECT_FALSE(waits.Wait());
    for (int k = 0; k < 300; ++k) {
        waits.Took(k % 4 == 0 ? microseconds(1000) : microseconds(10), 64 * 1024);
    }
    EXPECT_TRUE(waits.Wait());
    for (int k = 0; k < 300; ++k) waits.Took(k % 10 == 0 ? microseconds(1000) : microseconds(10), 64 * 1024);
    EXPECT_FALSE(waits.Wait());
}

}  // namespace
}  // namespace dupfinder
