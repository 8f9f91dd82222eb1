/*
 * Exercises ReplacementFile on a real temporary directory: a test opens a writer on a target,
 * writes, commits or lets the writer go, then reads the target back and lists the directory. The
 * listing matters as much as the bytes, since it would show a new file left beside the target.
 * Where the writer's end is part of the test, an inner block makes its destructor run before the
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::platform {
namespace {

using testing::RandomBytes;
using testing::NamesIn;
using testing::ReadWholeFile;
using testing::SameBytes;
using testing::TemporaryDirectory;



// An empty identity is never held; testing it first also keeps the dereference off an empty
// optional.
bool Holds(const std::vector<FileIdentity>& identities, const std::optional<FileIdentity>& identity) {
    return identity && std::find(identities.begin(), identities.end(), *identity) != identities.end();
}

// Writes in pieces, as the results writer does.
bool WriteInPieces(ReplacementFile& file, const std::string& bytes) {
    constexpr std::size_t Piece = 4096;
    bool written = true;
    for (std::size_t at = 0; at < bytes.size(); at += Piece) {
        // Write stands before "&& written", so later pieces are still sent after one has failed,
        // while the failure stays in the result. For 100'000 bytes the loop runs 25 times: 24
        // pieces of 4096 and a last one of 1696, which substr cuts short by itself.
        written = file.Write(std::string_view(bytes).substr(at, Piece)) && written;
    }
    return written;
}

TEST(ReplacementFileTest, MakesANewTargetWhole) {
    const TemporaryDirectory directory;
    const std::string target = directory.TextOf("results.txt");
    const std::string contents = RandomBytes(100'000, 1);
    {
        ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_EQ(file.Problem(), "");
        EXPECT_TRUE(WriteInPieces(file, contents));
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(target), contents));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(ReplacementFileTest, ReplacesAnExistingTargetWhole) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", RandomBytes(200'000, 2));
    const std::string contents = RandomBytes(50'000, 3);  // shorter: nothing of the old file may stay
    {
        ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(WriteInPieces(file, contents));
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(target), contents));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(ReplacementFileTest, AWriterEndedWithoutCommitLeavesTheOldFileAsItWasAndNothingElse) {
    const TemporaryDirectory directory;
    const std::string old = RandomBytes(30'000, 4);
    const std::string target = directory.WriteFile("results.txt", old);
    {
        ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        // No Commit follows, so the destructor at the end of the block has to drop these 60'000
        // bytes.
        EXPECT_TRUE(WriteInPieces(file, RandomBytes(60'000, 5)));
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(target), old));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(ReplacementFileTest, NamesTheNewFileAndTheOldTargetWhichBecomesTheNewFile) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    const std::optional<FileIdentity> oldIdentity = IdentityOf(target);
    ASSERT_TRUE(oldIdentity);
    ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    // Taken before Commit, while the old target and the new file both exist, and then compared
    // with the target's identity from either side of the commit.
    const std::vector<FileIdentity> identities = file.Identities();
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_TRUE(Holds(identities, oldIdentity));
    EXPECT_TRUE(file.Write("new"));
    ASSERT_TRUE(file.Commit());
    const std::optional<FileIdentity> newIdentity = IdentityOf(target);
    EXPECT_TRUE(Holds(identities, newIdentity));
    EXPECT_NE(newIdentity, oldIdentity);
}

TEST(ReplacementFileTest, ANewTargetIsNamedByItsNewFileAlone) {
    const TemporaryDirectory directory;
    const std::string target = directory.TextOf("results.txt");
    ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    const std::vector<FileIdentity> identities = file.Identities();
    ASSERT_TRUE(file.Commit());
    ASSERT_EQ(identities.size(), 1u);
    // An empty optional is unequal to any identity, so this also fails if the target is missing
    // after the commit.
    EXPECT_EQ(IdentityOf(target), identities.front());
}

TEST(ReplacementFileTest, AMissingDirectoryIsAProblemBeforeAnyWrite) {
    const TemporaryDirectory directory;
    ReplacementFile file(directory.TextOf("missing/results.txt"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(file.Problem(), "");
    // A writer that did not open answers both calls with false.
    EXPECT_FALSE(file.Write("bytes"));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(NamesIn(directory.Path()).empty());
}

}  // namespace
}  // namespace dupfinder::platform
