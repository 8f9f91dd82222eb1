// The CSV layout (RFC 4180): the whole output of fixed groups, each awkward
// name quoted exactly where a reader would otherwise split it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "tests/support/laid_out.h"

namespace dupfinder {
namespace {

using testing::AwkwardDirectoryGroups;
using testing::AwkwardGroups;
using testing::LaidOut;

struct CsvCase {
    const char* Name;
    std::vector<DuplicateGroup> Groups;
    const std::vector<FoundDirectoryGroup>* Directories;
    std::string Expected;
};

TEST(CsvLayout, WritesARecordPerMemberQuotingOnlyFieldsWithACommaAQuoteOrALineBreak) {
    // The file groups' records, numbered from `first`.
    const auto records = [](int first) {
        const std::string one = std::to_string(first) + ",3,";
        const std::string two = std::to_string(first + 1) + ",7,";
        const std::string three = std::to_string(first + 2) + ",2,";
        return one + "\"a/say \"\"hi\"\"\\.txt\"\r\n" +  // quoted, its quotes doubled; the backslash as it is
               one + "\"b/tab\there,comma\"\r\n" +
               two + "\"c/line\nbreak\r\"\r\n" +
               two + "d/bell\x07\x1f\x7f\r\n" +  // other control bytes need no quotes
               two + "e/caf\xc3\xa9 \xe2\x82\xac\r\n" +
               three + "f/\xff\xfe lone \xe2\x82\r\n" +  // bytes as they are, UTF-8 or not
               three + "\"g/\xed\xa0\x80\r\xc0\xaf\"\r\n";
    };
    const std::vector<CsvCase> cases = {
        {"groups", AwkwardGroups(), nullptr, "group,size,path\r\n" + records(1)},
        {"directory groups numbered first", AwkwardGroups(), &AwkwardDirectoryGroups,
         "group,size,path\r\n1,10,\"x/dir,\"\"q\"\"/\"\r\n1,10,y/dir/\r\n" + records(2)},
        {"nothing found", {}, nullptr, "group,size,path\r\n"},
    };
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), testing::AwkwardRecords);
    for (const CsvCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const auto layout = MakeCsvLayout();
        EXPECT_EQ(LaidOut(*layout, test.Groups, tables.Files, testing::DistinctFigures(), test.Directories),
                  test.Expected);
    }
}

}  // namespace
}  // namespace dupfinder
