// dupfind acting on what it found, run as a user runs it, on real files:
// the options that do not go together, a dry run and what a shell makes of
// it, a saved report edited and acted on, the log and the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using testing::TreeListing;
using Arguments = std::vector<std::string>;

using testing::Eol;
using testing::Lines;

ProgramRun DupfindIn(const TemporaryDirectory& directory, const Arguments& arguments) {
    return RunDupfind({.Arguments = arguments, .WorkingDirectory = directory.Path().string()});
}


// The last `count` lines of a text.
std::string LastLines(const std::string& text, std::size_t count) {
    // Walks back from the end and stops at the newline that ends the line before the wanted ones.
    // The text's own final newline counts as the first one found: for "x\ny\nz\n" and a count of 2
    // the walk passes the newlines at 5 and 3, breaks at the one at 1 and returns "y\nz\n". A text
    // with fewer lines is returned whole, since start then reaches 0.
    std::size_t start = text.size();
    for (std::size_t found = 0; start > 0 && found <= count; --start) {
        if (text[start - 1] == '\n' && ++found > count) break;
    }
    return text.substr(start);
}

// A DIR argument, and a path as dupfind shows it: relative to the tree on
// Linux; whole on Windows, where a relative DIR starts at the drive's root.
std::string Dir(const TemporaryDirectory& root, const std::string& relative) {
    return platform::UsesDrivePaths ? root.TextOf(relative) : relative;
}
std::string Shown(const TemporaryDirectory& root, const std::string& relative) { return Dir(root, relative); }

// Which files are one file: a line per path that shares its file with an
// earlier path (in path order), for the link structure of a tree.
std::string SharedFiles(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The status of the entry itself is asked for, without following links, so a symbolic link
        // to a regular file does not enter the list as if it shared that file.
        if (fs::is_regular_file(entry.symlink_status())) {
            paths.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    // A directory iterator gives no particular order. Sorting makes the earliest path the one
    // named on the right of each line, so two trees with the same links give the same text.
    std::sort(paths.begin(), paths.end());
    std::string text;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> first;
    for (const std::string& path : paths) {
        const auto identity = platform::IdentityOf((root / path).string());
        if (!identity) continue;
        // emplace keeps the entry that is already there, so later paths are compared with the
        // first path of their file: three names of one file give two lines, both ending in that
        // first path.
        const auto [place, added] = first.emplace(std::make_pair(identity->Device, identity->Index), path);
        if (!added) text += path + " = " + place->second + "\n";
    }
    return text;
}

// A name with both quotes where the system allows them.
const std::string QuotedName = platform::UsesDrivePaths ? "b/it's (quoted)" : "b/it's \"quoted\"";

// Two directories of duplicates below `root`, the same every time.
void WriteDuplicates(const TemporaryDirectory& root, bool oddNames) {
    root.WriteFile("a/plain", "plain bytes");
    root.WriteFile("b/plain", "plain bytes");
    root.WriteFile("b/deeper/with space", "plain bytes");
    root.WriteFile("a/it's", "quoted bytes");
    root.WriteFile(QuotedName, "quoted bytes");
    root.WriteFile("a/unique", "only once");
    if (oddNames && !platform::UsesDrivePaths) {
        root.WriteFile("a/line\nbreak", "odd bytes");
        root.WriteFile("b/not utf-8 \xff\xfe", "odd bytes");
        root.WriteFile("b/dollar $HOME `x`", "odd bytes");
    } else if (oddNames) {
        // What a batch file would expand or take for an operator.
        root.WriteFile("a/50%PATH%off.txt", "odd bytes");
        root.WriteFile("b/50%PATH%off.txt", "odd bytes");
        root.WriteFile("b/%%two%% & ^caret (x) !bang!.txt", "odd bytes");
    }
    // Times of their own, the same in every tree made (b/plain the newest,
    // a/it's the oldest), so that --keep newest and oldest choose alike.
    static const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), base);
    }
    fs::last_write_time(root.TextOf("b/plain"), base + std::chrono::hours(1));
    fs::last_write_time(root.TextOf("a/it's"), base - std::chrono::hours(1));
}

