// What --from refuses in a report before it acts on anything, each refusal
// naming what is wrong; and what it reads as a report's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"
#include "platform/file_system.h"
#include "version.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ProgramRun;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using testing::TreeListing;
using Arguments = std::vector<std::string>;

// The program runs inside the given directory, so the relative paths in the arguments and in the
// reports lead to the test's own files.
ProgramRun DupfindIn(const TemporaryDirectory& directory, const Arguments& arguments) {
    return RunDupfind({.Arguments = arguments, .WorkingDirectory = directory.Path().string()});
}

// Three files of one content, and a hard link of the first where links are POSIX's.
void WriteThreeCopies(const TemporaryDirectory& root) {
    root.WriteFile("a/x", "same bytes");
    root.WriteFile("b/x", "same bytes");
    root.WriteFile("c/x", "same bytes");
#ifndef _WIN32
    // d/link is a second name of the file a/x, not another copy. The case on hard links, added
    // under the same condition, depends on it.
    root.MakeDirectory("d");
    fs::create_hard_link(root.TextOf("a/x"), root.TextOf("d/link"));
#endif
}

// The size is text put into the JSON without quotes, so a test can write numbers no integer type
// here would carry, such as -10, 10.5 or 2^64. The paths come with their JSON quotes and escapes
// already in place, separated by commas.
std::string Group(const std::string& size, const std::string& paths) {
    return "{\"size\":" + size + ",\"paths\":[" + paths + "]}";
}

// The line breaks around the groups give the layout of a real report, with one group a line when
// the caller joins them by ",\n".
std::string Report(const std::string& groups) { return "{\"groups\":[\n" + groups + "\n]}"; }

// Each report is tried with --remove on files that do exist and are equal, so a report taken in
// spite of its fault would cost a file. A refusal must come before the first removal, even when
// the fault is in the second group and the first one is in order.
TEST(FromAReport, RefusesAReportThatCouldMisleadItNamingWhatIsWrongAndChangesNothing) {
    struct Case {
        const char* Name;
        std::string Json;
        std::string Problem;
    };
    // Groups are counted from 1 in the messages. The largest size is 2^64 - 1, so 2^64 is one too
    // many, and 1e1 is refused though it equals 10, as the size must be written in plain digits.
    // "b/../a/x" and "a/x" differ as text but are one file, so comparing the paths' texts would
    // not find that case. In the same way "b/" and "b" are one directory.
    std::vector<Case> cases = {
        {"a negative size", Report(Group("-10", "\"a/x\",\"b/x\"")),
         "the size of group 1, -10, is not a whole number of bytes from 0 to 18446744073709551615"},
        {"a fractional size", Report(Group("10", "\"a/x\",\"b/x\"") + ",\n" + Group("10.5", "\"c/x\",\"d/x\"")),
         "the size of group 2, 10.5, is not a whole number of bytes from 0 to 18446744073709551615"},
        {"a size of 2^64", Report(Group("18446744073709551616", "\"a/x\",\"b/x\"")),
         "the size of group 1, 18446744073709551616, is not a whole number of bytes from 0 to "
         "18446744073709551615"},
        {"a size with an exponent", Report(Group("1e1", "\"a/x\",\"b/x\"")),
         "the size of group 1, 1e1, is not a whole number of bytes from 0 to 18446744073709551615"},
        {"a second list of groups",
         "{\"groups\":[" + Group("10", "\"a/x\",\"b/x\"") + "],\"groups\":[" + Group("10", "\"b/x\",\"c/x\"") + "]}",
         "it has more than one list of groups"},
        {"a group with a second list of paths", Report("{\"size\":10,\"paths\":[\"a/x\"],\"paths\":[\"b/x\"]}"),
         "group 1 has more than one size or list of paths"},
        {"a NUL in a path", Report(Group("10", "\"a/x\",\"b/x\\u0000.keep\"")),
         "a path of group 1 holds a NUL character (\\u0000)"},
        {"one path in two groups", Report(Group("10", "\"a/x\",\"b/x\"") + ",\n" + Group("10", "\"b/x\",\"a/x\"")),
         "b/x is in group 1 and in group 2; a file may be in one group only"},
        {"one file by two paths in two groups",
         Report(Group("10", "\"a/x\",\"b/x\"") + ",\n" + Group("10", "\"c/x\",\"b/../a/x\"")),
         "b/../a/x of group 2 is the file a/x of group 1; a file may be in one group only"},
        {"directories that are not a list", "{\"groups\":[],\"directories\":{}}", "its directories are not a list"},
        {"a directory group without its size",
         "{\"groups\":[],\"directories\":[{\"paths\":[\"a/\",\"b/\"]}]}",
         "directory group 1 lacks its size in bytes or its paths"},
        {"a directory group of one directory",
         "{\"groups\":[],\"directories\":[" + Group("10", "\"a/\"") + "]}",
         "directory group 1 holds fewer than two directories"},
        {"one directory in two directory groups",
         "{\"groups\":[],\"directories\":[" + Group("10", "\"a/\",\"b/\"") + "," + Group("10", "\"c/\",\"b\"") + "]}",
         "the directory b is in directory group 1 and in directory group 2; a directory may be in one group only"},
    };
#ifndef _WIN32
    // Neither path here is an odd spelling of the other; only the identity of the file behind them
    // shows that d/link is a/x.
    cases.push_back({"a file and its hard link in two groups",
                     Report(Group("10", "\"a/x\",\"b/x\"") + ",\n" + Group("10", "\"c/x\",\"d/link\"")),
                     "d/link of group 2 is the file a/x of group 1; a file may be in one group only"});
#endif
    for (const Case& test : cases) {
        // Both runs must give the very same line, so the problem reported may not depend on which
        // thread comes upon it first.
        SCOPED_TRACE(test.Name);
        // With the default threads and with one.
        for (const Arguments& threads : {Arguments{}, Arguments{"-j", "1"}}) {
            // The label is the number of added arguments: 0 for the default threads, 2 for "-j 1".
            SCOPED_TRACE(threads.size());
            // A new directory for each run keeps one that did remove something from spoiling the
            // next.
            const TemporaryDirectory root;
            WriteThreeCopies(root);
            root.WriteFile("report.json", test.Json);
            // Taken after report.json is written, so the listing holds the report as well and
            // would show a change to it.
            const std::string before = TreeListing(root.Path());
            Arguments arguments = {"--remove", "--from", "report.json"};
            arguments.insert(arguments.end(), threads.begin(), threads.end());
            const ProgramRun run = DupfindIn(root, arguments);
            EXPECT_EQ(run.ExitStatus, 2);
            // The comparison is of all of standard error, so the refusal has to be a single line
            // with no summary of an action after it.
            EXPECT_EQ(run.StandardError, Lines({"dupfind: --from: report.json cannot be acted on: " + test.Problem + "."}));
            EXPECT_EQ(run.StandardOutput, "");
            EXPECT_EQ(TreeListing(root.Path()), before);
        }
    }
}

