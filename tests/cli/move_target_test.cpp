// --move-to checks first whether any file can go to its directory: on
// another file system, a read-only mount or a mount of the searched tree,
// nothing is made and nothing moved (root only: the places are mounts).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ProgramRun;
using testing::LastLine;
using testing::RunDupfind;
using testing::ScopedMount;
using testing::TemporaryDirectory;
using testing::TreeListing;
using Arguments = std::vector<std::string>;

// Runs dupfind with --move-to on small trees whose destination lies below a mount made for the
// test, and expects a refusal with exit status 2. Each case runs twice, once with groups found by
// a search and once with groups read from a report, since both must meet the same check. A listing
// of the tree taken after mounting and before the run is compared with one taken afterwards, which
// shows that nothing was made or moved. Where the mount cannot be made, the test is skipped.
TEST(MoveTo, MakesNothingWhenNoFileCanGoToItsDirectory) {
    struct Case {
        const char* Name;
        // Mounts the place "m" below the root.
        std::function<ScopedMount(const TemporaryDirectory&)> Mount;
        std::string Line;
    };
    // The bind mount is the subtle row: it shows a directory of the same file system, so the
    // device numbers agree, yet Linux refuses a rename from one mount to another. Comparing
    // devices alone would let this destination through.
    const std::vector<Case> cases = {
        {"another file system", [](const TemporaryDirectory& root) { return ScopedMount::MemoryFileSystem(root.TextOf("m")); },
         "--move-to: 'm/attic' is on another file system than every file found; nothing can be moved there."},
        {"a bind mount of a directory outside the searched trees (no rename crosses it)",
         [](const TemporaryDirectory& root) { return ScopedMount::Bind(root.TextOf("outside"), root.TextOf("m")); },
         "--move-to: 'm/attic' is on another file system than every file found; nothing can be moved there."},
        {"a read-only mount",
         [](const TemporaryDirectory& root) { return ScopedMount::ReadOnlyBind(root.TextOf("outside"), root.TextOf("m")); },
         "--move-to: 'm/attic' is on a read-only file system; nothing can be moved there."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        for (const Arguments& source : {Arguments{"--match", "content", "o", "p"}, Arguments{"--from", "report.json"}}) {
            SCOPED_TRACE(source.front());
            const TemporaryDirectory root;
            root.WriteFile("o/x", "same bytes");
            root.WriteFile("p/x", "same bytes");
            root.MakeDirectory("outside");
            root.MakeDirectory("m");
            root.WriteFile("report.json", "{\"groups\":[{\"size\":10,\"paths\":[\"o/x\",\"p/x\"]}]}");
            // Made after root and therefore destroyed before it, so the mount object is gone by
            // the time the directory is cleaned up. Keep this order.
            const ScopedMount mount = test.Mount(root);
            // The skip returns from the whole test, so the rows after this one do not run either.
            if (!mount.Mounted()) GTEST_SKIP() << mount.Problem();
            const std::string before = TreeListing(root.Path());
            Arguments arguments = {"--move-to", "m/attic"};
            arguments.insert(arguments.end(), source.begin(), source.end());
            const ProgramRun run = RunDupfind({.Arguments = arguments, .WorkingDirectory = root.Text()});
            EXPECT_EQ(run.ExitStatus, 2);
            // Only the last line is compared, which leaves room for other messages before the
            // refusal.
            EXPECT_EQ(LastLine(run.StandardError), "dupfind: " + test.Line);
            EXPECT_TRUE(run.StandardError.ends_with("\n"));
            EXPECT_EQ(run.StandardOutput, "");
            EXPECT_FALSE(fs::exists(root.Path() / "m" / "attic"));
            EXPECT_EQ(TreeListing(root.Path()), before);
        }
    }
}

// Here "v" is a second view of "p". The text of "v/attic" lies under neither searched directory,
// so the refusal depends on finding out what is mounted there.
TEST(MoveTo, RefusesADirectoryInABindMountOfTheSearchedTree) {
    for (const Arguments& source : {Arguments{"--match", "content", "o", "p"}, Arguments{"--from", "report.json"}}) {
        SCOPED_TRACE(source.front());
        const TemporaryDirectory root;
        root.WriteFile("o/x", "same bytes");
        root.WriteFile("p/x", "same bytes");
        root.MakeDirectory("v");
        root.WriteFile("report.json", "{\"groups\":[{\"size\":10,\"paths\":[\"o/x\",\"p/x\"]}]}");
        const ScopedMount mount = ScopedMount::Bind(root.TextOf("p"), root.TextOf("v"));
        if (!mount.Mounted()) GTEST_SKIP() << mount.Problem();
        const std::string before = TreeListing(root.Path());
        Arguments arguments = {"--move-to", "v/attic"};
        arguments.insert(arguments.end(), source.begin(), source.end());
        const ProgramRun run = RunDupfind({.Arguments = arguments, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 2);
        // The message names the real place in the searched tree by its canonical path, not by the
        // name the user gave.
        EXPECT_EQ(run.StandardError, Lines({"dupfind: --move-to: 'v/attic' lies in the searched tree " +
                                            fs::canonical(root.Path() / "p").string() +
                                            "/ (through a mount of it); give a directory outside it."}));
        EXPECT_EQ(TreeListing(root.Path()), before);
    }
}

}  // namespace
}  // namespace dupfinder
