// The HTML layout: the page around the JSON report, and the report inside its
// script element with nothing that could end the element early.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// The tests here compare pages of the HTML layout with expected text written out by hand.
// Written() counts the groups' figures, sends the layout's output into a sink that keeps it in
// memory, and returns it as one string. Joined() puts together the fixed pieces of the page around
// the data, so that a test spells out only the JSON between them. One test uses paths that do not
// exist, the other real files whose times it sets itself.
class StringSink final : public ResultsSink {
public:
    // Appending copies the bytes, so the view need not outlive the call; the constant true means
    // that no layout meets a failed write here.
    bool Write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Counts first, because WriteGroups takes the finished figures. FilesCollected is set from the
// table and not from the groups, which is why the page without groups still reports 3 files.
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

// The separator as a JSON string, quotes included: a backslash has to be escaped there and gives
// four characters, a slash gives three.
std::string Separator() { return platform::PathSeparator == '\\' ? "\"\\\\\"" : "\"/\""; }

TEST(HtmlLayout, HoldsTheJsonReportWithEveryCharacterThatCouldEndItsScriptElementEscaped) {
    TestTables tables;
    // Names no file system here has: their times are unknown.
    LoadRecords(tables.View(), {{"a/</script><script>alert(1)</script>", 3},
                  {"b/</SCRIPT>&amp;<!--", 3},
                  {"c/line\xE2\x80\xA8separated\xE2\x80\xA9", 5},
                  {"d/\xFF\xFE not UTF-8 \xE2\x80", 5}});
    const std::vector<DuplicateGroup> groups = {{{0, 1}, 3, false}, {{2, 3}, 5, true}};
    const auto layout = MakeHtmlLayout(MatchRule::Content, {"a/</script>/", "c/"}, 1700000000);
    const std::string page = Written(*layout, groups, tables.Files);

    const std::string data =
        "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":" + Separator() + ",\"match\":\"content\","
        "\"directories\":[\"a/\\u003c/script\\u003e/\",\"c/\"],\"searched_at\":1700000000,\"report\":"
        "{\"groups\":[\n"
        "{\"size\":3,\"paths\":[\"a/\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\","
        "\"b/\\u003c/SCRIPT\\u003e\\u0026amp;\\u003c!--\"],"
        "\"keep\":{\"first\":null,\"oldest\":null,\"newest\":null,\"shortest-path\":null}},\n"
        "{\"size\":5,\"paths\":[\"c/line\\u2028separated\\u2029\",\"d/\\udcff\\udcfe not UTF-8 \\udce2\\udc80\"],"
        "\"keep\":{\"first\":null,\"oldest\":null,\"newest\":null,\"shortest-path\":null}}\n"
        "],\"summary\":{\"files\":4,\"duplicates\":4,\"duplicate_bytes\":16,\"reclaimable_bytes\":8,\"groups\":2,"
        "\"skipped\":0}}\n"
        ",\"mtimes\":[\n[null,null],\n[null,null]]}";
    EXPECT_EQ(page, Joined(report_page::BeforeData) + data + Joined(report_page::AfterData));
}

TEST(HtmlLayout, GivesEachMemberItsModificationTimeAndTheMemberEachKeepRuleKeepsAndWritesAPageWithoutGroups) {
    TemporaryDirectory directory;
    const std::string first = directory.WriteFile("one/x.txt", "abc");
    const std::string second = directory.WriteFile("two/x.txt", "abc");
    const std::string third = directory.WriteFile("two/longer.txt", "abc");
    // The second is the oldest and the third the newest; the first and the
    // second are the shortest.
    const auto now = std::filesystem::last_write_time(first);
    // Two hours to either side keep the order of the times clear even on a file system that stores
    // them coarsely.
    std::filesystem::last_write_time(second, now - std::chrono::hours(2));
    std::filesystem::last_write_time(third, now + std::chrono::hours(2));
    TestTables tables;
    // Members are numbered in this order, not in the order the files were made: 0 is the second, 1
    // the third, 2 the first.
    LoadRecords(tables.View(), {{second, 3}, {third, 3}, {first, 3}});
    // Expected times are read back from the files, not worked out from `now`, so any rounding by
    // the file system is in both texts.
    const auto timeOf = [](const std::string& path) { return std::to_string(platform::ModificationTimeOf(path).value()); };

    // The start directory of "one" before that of "two": the first kept is the last member.
    const std::string one = first.substr(0, first.size() - std::string("x.txt").size());
    // Cutting off the file name leaves the separator at the end, the form the start directories
    // have in the other test too.
    const std::string two = second.substr(0, second.size() - std::string("x.txt").size());
    const auto withGroup = MakeHtmlLayout(MatchRule::Name, {one, two}, 0);
    const std::string page = Written(*withGroup, {{{0, 1, 2}, 3, true}}, tables.Files);
    // Members 0 and 2 have paths of equal length; the tie goes to 2, whose start directory is
    // listed first, and not to the lower number.
    EXPECT_NE(page.find("],\"keep\":{\"first\":2,\"oldest\":0,\"newest\":1,\"shortest-path\":2}}\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(",\"mtimes\":[\n[" + timeOf(second) + "," + timeOf(third) + "," + timeOf(first) + "]]}"),
              std::string::npos)
        << page;

    const auto empty = MakeHtmlLayout(MatchRule::Name, {}, 0);
    // The table still holds its three records; only the list of groups is empty. Both "groups" and
    // "mtimes" then close at once, without the line breaks that groups bring.
    const std::string emptyPage = Written(*empty, {}, tables.Files);
    const std::string data = "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":" + Separator() +
                             ",\"match\":\"name\",\"directories\":[],\"searched_at\":0,"
                             "\"report\":{\"groups\":[],\"summary\":{\"files\":3,\"duplicates\":0,"
                             "\"duplicate_bytes\":0,\"reclaimable_bytes\":0,\"groups\":0,\"skipped\":0}}\n"
                             ",\"mtimes\":[]}";
    EXPECT_EQ(emptyPage, Joined(report_page::BeforeData) + data + Joined(report_page::AfterData));
}

}  // namespace
}  // namespace dupfinder
