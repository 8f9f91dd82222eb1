// The checksum of real files against the plain 256-byte, byte-at-a-time rule.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/checksums/file_crc32.h"
#include "tests/support/search_tables.h"
#include "tests/support/reference_checksum.h"
#include "tests/support/temporary_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace dupfinder {
namespace {

using testing::TemporaryDirectory;

// The reference every other checksum test trusts.
TEST(ReferenceCrc, GivesTheCheckValueOfTheNineDigits) { EXPECT_EQ(testing::ReferenceCrc("123456789"), 0xCBF43926u); }

TEST(FileChecksum, GivesTheCheckValueOfTheNineDigits) {
    TemporaryDirectory directory;
    // WriteFile returns the path of the file it wrote, which goes straight to the checksum.
    const ChecksumResult result = testing::FileChecksumOf(directory.WriteFile("check", "123456789"));
    EXPECT_EQ(result.Checksum, 0xCBF43926u);
    EXPECT_EQ(result.Length, 9u);
    EXPECT_TRUE(result.ReadWholeFile);
}

// One file is rewritten at each length and both checksums read it back from disk. Lengths run from
// 0 to 1100, past four multiples of 256 with 76 bytes over.
TEST(FileChecksum, MatchesTheByteAtATimeRuleForEveryLengthUpToOneThousandOneHundred) {
    TemporaryDirectory directory;
    const std::string contents = testing::RandomBytes(1100, 2024);
    const std::string path = directory.TextOf("data");
    for (std::size_t length = 0; length <= 1100; ++length) {
        directory.WriteFile("data", std::string_view(contents).substr(0, length));
        const ChecksumResult result = testing::FileChecksumOf(path);
        ASSERT_EQ(result.Checksum, testing::ReferenceFileChecksum(path)) << "length " << length;
        // Checked apart from the checksum, since the right value alone would not show that the
        // read was reported as complete.
        ASSERT_TRUE(result.ReadWholeFile);
    }
}

TEST(FileChecksum, CoversFilesLargerThanItsReadBlock) {
    TemporaryDirectory directory;
    // One byte below 128 KiB, exactly 128 KiB, one byte above, and a length of seven such blocks
    // plus 82499 bytes.
    for (const std::size_t length : {131071u, 131072u, 131073u, 1000003u}) {
        // The length doubles as the seed, so a failing case can be repeated with the same bytes.
        const std::string contents = testing::RandomBytes(length, static_cast<std::uint32_t>(length));
        const ChecksumResult result = testing::FileChecksumOf(directory.WriteFile("big", contents));
        EXPECT_EQ(result.Checksum, testing::ReferenceCrc(contents)) << length;
        EXPECT_EQ(result.Length, length);
    }
}

// An empty file also has checksum 0, so the value cannot tell it from a missing one; ReadWholeFile
// does, false for the missing file and true for the empty one.
TEST(FileChecksum, GivesZeroAndUnreadableForAMissingFile) {
    TemporaryDirectory directory;
    const ChecksumResult result = testing::FileChecksumOf(directory.TextOf("missing"));
    EXPECT_EQ(result.Checksum, 0u);
    EXPECT_FALSE(result.ReadWholeFile);
    EXPECT_EQ(testing::FileChecksumOf(directory.WriteFile("empty", "")).Checksum, 0u);
    EXPECT_TRUE(testing::FileChecksumOf(directory.TextOf("empty")).ReadWholeFile);
}

#ifdef _WIN32
TEST(FileChecksum, CannotReadAFileHeldOpenElsewhere) {
    TemporaryDirectory directory;
    const std::string path = directory.WriteFile("held.txt", "contents");
    // This handle still lets others read, so the refusal expected below has to come from the
    // access or sharing that the second open asks for.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ChecksumResult result = testing::FileChecksumOf(path);
    // Closed before the last expectation, which reads the same path again and must succeed once
    // nothing holds the file.
    CloseHandle(held);
    EXPECT_EQ(result.Checksum, 0u);
    EXPECT_FALSE(result.ReadWholeFile);
    EXPECT_TRUE(testing::FileChecksumOf(path).ReadWholeFile);
}
#else
// Opening a FIFO for reading normally blocks until a writer arrives, and none ever does here, so a
// plain blocking open would hang the test instead of failing it.
TEST(FileChecksum, TreatsAFifoInAFilesPlaceAsUnreadableWithoutWaiting) {
    TemporaryDirectory directory;
    const std::string path = directory.TextOf("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const ChecksumResult result = testing::FileChecksumOf(path);
    EXPECT_EQ(result.Checksum, 0u);
    EXPECT_FALSE(result.ReadWholeFile);
}
#endif

}  // namespace
}  // namespace dupfinder
