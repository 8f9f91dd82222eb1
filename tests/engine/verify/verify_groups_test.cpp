// The byte-for-byte check of groups, on real files: groups whose hashes or
// checksums agree are split where their bytes differ, and a member that
// changed, vanished or cannot be read is nobody's duplicate.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "tests/support/crc_forging.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::RelativePath;
using testing::TemporaryDirectory;
using testing::TestTables;

// Past the first buffer of each side, so that a difference near the end is
// found only by reading on.
constexpr std::size_t Size = 300000;

std::string Contents(char fill, std::size_t differAt = std::string::npos) {
    std::string bytes(Size, fill);
    if (differAt != std::string::npos) bytes[differAt] = '!';
    return bytes;
}

// What becomes of a file after it was grouped, before the group is verified.
enum class Fate { Stays, Vanishes, BecomesADirectory, GrowsByAByte };

struct Member {
    std::string Name;
    std::string Bytes;
    Fate Then = Fate::Stays;
};

// The groups as text: a line a group, its members' names, and "end" on the
// group that ends the table.
std::string GroupsText(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                       const TemporaryDirectory& root) {
    std::string text;
    for (const DuplicateGroup& group : groups) {
        for (const std::uint32_t member : group.Members) text += RelativePath(std::string(files.Records[member].Path()), root) + " ";
        text += group.EndsTable ? "end\n" : "\n";
    }
    return text;
}

// One group of all `members` (written in `root`, then given their fates),
// with their identities as the content rule keeps them or without, as the
// name rule makes groups.
struct Grouped {
    TestTables Tables;
    std::vector<DuplicateGroup> Groups;
};

void Group(const TemporaryDirectory& root, const std::vector<Member>& members, bool withIdentities, Grouped& grouped) {
    std::vector<testing::CollectedRecord> records;
    DuplicateGroup group;
    group.Size = Size;
    group.EndsTable = true;
    for (const Member& member : members) {
        const std::string path = root.WriteFile(member.Name, member.Bytes);
        records.push_back({path, Size});
        group.Members.push_back(static_cast<std::uint32_t>(group.Members.size()));
        if (withIdentities) group.Identities.push_back(platform::IdentityOf(path).value());
    }
    testing::LoadRecords(grouped.Tables.View(), records);
    grouped.Groups = {group};
    for (const Member& member : members) {
        const fs::path path = platform::FileSystemPathOf(root.TextOf(member.Name));
        switch (member.Then) {
            case Fate::Stays: break;
            case Fate::Vanishes: fs::remove(path); break;
            case Fate::BecomesADirectory:
                fs::remove(path);
                fs::create_directory(path);
                break;
            case Fate::GrowsByAByte: root.WriteFile(member.Name, member.Bytes + "x"); break;
        }
    }
}

struct VerifyCase {
    std::string Name;
    std::vector<Member> Members;
    std::string Expected;
};

