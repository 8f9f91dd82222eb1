// The checks that settle a request (cli/request_checks.cpp), on the real
// program: each option that does not go with another, or that this build
// lacks, gets one line naming the options and the way out, status 2, and
// nothing is written or changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

using testing::Lines;
using testing::ProgramRun;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using testing::TreeListing;
using Arguments = std::vector<std::string>;

// Each case is run on two equal files, so that an action let through by mistake would have
// something to change. The --from cases name a report.json that is not in the directory: the
// expected line is about the options, so it has to come before the report is missed.
TEST(RequestChecks, OptionsThatDoNotGoTogetherGetOneLineAndStatusTwoAndChangeNothing) {
    // One directory serves all the cases, which holds as long as no case changes it; the listings
    // compared in the loop see to that.
    const TemporaryDirectory root;
    root.WriteFile("a/x.txt", "same");
    root.WriteFile("b/x.txt", "same");
    // The shared end of the lines for settings given without an action, whether they come with a
    // search or with --from.
    const std::string anAction =
        "goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR.";
    struct Case {
        Arguments Given;
        std::string Line;  // after "dupfind: "
    };
    // Where two options clash, the line mostly begins with the one at fault and names the other in
    // its text: for --remove --link it begins with --link, the later one. Values are quoted as
    // typed, '2K' and not 2048. With --copies-under 3 --copies-over 2 a file would need at most 2
    // copies and at least 3, so no number is left; --copies-over 1 would leave 2.
    std::vector<Case> cases = {
        {{"--remove", "--link", "a"}, "--link: one action at a time; --remove was given already."},
        {{"--list-files", "--hash-files", "first", "a"},
         "--hash-files: one of --list-files, --hash-files and --sha256-files at a time."},
        {{"--review", "--protect", "a", "a", "b"},
         "--review: the action and the files kept are chosen on the screen; give --protect without --review, or "
         "--review without it."},
        // The last of the action's settings is named.
        {{"--keep", "oldest", "--dry-run", "a"}, "--dry-run: " + anAction},
        {{"--from", "report.json", "--dry-run"}, "--dry-run: " + anAction},
        {{"--link-any-owner", "--remove", "a"}, "--link-any-owner: goes with --link; give --link as well."},
        {{"--from", "report.json", "--remove", "a"},
         "--from: acts on the groups of a report, not on a search; give no DIR with it."},
        // The first of the search's options is named.
        {{"--from", "report.json", "--remove", "-x", "*.tmp", "--min-size", "1"},
         "--from: acts on the report's groups as they are; --exclude shapes a search and does not go with it."},
        {{"--copies-under", "2", "--unique", "a"},
         "--copies-under: lists files by their copies, and --unique those without one; give one of them."},
        {{"--copies-over", "1", "--reference", "a", "b"},
         "--copies-over: counts the copies in the whole search and does not go with --reference."},
        {{"--copies-under", "3", "--copies-over", "2", "a"},
         "--copies-over: leaves no number of copies below --copies-under; give a smaller one."},
        {{"--copies-under", "0", "a"}, "--copies-under: '0' is not a number of copies; give a whole number from 1."},
        {{"--copies-over", "many", "a"}, "--copies-over: 'many' is not a number of copies; give a whole number."},
        {{"--unique", "--remove", "a"},
         "--remove: acts on copies, and --unique lists the files that have none; give one of them."},
        {{"--dirs", "--unique", "a"},
         "--dirs: reports copies, and --unique lists the files that have none; give one of them."},
        {{"--unique", "--format", "html", "a"},
         "--unique: lists files one a line; give --format text, json, fdupes or csv."},
        {{"--machine", "pc", "--remove", "a"},
         "--machine: picks this machine's groups of a fleet report; give it with --from REPORT."},
        {{"--from", "report.json", "--machine", "pc", "--remove", "--keep", "oldest"},
         "--machine: a fleet group keeps its first file, the only one known here; give no --keep."},
        {{"--list-files", "--format", "json", "a"},
         "--list-files: prints its records on standard output; --format does not go with it."},
        {{"--hash-files", "whole", "-o", "out", "a"},
         "--hash-files: prints its records on standard output; --output does not go with it."},
        {{"--min-size", "2K", "--max-size", "1K", "a"},
         "--min-size: '2K' is larger than --max-size '1K'; give a minimum no larger than the maximum."},
        {{"--null", "--format", "csv", "a"},
         "--null: ends the paths of --format fdupes only; give --format fdupes, or no --format."},
        {{"--match", "content", "--max-size", "0", "a"},
         "--max-size: '0' leaves only empty files, which --match content compares only when asked; give --min-size 0 "
         "as well, or a larger --max-size."},
    };
    // These cases hold only where paths have drive letters; elsewhere the same command lines may
    // be valid requests, so they are added at run time and not put in the list above.
    if (platform::UsesDrivePaths) {
        // What the Windows console program has not, told once the line is understood.
        cases.push_back({{"--dirs", "--remove", "a"},
                         "--remove: this system does not act on whole directories; leave out --dirs."});
        // The way out names the actions this system does have, so it leaves out --clone, and the
        // line for --clone leaves out --symlink.
        cases.push_back({{"--symlink", "a"},
                         "--symlink: this system has no such action; use --remove, --link or --move-to."});
        // --keep oldest is a proper setting for an action, so the line must speak of the missing
        // action and not of --keep.
        cases.push_back({{"--clone", "--keep", "oldest", "a"},
                         "--clone: this system has no such action; use --remove, --link or --move-to."});
        // Only --cache-file is typed, yet the line begins with --cache, the option that stands for
        // the whole feature.
        cases.push_back({{"--cache-file", "hashes", "a"},
                         "--cache: this build keeps no hash cache; search without --cache and --cache-file."});
        // Here the way out is another option, --format html, since no other terminal option does
        // the same.
        cases.push_back({{"--review", "a"},
                         "--review: this build has no review on the terminal; use --format html for a page to "
                         "review in a browser."});
    }
    for (const Case& test : cases) {
        // The joined arguments label a failure, as the cases have no names of their own.
        SCOPED_TRACE(testing::Joined(test.Given));
        // The listing is taken anew for each case, so a case that changes the tree fails by itself
        // and does not make the later ones fail with it.
        const std::string before = TreeListing(root.Path());
        const ProgramRun run = RunDupfind({.Arguments = test.Given, .WorkingDirectory = root.Path().string()});
        // Status 2 is what sets a refused request apart from one that ran.
        EXPECT_EQ(run.ExitStatus, 2);
        // The whole of standard error is compared, not searched for a part, so a second complaint
        // or a usage text after the line fails the case.
        EXPECT_EQ(run.StandardError, Lines({"dupfind: " + test.Line}));
        EXPECT_EQ(run.StandardOutput, "");
        // This catches output files too: in the case with -o out, a file "out" made before the
        // refusal would show up in the listing.
        EXPECT_EQ(TreeListing(root.Path()), before);
    }
}

}  // namespace
}  // namespace dupfinder
