// A read error part-way through a file, injected below the platform layer:
// the program is linked with read() wrapped, so that real files can fail
// the way a failing disk does.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <unistd.h>

#include "engine/checksums/file_crc32.h"
#include "tests/support/search_tables.h"
#include "tests/support/reference_checksum.h"
#include "tests/support/temporary_directory.h"

namespace {

// While armed, read() delivers this many bytes in all and then fails.
bool failingArmed = false;
std::size_t bytesBeforeFailure = 0;

}  // namespace

extern "C" ssize_t __real_read(int descriptor, void* buffer, std::size_t count);

extern "C" ssize_t __wrap_read(int descriptor, void* buffer, std::size_t count) {
    if (!failingArmed) return __real_read(descriptor, buffer, count);
    if (bytesBeforeFailure == 0) {
        errno = EIO;
        return -1;
    }
    const std::size_t allowed = count < bytesBeforeFailure ? count : bytesBeforeFailure;
    const ssize_t got = __real_read(descriptor, buffer, allowed);
    if (got > 0) bytesBeforeFailure -= static_cast<std::size_t>(got);
    return got;
}

namespace dupfinder {
namespace {

TEST(FileChecksum, AReadErrorPartWayMakesTheFileUnreadableAndCountsTheRestAsSpaces) {
    testing::TemporaryDirectory directory;
    const std::string contents = testing::RandomBytes(300000, 5);
    const std::string path = directory.WriteFile("failing.bin", contents);
    for (const std::size_t failAt : {0u, 1u, 255u, 256u, 131072u, 299999u}) {
        bytesBeforeFailure = failAt;
        failingArmed = true;
        const ChecksumResult result = testing::FileChecksumOf(path);
        failingArmed = false;
        EXPECT_FALSE(result.ReadWholeFile) << failAt;
        EXPECT_EQ(result.Length, contents.size());
        EXPECT_EQ(result.Checksum,
                  testing::ReferenceCrc(contents.substr(0, failAt) + std::string(contents.size() - failAt, ' ')))
            << failAt;
    }
    EXPECT_TRUE(testing::FileChecksumOf(path).ReadWholeFile);
}

}  // namespace
}  // namespace dupfinder