// The three bytes before the JSON are the UTF-8 byte order mark, which a JSON parser need not
// accept. The report must then work as without it: a/x, listed first, is kept and b/x goes.
TEST(FromAReport, ReadsAReportThatBeginsWithAByteOrderMark) {
    const TemporaryDirectory root;
    WriteThreeCopies(root);
    root.WriteFile("report.json", "\xEF\xBB\xBF" + Report(Group("10", "\"a/x\",\"b/x\"")));
    const ProgramRun run = DupfindIn(root, {"--remove", "--from", "report.json"});
    EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
    // The rm line is expected only where paths have no drive letters; what became of the files is
    // checked on both kinds of system.
    if (!platform::UsesDrivePaths) {
        EXPECT_EQ(run.StandardOutput, "rm -f -- b/x\n");
    }
    EXPECT_FALSE(fs::exists(root.TextOf("b/x")));
    EXPECT_TRUE(fs::exists(root.TextOf("a/x")));
}

// A report's directory groups (--dirs, or a page's ticked directories) are
// acted on as wholes, each compared with its kept directory right before.
TEST(FromAReport, ActsOnItsDirectoryGroupsAsWholesComparedRightBefore) {
    const TemporaryDirectory root;
    // The three trees start out equal, 10 bytes in x and 11 in sub/y, which makes the 21 bytes the
    // report gives as the group's size.
    for (const char* directory : {"kept", "copy", "changed"}) {
        root.WriteFile(std::string(directory) + "/x", "same bytes");
        root.WriteFile(std::string(directory) + "/sub/y", "other bytes");
    }
    root.WriteFile("report.json", "{\"groups\":[],\"directories\":[\n" +
                                      Group("21", "\"kept/\",\"copy/\",\"changed/\"") + "\n]}");
    // Added after the report is written, so the report still calls this tree a copy. Removing it
    // on the report's word would lose a file that is nowhere else.
    root.WriteFile("changed/sub/added", "since the report");
    const std::string before = TreeListing(root.Path());
    // The kept and the changed directory are listed by themselves, because the listing of the
    // whole root must change once copy/ is gone.
    const std::string keptBefore = TreeListing(root.Path() / "kept");
    const std::string changedBefore = TreeListing(root.Path() / "changed");
    // Where whole directories are not acted on, the report is refused as a whole with status 2,
    // and the rest of the test does not apply.
    if (platform::UsesDrivePaths) {
        const ProgramRun run = DupfindIn(root, {"--remove", "--from", "report.json"});
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.StandardError, Lines({"dupfind: --from: report.json holds whole directories, which this "
                                            "system does not act on."}));
        EXPECT_EQ(TreeListing(root.Path()), before);
        return;
    }
    // The dry run compares the trees as well: it leaves changed/ out of its output and ends with
    // status 1 for the refusal, just as the real run does, but copy/ is still there afterwards.
    const ProgramRun dryRun = DupfindIn(root, {"--remove", "--dry-run", "--from", "report.json"});
    EXPECT_EQ(dryRun.ExitStatus, 1);
    EXPECT_EQ(dryRun.StandardOutput, "rm -rf -- copy/\n");
    EXPECT_EQ(TreeListing(root.Path()), before);
    // The same command without --dry-run prints the same line, so what the dry run showed is what
    // is done. One refused directory does not stop the removal of the other.
    const ProgramRun run = DupfindIn(root, {"--remove", "--from", "report.json"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.StandardOutput, "rm -rf -- copy/\n");
    // The refusal names the first thing found to differ, sub/added, and the summary counts it by
    // its reason. The 21 bytes are those of copy/ alone.
    EXPECT_EQ(run.StandardError,
              Lines({"dupfind: changed/: not removed: its tree differs from the kept directory's (sub/added: added to "
                     "the copy).",
                     "Directories: 1 directory removed (21 bytes), 0 already linked, 1 refused (1 its tree differs "
                     "from the kept directory's), 0 failed.",
                     "Space reclaimed: 21 bytes."}));
    EXPECT_FALSE(fs::exists(root.TextOf("copy")));
    // The kept directory has to come through whole, not merely exist, and a refused copy must not
    // be left half removed.
    EXPECT_EQ(TreeListing(root.Path() / "kept"), keptBefore);
    EXPECT_EQ(TreeListing(root.Path() / "changed"), changedBefore);
}

