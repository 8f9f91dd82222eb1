// The text layout of the results, written to a results file.
#include <gtest/gtest.h>

#include "engine/layouts/results_layout.h"
#include "engine/layouts/results_sinks.h"
#include "engine/stages.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using testing::ReadWholeFile;
using testing::TemporaryDirectory;

// Rows of a small table go through grouping, counting and the text layout into a real file, which
// is then read back and compared byte for byte. WriteRows() does all of this and returns the
// figures together with the sink's verdict on the file. The parameterised cases vary the rows; the
// other tests cover a file that is replaced, files that cannot be made, and the width of the size
// column.
struct Row {
    const char* key;
    const char* path;
    std::uint64_t size;
    // An unreadable row shares its key with its neighbours like any other, but is neither written
    // nor counted.
    bool unreadable = false;
};

// The figures are complete before anything is written, so they hold even when Finished is false.
struct Written {
    SearchFigures Figures;
    bool Finished = false;  // the file was made and every byte reached it
};

// Puts sorted rows into tables as matching would leave them, finds their
// groups and writes them in the text layout to `path`.
Written WriteRows(const std::vector<Row>& rows, const std::string& path) {
    testing::TestTables tables;
    std::vector<std::string> keys;
    for (const Row& row : rows) keys.emplace_back(row.key);
    // The keys go in first; the loop then completes record i and key entry i from row i.
    testing::LoadTaggedKeys(tables.View(), keys);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FileRecord& record = tables.Files.Records[i];
        // The record points at the row's own characters, so these must outlive the tables; the
        // string literals in the rows do.
        record.PathBytes = rows[i].path;
        record.PathLength = static_cast<std::uint32_t>(std::char_traits<char>::length(rows[i].path));
        record.Size = rows[i].size;
        record.Unreadable = rows[i].unreadable ? 1 : 0;
        // The whole key counts here: no part of it lies beyond SizeNameLength.
        tables.Keys.Entries[i].SizeNameLength = tables.Keys.Entries[i].Length;
    }
    const auto n = static_cast<std::uint32_t>(rows.size());
    const std::vector<DuplicateGroup> groups = FindGroups(tables.View(), n);
    Written written;
    CountGroups(groups, tables.Files, written.Figures);
    ResultsFileSink sink(path);
    const std::unique_ptr<ResultsLayout> layout = MakeTextLayout(ResultsFileLineEnd);
    WriteGroups(groups, tables.Files, written.Figures, *layout, sink);
    // A file that could not be made shows only here: the writing above runs in any case, and its
    // outcome is asked for once all of it is done.
    written.Finished = sink.Finish();
    return written;
}

// `count` and `bytes` cover every member written, not just the surplus copies: two files of 3
// bytes give 2 and 6.
struct LayoutCase {
    const char* name;
    std::vector<Row> rows;
    std::string expected;
    std::uint32_t count;
    std::uint64_t bytes;
};

class ResultsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// What counts is whether records follow the group in the table, not whether more output does: p1
// and p2 of key A get an empty line though the later B and C are unique, while p2 and p3 of key B,
// the last records, get none.
TEST_P(ResultsLayoutTest, WritesEachGroupWithAnEmptyLineAfterItUnlessItEndsTheTable) {
    const LayoutCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string results = directory.TextOf("results.txt");
    const Written written = WriteRows(c.rows, results);
    EXPECT_EQ(ReadWholeFile(results), c.expected);
    EXPECT_EQ(written.Figures.DuplicateCount, c.count);
    EXPECT_EQ(written.Figures.DuplicateBytes, c.bytes);
    EXPECT_TRUE(written.Finished);
}

// In the unreadable case key B has one readable member left and key C none, so only p2 and p3 form
// a group, with 2 * 4 = 8 bytes. The big sizes exceed both 32 bits and the ten-character column.
// Case names become part of the test names, so they may hold only letters and digits.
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

TEST(TextResultsFile, ReplacesAnExistingFileAndReportsAFileItCannotCreate) {
    TemporaryDirectory directory;
    const std::string results = directory.WriteFile("results.txt", "old contents that must go");
    // No two keys are equal, so nothing is written; the file must still end up empty rather than
    // keep its old contents.
    EXPECT_TRUE(WriteRows({{"A", "p1", 3}, {"B", "p2", 3}}, results).Finished);
    EXPECT_EQ(ReadWholeFile(results), "");

    // The parent directory does not exist, and the sink does not make it.
    const Written missing = WriteRows({{"A", "p1", 3}, {"A", "p2", 3}}, directory.TextOf("missing/results.txt"));
    EXPECT_FALSE(missing.Finished);
    EXPECT_EQ(missing.Figures.DuplicateCount, 2u);  // still counted, as the summary shows them
    EXPECT_FALSE(WriteRows({{"A", "p1", 3}, {"A", "p2", 3}}, directory.Text()).Finished);  // a directory of that name
}

TEST(SizeColumn, RightAlignsTheDigitsInTenCharacters) {
    EXPECT_EQ(SizeColumn(0), "         0");
    EXPECT_EQ(SizeColumn(1234), "      1234");
    // Ten digits fill the column exactly; the eleven below widen it instead of being cut.
    EXPECT_EQ(SizeColumn(4294967295u), "4294967295");
    EXPECT_EQ(SizeColumn(10000000000ull), "10000000000");
}

}  // namespace
}  // namespace dupfinder