TEST(ActionOptions, ThatDoNotGoTogetherAreUsageErrorsOfOneLine) {
    const TemporaryDirectory root;
    WriteDuplicates(root, false);
    root.WriteFile("report.json", "{\"groups\":[]}");
    const std::string a = Dir(root, "a");
    const std::string b = Dir(root, "b");
    struct Case {
        Arguments Given;
        std::string Line;
    };
    std::vector<Case> cases = {
        {{"--remove", "--link", a}, "--link: one action at a time; --remove was given already."},
        {{"--move-to", "a/inside", "--remove", a, b},
         "--remove: one action at a time; --move-to was given already."},
        {{"--move-to", Dir(root, "b/moved"), a, b},
         "--move-to: '" + Dir(root, "b/moved") + "' lies in the searched tree " + root.TextOf("b/") +
             "; give a directory outside it."},
        {{"--move-to", Dir(root, "missing/moved"), a},
         "--move-to: '" + Dir(root, "missing/moved") + "' cannot be made: the directory above it does not exist."},
        {{"--from", "report.json", "--remove", a},
         "--from: acts on the groups of a report, not on a search; give no DIR with it."},
        {{"--from", "report.json", "--remove", "--match", "content"},
         "--from: acts on the report's groups as they are; --match shapes a search and does not go with it."},
        // A report's page alone takes --format html and --output, and nothing else.
        {{"--from", "report.json", "--format", "html", "--min-size", "3"},
         "--from: acts on the report's groups as they are; --min-size shapes a search and does not go with it."},
        {{"--from", "report.json", "--format", "json"},
         "--from: goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR."},
        {{"--from", "report.json", "--format", "html", "--dry-run"},
         "--dry-run: goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR."},
        {{"--keep", "oldest", a},
         "--keep: goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR."},
        {{"--dry-run", a},
         "--dry-run: goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR."},
        {{"--keep", "largest", "--remove", a},
         "--keep: 'largest' is not a rule; give first, oldest, newest or shortest-path."},
        {{"--protect", "missing", "--remove", a}, "--protect: 'missing' is not a directory; give an existing directory."},
        {{"--link-any-owner", "--remove", a}, "--link-any-owner: goes with --link; give --link as well."},
        {{"--from", Shown(root, "a/plain"), "--remove"}, "--from: " + Shown(root, "a/plain") + " cannot be acted on: it is not JSON."},
    };
    if (platform::UsesDrivePaths) {
        cases.push_back({{"--symlink", a}, "--symlink: this system has no such action; use --remove, --link or --move-to."});
        cases.push_back({{"--clone", a}, "--clone: this system has no such action; use --remove, --link or --move-to."});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Line);
        const std::string before = TreeListing(root.Path());
        const ProgramRun run = DupfindIn(root, test.Given);
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.StandardError, Lines({"dupfind: " + test.Line}));
        EXPECT_EQ(run.StandardOutput, "");
        EXPECT_EQ(TreeListing(root.Path()), before);
    }
}

// The whole log of a run, a line per copy acted on, in the results' order
// of each group; and the summary's lines at the end of standard error.
TEST(Actions, LogEveryFileActedOnAsItsCommandAndSumUpWhatWasDone) {
    const TemporaryDirectory root;
    WriteDuplicates(root, false);
    const bool posix = !platform::UsesDrivePaths;
    const auto in = [&](const std::string& relative) { return Shown(root, relative); };
    const auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
    struct Case {
        Arguments Options;
        std::vector<std::string> Log;
        std::vector<std::string> Summary;
    };
    const std::vector<Case> cases = {
        {{"--remove", "--dry-run"},
         posix ? std::vector<std::string>{"rm -f -- 'b/it'\\''s \"quoted\"'", "rm -f -- 'b/deeper/with space'",
                                          "rm -f -- b/plain"}
               : std::vector<std::string>{"del " + quoted(in(QuotedName)), "del " + quoted(in("b/deeper/with space")),
                                          "del " + quoted(in("b/plain"))},
         {"Dry run, nothing was changed: 3 files would be removed (34 bytes), 0 already linked, 0 refused, 0 failed.",
          "Space that would be reclaimed: 34 bytes."}},
        {{"--link", "--keep", "shortest-path", "--protect", Dir(root, "b/deeper")},
         posix ? std::vector<std::string>{"ln -f -- 'a/it'\\''s' 'b/it'\\''s \"quoted\"'",
                                          "ln -f -- 'b/deeper/with space' a/plain",
                                          "ln -f -- 'b/deeper/with space' b/plain"}
               : std::vector<std::string>{
                     "del " + quoted(in(QuotedName)) + " && mklink /H " + quoted(in(QuotedName)) +
                         " " + quoted(in("a/it's")),
                     "del " + quoted(in("a/plain")) + " && mklink /H " + quoted(in("a/plain")) + " " +
                         quoted(in("b/deeper/with space")),
                     "del " + quoted(in("b/plain")) + " && mklink /H " + quoted(in("b/plain")) + " " +
                         quoted(in("b/deeper/with space"))},
         {"3 files replaced by hard links (34 bytes), 0 already linked, 0 refused, 0 failed.",
          "Space reclaimed: 34 bytes."}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Options[0]);
        Arguments arguments = {"--match", "content", "--quiet"};
        arguments.insert(arguments.end(), test.Options.begin(), test.Options.end());
        arguments.insert(arguments.end(), {Dir(root, "a"), Dir(root, "b")});
        const ProgramRun run = DupfindIn(root, arguments);
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(run.StandardOutput, Lines(test.Log));
        EXPECT_EQ(LastLines(run.StandardError, 2), Lines(test.Summary));
    }
    EXPECT_EQ(SharedFiles(root.Path()), "b/deeper/with space = a/plain\n" + QuotedName + " = a/it's\nb/plain = a/plain\n");
}

