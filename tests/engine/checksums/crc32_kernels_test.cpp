// Every CRC-32 kernel against the byte-at-a-time rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "engine/checksums/crc32.h"
#include "tests/support/reference_checksum.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using Kernel = std::uint32_t (*)(std::uint32_t crc, const unsigned char* data, std::size_t length);

// One row of the test table: the label shown in test names and skip messages, the function under
// test, and a predicate asked at run time before that function is called.
struct KernelCase {
    const char* Name;
    Kernel Update;
    bool (*Available)();
};

bool Always() { return true; }

// Portable and Dispatched are paired with Always, so those two are never skipped, whatever the
// processor.
const KernelCase Kernels[] = {
    {"Portable", crc32::UpdatePortable, Always},
    {"Folding", crc32::UpdateFolding, crc32::FoldingAvailable},
    {"WideFolding", crc32::UpdateWideFolding, crc32::WideFoldingAvailable},
    {"Dispatched", CrcUpdate, Always},
};

// Kernels take and return the raw register. Starting from all ones and inverting at the end are
// left to the caller, so no bytes at all give 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
constexpr std::uint32_t InitialRegister = 0xFFFFFFFFu;

const unsigned char* BytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

class EveryKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so a kernel the processor lacks
        // is never called.
        if (!GetParam().Available()) GTEST_SKIP() << GetParam().Name << " needs a processor this one is not";
    }

    // The finished checksum of `bytes` by the kernel under test.
    std::uint32_t Checksum(std::string_view bytes) const {
        return GetParam().Update(InitialRegister, BytesOf(bytes), bytes.size()) ^ InitialRegister;
    }
};

TEST_P(EveryKernel, GivesTheCheckValueOfTheNineDigits) { EXPECT_EQ(Checksum("123456789"), 0xCBF43926u); }

TEST_P(EveryKernel, MatchesTheByteAtATimeRuleForEveryLengthUpTo4096AtRandomOffsets) {
    constexpr std::size_t LongestLength = 4096;
    constexpr std::size_t OffsetRange = 64;
    // The largest offset is 63, and 63 + 4096 = 4159 still lies within these 4160 bytes, so substr
    // never shortens a piece.
    const std::string buffer = testing::RandomBytes(LongestLength + OffsetRange, 4096);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> offsets(0, OffsetRange - 1);
    for (std::size_t length = 0; length <= LongestLength; ++length) {
        const std::size_t offset = offsets(random);
        const std::string_view bytes = std::string_view(buffer).substr(offset, length);
        ASSERT_EQ(Checksum(bytes), testing::ReferenceCrc(bytes)) << "length " << length << " at offset " << offset;
    }
}

TEST_P(EveryKernel, MatchesTheByteAtATimeRuleOverMoreThanAMebibyte) {
    const std::string buffer = testing::RandomBytes((1u << 20) + 77, 1);
    // Dropping three bytes moves the start off the buffer's own alignment and leaves 1048650
    // bytes, which is no multiple of 16.
    const std::string_view bytes = std::string_view(buffer).substr(3);
    EXPECT_EQ(Checksum(bytes), testing::ReferenceCrc(bytes));
}

TEST_P(EveryKernel, GivesTheSameRegisterWhenTheBytesComeInTwoPiecesSplitAnywhere) {
    const std::string buffer = testing::RandomBytes(3001, 3001);
    const unsigned char* bytes = BytesOf(buffer) + 1;
    const std::size_t length = buffer.size() - 1;
    const std::uint32_t whole = GetParam().Update(InitialRegister, bytes, length);
    // At 0 and at 3000 one piece is empty, so an update over no bytes must hand back the register
    // it was given. The first result goes into the second call without the final inversion, which
    // would spoil the chain.
    for (std::size_t split = 0; split <= length; ++split) {
        const std::uint32_t first = GetParam().Update(InitialRegister, bytes, split);
        ASSERT_EQ(GetParam().Update(first, bytes + split, length - split), whole) << "split at " << split;
    }
}

// GoogleTest appends this to each test's name, so the names in the table must be unique and free
// of spaces and punctuation.
std::string KernelName(const ::testing::TestParamInfo<KernelCase>& kernel) { return kernel.param.Name; }

INSTANTIATE_TEST_SUITE_P(Crc32, EveryKernel, ::testing::ValuesIn(Kernels), KernelName);

}  // namespace
}  // namespace dupfinder