TEST(VerifyGroups, SplitsEachGroupIntoTheRunsOfEqualBytesAndLeavesOutWhatCannotBeCompared) {
    const std::vector<VerifyCase> cases = {
        {"alike, all stay one group", {{"a", Contents('v')}, {"b", Contents('v')}, {"c", Contents('v')}}, "a b c end\n"},
        {"one unlike the others in its last byte is left out",
         {{"a", Contents('v')}, {"b", Contents('v', Size - 1)}, {"c", Contents('v')}},
         "a c end\n"},
        {"two pairs become two groups, in the order of their first members; the last ends the table",
         {{"a", Contents('x')}, {"b", Contents('y')}, {"c", Contents('x')}, {"d", Contents('y')}},
         "a c \nb d end\n"},
        {"all unlike: no group", {{"a", Contents('v', 0)}, {"b", Contents('v', 1)}, {"c", Contents('v', 2)}}, ""},
        {"a member that vanished is left out",
         {{"a", Contents('v')}, {"b", Contents('v'), Fate::Vanishes}, {"c", Contents('v')}},
         "a c end\n"},
        {"the first member vanished: the others are still compared with each other",
         {{"a", Contents('v'), Fate::Vanishes}, {"b", Contents('v')}, {"c", Contents('v')}},
         "b c end\n"},
        {"a member that cannot be read (a directory now) is left out",
         {{"a", Contents('v')}, {"b", Contents('v')}, {"c", Contents('v'), Fate::BecomesADirectory}},
         "a b end\n"},
        {"a member that grew is left out, though its first bytes are the same",
         {{"a", Contents('v')}, {"b", Contents('v'), Fate::GrowsByAByte}, {"c", Contents('v')}},
         "a c end\n"},
        {"a pair that both vanished: none", {{"a", Contents('v'), Fate::Vanishes}, {"b", Contents('v'), Fate::Vanishes}}, ""},
    };
    WorkerPool pool(3);
    for (const VerifyCase& test : cases) {
        for (const bool withIdentities : {false, true}) {
            for (WorkerPool* const on : {static_cast<WorkerPool*>(nullptr), &pool}) {
                SCOPED_TRACE(test.Name + (withIdentities ? ", with identities" : ", without identities") +
                             (on != nullptr ? ", on a pool" : ""));
                const TemporaryDirectory root;
                Grouped grouped;
                Group(root, test.Members, withIdentities, grouped);
                SearchObserver quiet;
                const std::vector<DuplicateGroup> verified =
                    VerifyGroups(grouped.Groups, grouped.Tables.Files, on, quiet);
                EXPECT_EQ(GroupsText(verified, grouped.Tables.Files, root), test.Expected);
                // Each identity stays beside its member.
                for (const DuplicateGroup& group : verified) {
                    ASSERT_EQ(group.Identities.size(), withIdentities ? group.Members.size() : 0u);
                    EXPECT_EQ(group.Size, Size);
                    for (std::size_t k = 0; k < group.Identities.size(); ++k) {
                        EXPECT_EQ(group.Identities[k], grouped.Groups[0].Identities[group.Members[k]]);
                    }
                }
            }
        }
    }
}

// Four chosen bytes give any file any CRC-32: the name rule's checksums
// agree, the bytes do not.
TEST(VerifyGroups, SplitsFilesWhoseChecksumsAgreeButWhoseBytesDiffer) {
    const TemporaryDirectory root;
    const std::string original = "the original contents";
    const std::string forged = "a forgery of the same";
    ASSERT_EQ(original.size(), forged.size());
    const std::uint32_t checksum = 0x5EED1234u;
    const std::vector<std::string> paths = {
        root.WriteFile("a/report.txt", original + testing::TailGivingChecksum(original, checksum)),
        root.WriteFile("b/report.txt", forged + testing::TailGivingChecksum(forged, checksum)),
        root.WriteFile("c/report.txt", original + testing::TailGivingChecksum(original, checksum))};
    TestTables tables;
    std::vector<testing::CollectedRecord> records;
    for (const std::string& path : paths) {
        ASSERT_EQ(testing::FileChecksumOf(path).Checksum, checksum);
        records.push_back({path, original.size() + 4});
    }
    testing::LoadRecords(tables.View(), records);
    const std::vector<DuplicateGroup> groups = {{{0, 1, 2}, original.size() + 4, false}};
    SearchObserver quiet;
    EXPECT_EQ(GroupsText(VerifyGroups(groups, tables.Files, nullptr, quiet), tables.Files, root),
              "a/report.txt c/report.txt \n");
}

// Links to one file hold its bytes, and Win32 could not open them side by
// side; but a path that no longer names the file its group read is compared
// by its bytes.
TEST(VerifyGroups, KeepsLinksToOneFileAndComparesALinkReplacedByAnotherFile) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the link replaced" : "the link as it was");
        const TemporaryDirectory root;
        const std::string original = root.WriteFile("a", Contents('l'));
        const std::string link = root.TextOf("b");
        fs::create_hard_link(platform::FileSystemPathOf(original), platform::FileSystemPathOf(link));
        const std::string copy = root.WriteFile("c", Contents('l'));
        TestTables tables;
        testing::LoadRecords(tables.View(), {{original, Size}, {link, Size}, {copy, Size}});
        DuplicateGroup group{{0, 1, 2}, Size, true};
        for (const std::string& path : {original, link, copy}) {
            group.Identities.push_back(platform::IdentityOf(path).value());
        }
        ASSERT_EQ(group.Identities[0], group.Identities[1]);
        if (replaced) {
            fs::remove(platform::FileSystemPathOf(link));
            root.WriteFile("b", Contents('l', Size / 2));
        }
        SearchObserver quiet;
        EXPECT_EQ(GroupsText(VerifyGroups({group}, tables.Files, nullptr, quiet), tables.Files, root),
                  replaced ? "a c end\n" : "a b c end\n");
    }
}

}  // namespace
}  // namespace dupfinder
