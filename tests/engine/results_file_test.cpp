// The results file's layout and the number texts of the summary.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using testing::ReadWholeFile;
using testing::TemporaryDirectory;

// One record and the key it is matched by. Rows with equal keys have to stand next to each other,
// as nothing here sorts them.
struct Row {
    const char* key;
    const char* path;
    std::uint64_t size;
    bool unreadable = false;
};

// Puts sorted rows into the tables as matching would leave them.
void LoadSortedRows(const std::vector<Row>& rows) {
    std::vector<testing::CollectedRecord> records;
    for (const Row& row : rows) records.push_back({row.path, row.size});
    // Comes before the loop, which marks records by index and so needs them to be there.
    testing::LoadRecords(records);
    // The tables are shared by all the tests, so the key bytes of an earlier case have to go
    // before new offsets are taken.
    MatchKeys.Bytes.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string key = rows[i].key;
        // The offset is the length of the bytes so far, taken before this key is appended: rows
        // with keys A and B get offsets 0 and 1.
        MatchKeys.Entries[i] = MatchKey{MatchKeys.Bytes.size(), static_cast<std::uint32_t>(key.size()),
                                        static_cast<std::uint32_t>(key.size())};
        MatchKeys.Bytes.insert(MatchKeys.Bytes.end(), key.begin(), key.end());
        CollectedFiles.Records[i].Unreadable = rows[i].unreadable ? 1 : 0;
    }
}

// The expected count takes in each member written, the first of a group too, and the expected
// bytes are the sum of their sizes: two files of 3 bytes give 2 and 6.
struct LayoutCase {
    const char* name;
    std::vector<Row> rows;
    std::string expected;
    std::uint32_t count;
    std::uint64_t bytes;
};

class ResultsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResultsLayoutTest, WritesEachGroupWithAnEmptyLineAfterItUnlessItEndsTheTable) {
    const LayoutCase& c = GetParam();
    LoadSortedRows(c.rows);
    TemporaryDirectory directory;
    const std::string results = directory.TextOf("results.txt");
    const ResultTotals totals = WriteResults(results, static_cast<std::uint32_t>(c.rows.size()));
    EXPECT_EQ(ReadWholeFile(results), c.expected);
    EXPECT_EQ(totals.DuplicateCount, c.count);
    EXPECT_EQ(totals.DuplicateBytes, c.bytes);
    EXPECT_TRUE(totals.Written);
}

