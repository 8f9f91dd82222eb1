/*
 * Checks NormaliseStartPath and TrimSpaces against literal results. One parameterised test serves
 * two tables, the first with a current directory on a drive and the second with one on a network
 * share, so the same typed text can be compared under both.
 */
#include <gtest/gtest.h>

#include "engine/start_path.h"

namespace dupfinder {
namespace {

struct StartPathCase {
    const char* typed;
    const char* currentDirectory;
    const char* expected;
};

class NormaliseStartPathTest : public ::testing::TestWithParam<StartPathCase> {};

TEST_P(NormaliseStartPathTest, GivesTheStartPathOfTheWindowsRules) {
    const StartPathCase& c = GetParam();
    EXPECT_EQ(NormaliseStartPath(c.typed, c.currentDirectory), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DriveCurrentDirectory, NormaliseStartPathTest,
    ::testing::Values(StartPathCase{"", "C:\\work", "C:\\"}, StartPathCase{"d", "C:\\work", "d:\\"},
                      StartPathCase{"d:", "C:\\work", "d:\\"}, StartPathCase{"d:temp", "C:\\work", "d:temp\\"},
                      StartPathCase{"c:\\x", "C:\\work", "c:\\x\\"}, StartPathCase{"c:\\x\\", "C:\\work", "c:\\x\\"},
                      StartPathCase{"temp", "C:\\work", "C:\\temp\\"},
                      StartPathCase{"temp\\sub", "C:\\work", "C:\\temp\\sub\\"},
                      StartPathCase{"\\temp", "C:\\work", "C:\\\\temp\\"},
                      StartPathCase{"\\\\server\\share", "C:\\work", "C:\\\\\\server\\share\\"},
                      StartPathCase{"..", "C:\\work", "C:\\..\\"}, StartPathCase{".", "C:\\work", ".:\\"},
                      StartPathCase{"\tx", "C:\\work", "C:\\\tx\\"}));

INSTANTIATE_TEST_SUITE_P(
    NetworkCurrentDirectory, NormaliseStartPathTest,
    ::testing::Values(StartPathCase{"temp", "\\\\srv\\pub\\dir", "temp\\"},
                      StartPathCase{"\\\\server\\share", "\\\\srv\\pub\\dir", "\\\\server\\share\\"},
                      StartPathCase{"", "\\\\srv\\pub\\dir", "\\"}));

TEST(TrimSpaces, RemovesOnlySpacesAtBothEnds) {
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimSpaces("\ta\t "), "\ta\t");
}

}  // namespace
}  // namespace dupfinder
