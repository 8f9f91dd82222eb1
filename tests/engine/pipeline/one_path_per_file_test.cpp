// One path per file: of the paths that name one file (hard links, a file
// mounted at a second place) a group keeps one, or with hard links kept
// every name but the second mount; each member keeps its identity, so that
// the figures count the files left.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::RelativePath;
using testing::ScopedMount;
using testing::TemporaryDirectory;
using testing::TestTables;

constexpr std::uint64_t Size = 5;

// Writes `name` holding the group's bytes.
std::string Write(const TemporaryDirectory& root, const std::string& name) { return root.WriteFile(name, "bytes"); }

void Link(const TemporaryDirectory& root, const std::string& existing, const std::string& name) {
    fs::create_hard_link(platform::FileSystemPathOf(root.TextOf(existing)), platform::FileSystemPathOf(root.TextOf(name)));
}

// A group of the files `names` below `root`, in this order, with the
// identities the content rule read (none for a name with no file), as the
// walk appends them: each may have another path unless `onePathEach`.
struct Grouped {
    TestTables Tables;
    std::vector<DuplicateGroup> Groups;
};
void Group(const TemporaryDirectory& root, const std::vector<std::string>& names, bool onePathEach, Grouped& grouped) {
    std::vector<testing::CollectedRecord> records;
    DuplicateGroup group;
    group.Size = Size;
    group.EndsTable = true;
    for (const std::string& name : names) {
        records.push_back({root.TextOf(name), Size});
        group.Members.push_back(static_cast<std::uint32_t>(group.Members.size()));
        group.Identities.push_back(platform::IdentityOf(root.TextOf(name)).value_or(platform::FileIdentity{}));
    }
    testing::LoadRecords(grouped.Tables.View(), records);
    for (std::uint32_t i = 0; i < grouped.Tables.Files.Count; ++i) {
        grouped.Tables.Files.Records[i].MayHaveAnotherPath = onePathEach ? 0 : 1;
    }
    grouped.Groups = {group};
}

// The groups as text, a line each: the members' names; and whether each
// member's identity is still the one it was grouped with.
std::string GroupsText(const std::vector<DuplicateGroup>& groups, const Grouped& grouped,
                       const TemporaryDirectory& root) {
    std::string text;
    for (const DuplicateGroup& group : groups) {
        EXPECT_EQ(group.Identities.size(), group.Members.size());
        for (std::size_t k = 0; k < group.Members.size(); ++k) {
            text += RelativePath(std::string(grouped.Tables.Files.Records[group.Members[k]].Path()), root) + " ";
            if (k < group.Identities.size()) {
                EXPECT_EQ(group.Identities[k], grouped.Groups[0].Identities[group.Members[k]]) << "member " << k;
            }
        }
        text += "\n";
    }
    return text;
}

struct PathCase {
    const char* Name;
    std::vector<std::string> Members;
    bool OnePathEach;
    std::string Expected;             // one path per file
    std::string ExpectedWithLinks;    // hard links kept
    std::uint64_t Reclaimable;        // the figures of either
};

TEST(OnePathPerFile, KeepsOnePathOfEachFileAndEachMemberWithItsIdentity) {
    const std::vector<PathCase> cases = {
        {"a copy beside a link pair, the copy first", {"c", "a", "link"}, false, "c a \n", "c a link \n", Size},
        {"a link pair alone", {"a", "link"}, false, "", "a link \n", 0},
        {"members with no file stand alone", {"gone", "a", "lost", "link"}, false, "gone a lost \n",
         "gone a lost link \n", 2 * Size},
        {"a group the walk knew to have one path each stays as it is", {"a", "link", "c"}, true, "a link c \n",
         "a link c \n", Size},
    };
    for (const PathCase& test : cases) {
        for (const bool keepHardLinks : {false, true}) {
            SCOPED_TRACE(std::string(test.Name) + (keepHardLinks ? ", hard links kept" : ""));
            const TemporaryDirectory root;
            Write(root, "a");
            Link(root, "a", "link");
            Write(root, "c");
            Grouped grouped;
            Group(root, test.Members, test.OnePathEach, grouped);
            const std::vector<DuplicateGroup> kept = KeepOnePathPerFile(grouped.Groups, grouped.Tables.Files, keepHardLinks);
            EXPECT_EQ(GroupsText(kept, grouped, root), keepHardLinks ? test.ExpectedWithLinks : test.Expected);
            SearchFigures figures;
            CountGroups(kept, grouped.Tables.Files, figures);
            EXPECT_EQ(figures.ReclaimableBytes, test.Reclaimable);
        }
    }
}

// A file shown over another name (mount --bind d/a d/x) is one file with
// it: the second place goes, hard links kept or not, and the figures
// count the files left.
TEST(OnePathPerFile, TakesOutAFileMountedAtASecondPlaceAndCountsItOnce) {
    struct MountCase {
        const char* Name;
        std::vector<std::string> Members;
        std::string Expected;
        std::string ExpectedWithLinks;
        std::uint64_t Reclaimable;
    };
    const std::vector<MountCase> cases = {
        {"the file, its link, its second place and two copies", {"a", "link", "c", "x", "y"}, "a c y \n",
         "a link c y \n", 2 * Size},
        {"the second place first", {"x", "c", "a"}, "x c \n", "c a \n", Size},
        {"only the second place: it stays for its file", {"x", "c"}, "x c \n", "x c \n", Size},
    };
    for (const MountCase& test : cases) {
        for (const bool keepHardLinks : {false, true}) {
            SCOPED_TRACE(std::string(test.Name) + (keepHardLinks ? ", hard links kept" : ""));
            const TemporaryDirectory root;
            Write(root, "a");
            Link(root, "a", "link");
            Write(root, "c");
            Write(root, "x");
            Write(root, "y");
            const ScopedMount mount = ScopedMount::Bind(root.TextOf("a"), root.TextOf("x"));
            if (!mount.Mounted()) GTEST_SKIP() << "a bind mount is needed: " << mount.Problem();
            ASSERT_EQ(platform::IdentityOf(root.TextOf("x")), platform::IdentityOf(root.TextOf("a")));
            Grouped grouped;
            Group(root, test.Members, false, grouped);
            const std::vector<DuplicateGroup> kept = KeepOnePathPerFile(grouped.Groups, grouped.Tables.Files, keepHardLinks);
            EXPECT_EQ(GroupsText(kept, grouped, root), keepHardLinks ? test.ExpectedWithLinks : test.Expected);
            SearchFigures figures;
            CountGroups(kept, grouped.Tables.Files, figures);
            EXPECT_EQ(figures.ReclaimableBytes, test.Reclaimable);
        }
    }
}

}  // namespace
}  // namespace dupfinder
