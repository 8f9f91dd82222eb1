// The HTML layout: the page around the JSON report, and the report inside its
// script element with nothing that could end the element early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "report_page.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"
#include "version.h"

namespace dupfinder {
namespace {

using testing::LoadRecords;
using testing::TemporaryDirectory;
using testing::TestTables;

// Keeps everything written in one string and reports success every time, so these tests never take
// the path of a failed write.
class StringSink final : public ResultsSink {
public:
    bool Write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Runs the counting and writing stages on hand-made groups, without a search. FilesCollected is
// filled in from the table here, and the page shows it as "files" in the summary.
std::string Written(ResultsLayout& layout, const std::vector<DuplicateGroup>& groups, const FileTable& files) {
    SearchFigures figures;
    CountGroups(groups, files, figures);
    figures.FilesCollected = files.Count;
    StringSink sink;
    WriteGroups(groups, files, figures, layout, sink);
    return sink.text;
}

std::string Joined(const auto& pieces) {
    std::string text;
    for (const std::string_view piece : pieces) text.append(piece);
    return text;
}

// The separator as a JSON string with its quotes. A backslash must itself be escaped in JSON, so
// it comes out as two between the quotes; a slash stands as it is.
std::string Separator() { return platform::PathSeparator == '\\' ? "\"\\\\\"" : "\"/\""; }

TEST(HtmlLayout, HoldsTheJsonReportWithEveryCharacterThatCouldEndItsScriptElementEscaped) {
    TestTables tables;
    // Names no file system here has: their times are unknown.
    LoadRecords(tables.View(), {{"a/</script><script>alert(1)</script>", 3},
                  {"b/</SCRIPT>&amp;<!--", 3},
                  {"c/line\xE2\x80\xA8separated\xE2\x80\xA9", 5},
                  {"d/\xFF\xFE not UTF-8 \xE2\x80", 5}});
    // The numbers in braces are indexes into the records in the order loaded above. The summary
    // follows from them: 2*3 + 2*5 = 16 duplicate bytes, and 3 + 5 = 8 reclaimable when one file
    // of each group stays.
    const std::vector<DuplicateGroup> groups = {{{0, 1}, 3, false}, {{2, 3}, 5, true}};
    const auto layout = MakeHtmlLayout(MatchRule::Content);
    const std::string page = Written(*layout, groups, tables.Files);

    const std::string data =
        "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":" + Separator() + ",\"match\":\"content\",\"report\":"
        "{\"groups\":[\n"
        "{\"size\":3,\"paths\":[\"a/\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\","
        "\"b/\\u003c/SCRIPT\\u003e\\u0026amp;\\u003c!--\"]},\n"
        "{\"size\":5,\"paths\":[\"c/line\\u2028separated\\u2029\",\"d/\\udcff\\udcfe not UTF-8 \\udce2\\udc80\"]}\n"
        "],\"summary\":{\"files\":4,\"duplicates\":4,\"duplicate_bytes\":16,\"reclaimable_bytes\":8,\"groups\":2,"
        "\"skipped\":0}}\n"
        ",\"mtimes\":[\n[null,null],\n[null,null]]}";
    EXPECT_EQ(page, Joined(report_page::BeforeData) + data + Joined(report_page::AfterData));
}

TEST(HtmlLayout, GivesEachMemberItsModificationTimeAndWritesAPageWithoutGroups) {
    TemporaryDirectory directory;
    const std::string first = directory.WriteFile("one/x.txt", "abc");
    const std::string second = directory.WriteFile("two/x.txt", "abc");
    TestTables tables;
    LoadRecords(tables.View(), {{first, 3}, {second, 3}});
    // The expected times are read back from the files, so the test depends on neither the clock
    // nor the unit of the times. value() throws if a time is unknown, which stops the test here.
    const std::string firstTime = std::to_string(platform::ModificationTimeOf(first).value());
    const std::string secondTime = std::to_string(platform::ModificationTimeOf(second).value());

    const auto withGroup = MakeHtmlLayout(MatchRule::Name);
    const std::string page = Written(*withGroup, {{{0, 1}, 3, true}}, tables.Files);
    // The times stand in member order, one inner list per group, so a reader can pair them with
    // the paths by position.
    EXPECT_NE(page.find(",\"mtimes\":[\n[" + firstTime + "," + secondTime + "]]}"), std::string::npos) << page;

    const auto empty = MakeHtmlLayout(MatchRule::Name);
    const std::string emptyPage = Written(*empty, {}, tables.Files);
    // Without groups both arrays close at once, with no line break inside, while "files" still
    // counts the two records in the table.
    const std::string data = "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":" + Separator() +
                             ",\"match\":\"name\",\"report\":{\"groups\":[],\"summary\":{\"files\":2,\"duplicates\":0,"
                             "\"duplicate_bytes\":0,\"reclaimable_bytes\":0,\"groups\":0,\"skipped\":0}}\n"
                             ",\"mtimes\":[]}";
    EXPECT_EQ(emptyPage, Joined(report_page::BeforeData) + data + Joined(report_page::AfterData));
}

}  // namespace
}  // namespace dupfinder
