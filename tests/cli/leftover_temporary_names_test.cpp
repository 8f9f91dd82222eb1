// The temporary names a run killed outright leaves (.dupfind-PID-N.tmp,
// holding a kept file's bytes) are removed by the next run of any action,
// once their process is gone and their bytes are checked equal to a file of
// a group beside them; the run says how many.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using testing::TreeListing;
using Arguments = std::vector<std::string>;

#ifndef _WIN32
// The number of a process that has ended.
std::string EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

TEST(LeftoverTemporaryNames, OfEndedProcessesAreRemovedByTheNextActionWhenTheyHoldTheBytesOfAFileBesideThem) {
    struct Case {
        const char* Name;
        Arguments Given;
        std::string Log;  // after the leftovers' lines
        std::string Removed;
        bool DryRun = false;
    };
    const std::string ended = EndedProcess();
    const std::string removedOne = "copy/.dupfind-" + ended + "-0.tmp";
    const std::string removedTwo = "copy/.dupfind-" + ended + "-1.tmp";
    const std::vector<Case> cases = {
        {"--remove", {"--match", "name", "--remove", "keep", "copy"}, "rm -f -- copy/x\n", "removed"},
        {"--link", {"--match", "name", "--link", "keep", "copy"}, "ln -f -- keep/x copy/x\n", "removed"},
        {"--remove --from", {"--remove", "--from", "report.json"}, "rm -f -- copy/x\n", "removed"},
        {"a dry run", {"--match", "name", "--remove", "--dry-run", "keep", "copy"}, "rm -f -- copy/x\n",
         "would be removed", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        root.WriteFile("keep/x", "same bytes");
        root.WriteFile("copy/x", "same bytes");
        root.WriteFile(removedOne, "same bytes");
        fs::create_hard_link(root.TextOf("keep/x"), root.TextOf(removedTwo));
        // Left alone: a process that still runs (this test), other bytes,
        // a name of another form, and a directory with no file of a group.
        const std::string running = std::to_string(::getpid());
        root.WriteFile("copy/.dupfind-" + running + "-0.tmp", "same bytes");
        root.WriteFile("copy/.dupfind-" + ended + "-2.tmp", "SAME BYTES");
        root.WriteFile("copy/.dupfind-" + ended + "-x.tmp", "same bytes");
        root.WriteFile("elsewhere/.dupfind-" + ended + "-3.tmp", "same bytes");
        root.WriteFile("report.json", "{\"groups\":[{\"size\":10,\"paths\":[\"keep/x\",\"copy/x\"]}]}");
        const ProgramRun run = RunDupfind({.Arguments = test.Given, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(run.StandardOutput, "rm -f -- " + removedOne + "\nrm -f -- " + removedTwo + "\n" + test.Log);
        EXPECT_NE(run.StandardError.find("2 temporary names left by killed runs " + test.Removed +
                                         " (each beside a file of its bytes).\n"),
                  std::string::npos)
            << run.StandardError;
        EXPECT_EQ(fs::exists(root.TextOf(removedOne)), test.DryRun);
        EXPECT_EQ(fs::exists(root.TextOf(removedTwo)), test.DryRun);
        for (const std::string& left : {"copy/.dupfind-" + running + "-0.tmp", "copy/.dupfind-" + ended + "-2.tmp",
                                        "copy/.dupfind-" + ended + "-x.tmp", "elsewhere/.dupfind-" + ended + "-3.tmp"}) {
            EXPECT_TRUE(fs::exists(root.TextOf(left))) << left;
        }
    }
}
#endif

}  // namespace
}  // namespace dupfinder