// Writes the duplicates below `root` and saves them as a JSON report of a
// content search at `report`; the search's exit status.
int SaveReportOfDuplicates(const TemporaryDirectory& root, const std::string& report) {
    // The report may lie in the root because only a and b are searched. On Linux it holds relative
    // paths, so a later --from has to run in the same directory, as DupfindIn sees to.
    WriteDuplicates(root, false);
    return DupfindIn(root, {"--match", "content", "--format", "json", "-o", report, "-q", Dir(root, "a"), Dir(root, "b")})
        .ExitStatus;
}

TEST(Actions, AFileThatCannotBeActedOnIsToldWithItsReasonAndTheRunGoesOnWithStatusOne) {
    const TemporaryDirectory root;
    const std::string report = root.TextOf("report.json");
    ASSERT_EQ(SaveReportOfDuplicates(root, report), 0);
    // The same size, other bytes; written since the report, which holds its
    // time on Linux (the Windows build's holds no files' times).
    root.WriteFile("b/plain", "PLAIN BYTES");
    const std::string reason = platform::UsesDrivePaths ? "contents differ from the kept file" : "changed since the search";
    const ProgramRun run = DupfindIn(root, {"--from", report, "--remove"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.StandardError,
              Lines({"dupfind: " + Shown(root, "b/plain") + ": not removed: " + reason + ".",
                     "2 files removed (23 bytes), 0 already linked, 1 refused (1 " + reason + "), 0 failed.",
                     "Space reclaimed: 23 bytes."}));
    EXPECT_EQ(ReadWholeFile(root.TextOf("b/plain")), "PLAIN BYTES");
    EXPECT_EQ(ReadWholeFile(root.TextOf("a/plain")), "plain bytes");
    EXPECT_FALSE(fs::exists(root.TextOf("b/deeper/with space")));
}

TEST(FromAReport, ActsOnTheGroupsAsEditedAndChecksEveryFileAgain) {
    const TemporaryDirectory root;
    const std::string report = root.TextOf("report.json");
    ASSERT_EQ(SaveReportOfDuplicates(root, report), 0);
    // The user takes a file out of its group.
    std::string json = ReadWholeFile(report);
    std::string dropped = ",\"" + Shown(root, "b/deeper/with space") + "\"";
    for (std::size_t at = 0; (at = dropped.find('\\', at)) != std::string::npos; at += 2) dropped.insert(at, 1, '\\');
    ASSERT_NE(json.find(dropped), std::string::npos) << json;
    json.erase(json.find(dropped), dropped.size());
    root.WriteFile("report.json", json);
    // The kept file changed since: on Linux, where the report holds its time,
    // it is neither kept nor acted on; else the copy's bytes differ from it.
    root.WriteFile("a/it's", "QUOTED BYTES");
    const std::string reason = platform::UsesDrivePaths ? "contents differ from the kept file" : "changed since the search";
    const std::string before = TreeListing(root.Path());

    const ProgramRun run = DupfindIn(root, {"--from", "report.json", "--link"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(LastLines(run.StandardError, 2),
              Lines({"1 file replaced by a hard link (11 bytes), 0 already linked, 1 refused (1 " + reason + "), 0 failed.",
                     "Space reclaimed: 11 bytes."}));
    EXPECT_EQ(TreeListing(root.Path()), before);
    EXPECT_EQ(SharedFiles(root.Path()), "b/plain = a/plain\n");
}

#ifndef _WIN32
// A saved report acted on after a directory on a copy's path was changed:
// the copy is refused with the reason, and nothing outside the tree changes.
TEST(FromAReport, RefusesAFileWhosePathNoLongerLeadsWithoutALinkToTheFileTheReportSaw) {
    struct Change {
        const char* Name;
        bool WithoutFiles;  // the report's "files" taken out, as an older version wrote it
        std::function<void(const TemporaryDirectory&)> Make;
        std::string Reason;
    };
    const auto swapForALink = [](const TemporaryDirectory& root) {
        fs::rename(root.TextOf("T/sub"), root.TextOf("T/real"));
        fs::create_directory_symlink(root.TextOf("outside"), root.TextOf("T/sub"));
    };
    const std::vector<Change> changes = {
        {"a directory swapped for a link", false, swapForALink, "its path leads through a symbolic link"},
        {"a directory swapped for a link, a report without files", true, swapForALink,
         "its path leads through a symbolic link"},
        {"the file replaced by another of the same bytes and time", false,
         [](const TemporaryDirectory& root) {
             const auto time = fs::last_write_time(root.TextOf("T/sub/x"));
             const std::string other = root.WriteFile("other", "the same sixteen");
             fs::last_write_time(other, time);
             fs::rename(other, root.TextOf("T/sub/x"));
         },
         "its path leads to another file than the one found"},
    };
    const std::vector<std::pair<Arguments, std::string>> actions = {
        {{"--remove"}, "not removed"},
        {{"--link"}, "not linked"},
        {{"--symlink"}, "not replaced by a symbolic link"},
        {{"--move-to", "moved"}, "not moved"},
    };
    for (const Change& change : changes) {
        for (const auto& [options, notDone] : actions) {
            SCOPED_TRACE(std::string(change.Name) + ", " + options[0]);
            const TemporaryDirectory root;
            root.WriteFile("T/k/x", "the same sixteen");
            root.WriteFile("T/sub/x", "the same sixteen");
            root.WriteFile("outside/x", "the same sixteen");
            ASSERT_EQ(DupfindIn(root, {"--match", "content", "--format", "json", "-o", "report.json", "-q", "T"}).ExitStatus, 0);
            std::string report = ReadWholeFile(root.TextOf("report.json"));
            ASSERT_NE(report.find(",\"files\":{\"T/k/x\":{\"device\":"), std::string::npos) << report;
            if (change.WithoutFiles) {
                const std::size_t files = report.find(",\"files\":");
                report.erase(files, report.find("}}}", files) + 2 - files);
                root.WriteFile("report.json", report);
            }
            change.Make(root);
            const std::string before = TreeListing(root.Path());
            const auto outside = platform::IdentityOf(root.TextOf("outside/x"));
            Arguments arguments = {"--from", "report.json"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const ProgramRun run = DupfindIn(root, arguments);
            EXPECT_EQ(run.ExitStatus, 1);
            EXPECT_EQ(run.StandardOutput, "");
            EXPECT_EQ(run.StandardError.substr(0, run.StandardError.find('\n') + 1),
                      "dupfind: T/sub/x: " + notDone + ": " + change.Reason + ".\n");
            EXPECT_EQ(TreeListing(root.Path()), before);
            EXPECT_EQ(platform::IdentityOf(root.TextOf("outside/x")), outside);
        }
    }
}

TEST(Actions, LinkRefusesACopyOfAnotherModeUnlessAnyOwnerIsAllowed) {
    const TemporaryDirectory root;
    root.WriteFile("a/x", "the same sixteen");
    const std::string copy = root.WriteFile("b/x", "the same sixteen");
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const ProgramRun refused = DupfindIn(root, {"--match", "content", "-q", "--link", "a", "b"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(LastLines(refused.StandardError, 3),
              Lines({"dupfind: b/x: not linked: owner, group or mode differ from the kept file's.",
                     "0 files replaced by hard links (0 bytes), 0 already linked, 1 refused (1 owner, group or mode "
                     "differ from the kept file's), 0 failed.",
                     "Space reclaimed: 0 bytes."}));
    EXPECT_EQ(SharedFiles(root.Path()), "");
    const ProgramRun linked = DupfindIn(root, {"--match", "content", "-q", "--link", "--link-any-owner", "a", "b"});
    EXPECT_EQ(linked.ExitStatus, 0) << linked.StandardError;
    EXPECT_EQ(linked.StandardOutput, "ln -f -- a/x b/x\n");
    EXPECT_EQ(SharedFiles(root.Path()), "b/x = a/x\n");
}

#endif

// What `shell` makes of a dry run's output, beside what the real run does,
// on two trees alike; the dry run itself changes nothing. On Windows the
// output is a batch file that cmd runs.
void ExpectDryRunToDoWhatTheRealRunDoes(const std::string& shell, bool oddNames, const Arguments& options) {
    const TemporaryDirectory dry;
    const TemporaryDirectory real;
    WriteDuplicates(dry, oddNames);
    WriteDuplicates(real, oddNames);
    Arguments arguments = {"--match", "content", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Arguments dryArguments = arguments;
    dryArguments.insert(dryArguments.begin(), "--dry-run");
    dryArguments.insert(dryArguments.end(), {Dir(dry, "a"), Dir(dry, "b")});
    arguments.insert(arguments.end(), {Dir(real, "a"), Dir(real, "b")});

    const std::string before = TreeListing(dry.Path());
    const std::string sharedBefore = SharedFiles(dry.Path());
    const ProgramRun dryRun = DupfindIn(dry, dryArguments);
    ASSERT_EQ(dryRun.ExitStatus, 0) << dryRun.StandardError;
    EXPECT_EQ(TreeListing(dry.Path()), before);
    const std::string name = "../" + dry.Path().filename().string() + (platform::UsesDrivePaths ? ".bat" : ".sh");
    const std::string script = dry.WriteFile(name, dryRun.StandardOutput);
    const std::string run = platform::UsesDrivePaths
                                ? "cd /d \"" + dry.Path().string() + "\" && \"" + script + "\""
                                : "cd '" + dry.Path().string() + "' && " + shell + " '" + script + "'";
    const int status = std::system(run.c_str());
    // cmd's move leaves the error level of the mkdir before it (a directory
    // already made): what counts there is the tree it leaves, compared below.
    if (!platform::UsesDrivePaths) {
        ASSERT_EQ(status, 0) << dryRun.StandardOutput;
    }
    fs::remove(script);

    const ProgramRun realRun = DupfindIn(real, arguments);
    ASSERT_EQ(realRun.ExitStatus, 0) << realRun.StandardError;
    // Symbolic links name the kept file by its whole path, which differs.
    const auto inRoot = [](std::string text, const TemporaryDirectory& root) {
        for (std::size_t at; (at = text.find(root.Text())) != std::string::npos;) text.replace(at, root.Text().size(), "ROOT/");
        return text;
    };
    EXPECT_EQ(inRoot(realRun.StandardOutput, real), inRoot(dryRun.StandardOutput, dry));
    const std::string byShell = inRoot(TreeListing(dry.Path()), dry) + SharedFiles(dry.Path());
    const std::string byRun = inRoot(TreeListing(real.Path()), real) + SharedFiles(real.Path());
    EXPECT_EQ(byShell, byRun);
    EXPECT_NE(byRun, before + sharedBefore);
}

#ifndef _WIN32
TEST(DryRun, ChangesNothingAndItsOutputRunBySh_DoesWhatTheRealRunDoes) {
    for (const Arguments& options : std::vector<Arguments>{{"--remove"}, {"--link"}, {"--symlink"},
                                                           {"--move-to", "moved"}, {"--link", "--keep", "newest"}}) {
        SCOPED_TRACE(options[0]);
        ExpectDryRunToDoWhatTheRealRunDoes("sh", false, options);
    }
}

TEST(DryRun, QuotesNamesWithLineBreaksAndBytesThatAreNotUtf8SoThatBashGetsThemBack) {
    for (const Arguments& options : std::vector<Arguments>{{"--remove"}, {"--link"}, {"--symlink"}}) {
        SCOPED_TRACE(options[0]);
        ExpectDryRunToDoWhatTheRealRunDoes("bash", true, options);
    }
}
#else
TEST(DryRun, ChangesNothingAndItsOutputRunAsABatchFileByCmdDoesWhatTheRealRunDoesWithPercentSignsInNames) {
    for (const Arguments& options : std::vector<Arguments>{{"--remove"}, {"--link"}, {"--move-to", "moved"}}) {
        SCOPED_TRACE(options[0]);
        ExpectDryRunToDoWhatTheRealRunDoes("cmd", true, options);
    }
}
#endif

}  // namespace
}  // namespace dupfinder