// --from REPORT --format html: the report's page, its data the report as
// the page of a search holds it; a fleet's machines named for the map.
TEST(FromAReport, WithFormatHtmlAloneWritesTheReportsPageAndActsOnNothing) {
    const TemporaryDirectory root;
    // The paths carry machine names and lead to nothing in this directory, so the page must be
    // made from the report alone. The "<" at the end of the first path is there to test how the
    // page's data is escaped.
    root.WriteFile("report.json",
                   "{\"machines\":[\"nas\",\"lap top\"],\"groups\":[" + Group("3", "\"nas:/a/x<\",\"lap top:b/y\"") +
                       "],\"directories\":[{\"size\":5,\"files\":2,\"paths\":[\"nas:/d/\",\"lap top:e/\"]}],"
                       "\"summary\":{\"files\":9,\"skipped\":1}}");
    // Read before the program runs; the page is expected to give the report file's modification
    // time as the time of the search.
    const std::optional<std::int64_t> written = platform::ModificationTimeOf(root.TextOf("report.json"));
    ASSERT_TRUE(written);
    const ProgramRun run = DupfindIn(root, {"--from", "report.json", "--format", "html", "-o", "page.html"});
    EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
    // With -o the page goes to the file, and both streams stay empty.
    EXPECT_EQ(run.StandardOutput + run.StandardError, "");
    const std::string page = testing::ReadWholeFile(root.TextOf("page.html"));
    const std::string opening = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = page.find(opening);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = page.find("</script>", start);
    // On Windows the separator is one backslash, which JSON writes as two, and the C++ literal
    // doubles each of those again.
    const std::string separator = platform::PathSeparator == '/' ? "/" : "\\\\";
    // The files and skipped counts, 9 and 1, are carried over from the report's summary; the rest
    // is worked out from its groups: 2 duplicates of 3 bytes make 6, of which 3 can be reclaimed,
    // and the directory group gives 1 copy of 5 bytes. The files of other machines can not be
    // looked at here, so each keep rule and both modification times are null.
    EXPECT_EQ(page.substr(start + opening.size(), end - start - opening.size()),
              "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":\"" + separator +
                  "\",\"match\":\"content\",\"directories\":[],\"machines\":[\"nas\",\"lap top\"],\"searched_at\":" +
                  std::to_string(*written) + ",\"report\":{\"groups\":[\n"
                  "{\"size\":3,\"paths\":[\"nas:/a/x\\u003c\",\"lap top:b/y\"],\"keep\":{\"first\":null,\"oldest\":null,"
                  "\"newest\":null,\"shortest-path\":null}}\n"
                  "],\"directories\":[\n{\"size\":5,\"files\":2,\"paths\":[\"nas:/d/\",\"lap top:e/\"]}\n"
                  "],\"summary\":{\"files\":9,\"duplicates\":2,\"duplicate_bytes\":6,\"reclaimable_bytes\":3,\"groups\":1,"
                  "\"skipped\":1,\"directory_groups\":1,\"directory_copies\":1,\"directory_copy_bytes\":5,"
                  "\"near_copy_directories\":0}}\n,\"mtimes\":[\n[null,null]]}");
    // Standard output holds the same page.
    EXPECT_EQ(DupfindIn(root, {"--from", "report.json", "--format", "html"}).StandardOutput, page);
}

}  // namespace
}  // namespace dupfinder