// The empty line depends on records following the group, not on another group being written. In
// the unreadable case A keeps p2 and p3, 8 bytes in all; B is left with one readable file and C
// with none, so neither is written, yet A is still followed by an empty line.
INSTANTIATE_TEST_SUITE_P(
    Tables, ResultsLayoutTest,
    ::testing::Values(
        LayoutCase{"TwoEqualKeys", {{"A", "p1", 3}, {"A", "p2", 3}}, "         3  p1\r\n         3  p2\r\n", 2, 6},
        LayoutCase{"TwoDifferentKeys", {{"A", "p1", 3}, {"B", "p2", 3}}, "", 0, 0},
        LayoutCase{"AGroupFollowedByUniqueRecords",
                   {{"A", "p1", 0}, {"A", "p2", 0}, {"B", "p3", 1}, {"C", "p4", 1}},
                   "         0  p1\r\n         0  p2\r\n\r\n", 2, 0},
        LayoutCase{"AGroupEndingWithTheLastRecord",
                   {{"A", "p1", 1}, {"B", "p2", 7}, {"B", "p3", 7}},
                   "         7  p2\r\n         7  p3\r\n", 2, 14},
        LayoutCase{"TwoAdjacentGroups",
                   {{"A", "p1", 1}, {"A", "p2", 1}, {"B", "p3", 2}, {"B", "p4", 2}, {"C", "p5", 2}},
                   "         1  p1\r\n         1  p2\r\n\r\n         2  p3\r\n         2  p4\r\n\r\n", 4, 6},
        LayoutCase{"UnreadableMembersAreLeftOut",
                   {{"A", "p1", 4, true}, {"A", "p2", 4}, {"A", "p3", 4}, {"B", "p4", 4, true}, {"B", "p5", 4},
                    {"C", "p6", 4, true}, {"C", "p7", 4, true}, {"D", "p8", 1}},
                   "         4  p2\r\n         4  p3\r\n\r\n", 2, 8},
        LayoutCase{"BigNumbersKeepAllTheirDigits",
                   {{"A", "huge1", 12345678901ull}, {"A", "huge2", 12345678901ull}},
                   "12345678901  huge1\r\n12345678901  huge2\r\n", 2, 24691357802ull}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// The first table has no group, so success here means an emptied file. The other two targets
// cannot be opened for writing: one lies in a directory that does not exist, and one is itself a
// directory.
TEST(WriteResults, EmptiesAnExistingFileAndReportsAFileItCannotCreate) {
    TemporaryDirectory directory;
    LoadSortedRows({{"A", "p1", 3}, {"B", "p2", 3}});
    const std::string results = directory.WriteFile("results.txt", "old contents that must go");
    EXPECT_TRUE(WriteResults(results, 2).Written);
    EXPECT_EQ(ReadWholeFile(results), "");

    LoadSortedRows({{"A", "p1", 3}, {"A", "p2", 3}});
    const ResultTotals totals = WriteResults(directory.TextOf("missing/results.txt"), 2);
    EXPECT_FALSE(totals.Written);
    EXPECT_EQ(totals.DuplicateCount, 2u);  // still counted, as the summary shows them
    EXPECT_FALSE(WriteResults(directory.Text(), 2).Written);  // a directory of that name
}

// Ten characters is a minimum: 4294967295 fills the column exactly, and a number of eleven digits
// widens it rather than losing any.
TEST(SizeColumn, RightAlignsTheDigitsInTenCharacters) {
    EXPECT_EQ(SizeColumn(0), "         0");
    EXPECT_EQ(SizeColumn(1234), "      1234");
    EXPECT_EQ(SizeColumn(4294967295u), "4294967295");
    EXPECT_EQ(SizeColumn(10000000000ull), "10000000000");
}

// Covers both sides of the first comma, 999 and 1,000, and the largest 64-bit value, whose first
// group has two digits.
TEST(GroupedThousands, SeparatesGroupsOfThreeDigitsWithCommas) {
    EXPECT_EQ(GroupedThousands(0), "0");
    EXPECT_EQ(GroupedThousands(15), "15");
    EXPECT_EQ(GroupedThousands(999), "999");
    EXPECT_EQ(GroupedThousands(1000), "1,000");
    EXPECT_EQ(GroupedThousands(1234567890), "1,234,567,890");
    EXPECT_EQ(GroupedThousands(18446744073709551615ull), "18,446,744,073,709,551,615");
}

// The expected text starts with a place for the sign, a space or a minus, and a fraction below one
// has no zero before its point.
struct NumberCase {
    double value;
    int digits;
    const char* expected;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, RoundsTheExactDecimalValueToTheSignificantDigits) {
    EXPECT_EQ(NumberText(GetParam().value, GetParam().digits), GetParam().expected);
}

// An exponent appears once the plain form would need more digits than asked for. At three digits
// .05 fits, but .0167 would take four places and becomes 1.67E-2. 999.6 rounds up to 1000, which
// has four digits, so it turns into 1E+3, while 100 stays plain. At fifteen digits the same limit
// lies between 999999999999999 and 1E+15.
INSTANTIATE_TEST_SUITE_P(
    Examples, NumberTextTest,
    ::testing::Values(NumberCase{0, 3, " 0"}, NumberCase{0.05, 3, " .05"}, NumberCase{0.1, 3, " .1"},
                      NumberCase{1.0 / 60, 3, " 1.67E-2"}, NumberCase{1.5, 3, " 1.5"},
                      NumberCase{607.0 / 60, 3, " 10.1"}, NumberCase{100, 3, " 100"}, NumberCase{999.6, 3, " 1E+3"},
                      NumberCase{1500, 3, " 1.5E+3"}, NumberCase{-2.5, 3, "-2.5"},
                      NumberCase{0.125, 2, " .12"}, NumberCase{0.375, 2, " .38"},  // exactly 5: to the even digit
                      NumberCase{0.0001234, 3, " 1.23E-4"}, NumberCase{8, 15, " 8"},
                      NumberCase{4294967295.0, 15, " 4294967295"}, NumberCase{999999999999999.0, 15, " 999999999999999"},
                      NumberCase{1e15, 15, " 1E+15"}));

// The double spaces come from the sign place in front of the counts and the minutes; the byte
// total is grouped with commas and has none. The count 70000 is written out in full, while 1500
// minutes are cut to three digits and become 1.5E+3.
TEST(SummaryText, JoinsTheThreeLinesWithCarriageReturns) {
    EXPECT_EQ(SummaryText(70000, 1234, 1500, 5000000000ull),
              "Checked  70000 files.\rFound  1234 dublicates in  1.5E+3 minute(s).\r"
              "Total file size of dublicates: 5,000,000,000 Bytes.");
    // One second is 1/60 of a minute, which shows as 1.67E-2, and no duplicates still give all
    // three lines.
    EXPECT_EQ(SummaryText(2, 0, 1.0 / 60, 0),
              "Checked  2 files.\rFound  0 dublicates in  1.67E-2 minute(s).\rTotal file size of dublicates: 0 Bytes.");
}

}  // namespace
}  // namespace dupfinder
