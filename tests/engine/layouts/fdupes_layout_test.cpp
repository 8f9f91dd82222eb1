// The fdupes layout: each path as its exact bytes, line breaks and all, a
// blank line (or with -0 a second NUL) after every group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "tests/support/laid_out.h"

namespace dupfinder {
namespace {

using namespace std::string_literals;
using testing::AwkwardDirectoryGroups;
using testing::AwkwardGroups;
using testing::LaidOut;

struct FdupesCase {
    const char* Name;
    bool NulTerminated;
    std::vector<DuplicateGroup> Groups;
    const std::vector<FoundDirectoryGroup>* Directories;
    std::string Expected;
};

TEST(FdupesLayout, WritesEachPathAsItsBytesWithAnEmptyEntryAfterEveryGroupTheLastToo) {
    // The file groups with `end` after each path and each group.
    const auto paths = [](const std::string& end) {
        return "a/say \"hi\"\\.txt" + end + "b/tab\there,comma" + end + end +
               "c/line\nbreak\r" + end + "d/bell\x07\x1f\x7f" + end + "e/caf\xc3\xa9 \xe2\x82\xac" + end + end +
               "f/\xff\xfe lone \xe2\x82" + end + "g/\xed\xa0\x80\r\xc0\xaf" + end + end;
    };
    const std::vector<FdupesCase> cases = {
        {"lines", false, AwkwardGroups(), nullptr, paths("\n")},
        {"NUL-ended", true, AwkwardGroups(), nullptr, paths("\0"s)},
        {"directory groups first", false, AwkwardGroups(), &AwkwardDirectoryGroups,
         "x/dir,\"q\"/\ny/dir/\n\n" + paths("\n")},
        {"directory groups first, NUL-ended", true, AwkwardGroups(), &AwkwardDirectoryGroups,
         "x/dir,\"q\"/\0y/dir/\0\0"s + paths("\0"s)},
        {"nothing found", false, {}, nullptr, ""},
    };
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), testing::AwkwardRecords);
    for (const FdupesCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const auto layout = MakeFdupesLayout(test.NulTerminated);
        EXPECT_EQ(LaidOut(*layout, test.Groups, tables.Files, testing::DistinctFigures(), test.Directories),
                  test.Expected);
    }
}

}  // namespace
}  // namespace dupfinder
