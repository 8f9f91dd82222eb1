// The figures of a set of groups: every member counted, their sizes added
// up, and the space freed by keeping one file of each group, where links to
// one file (one file reached through two paths) are one file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/stages.h"
#include "tests/support/search_tables.h"

namespace dupfinder {
namespace {

using testing::TestTables;

constexpr platform::FileIdentity X{1, 10};
constexpr platform::FileIdentity Y{1, 11};
constexpr platform::FileIdentity OtherDeviceX{2, 10};  // the same index on another device
constexpr platform::FileIdentity Unknown{};

struct Figures {
    std::uint32_t Groups = 0;
    std::uint32_t Duplicates = 0;
    std::uint64_t Bytes = 0;
    std::uint64_t Reclaimable = 0;
    bool operator==(const Figures&) const = default;
};

void PrintTo(const Figures& f, std::ostream* out) {
    *out << f.Groups << " groups, " << f.Duplicates << " duplicates, " << f.Bytes << " bytes, " << f.Reclaimable
         << " reclaimable";
}

Figures FiguresOf(const SearchFigures& f) { return {f.GroupCount, f.DuplicateCount, f.DuplicateBytes, f.ReclaimableBytes}; }

struct CountCase {
    const char* Name;
    // Each group: its size (each member's too) and its members' identities,
    // or only a member count where none were read.
    struct Group {
        std::uint64_t Size;
        std::uint64_t Members;
        std::vector<platform::FileIdentity> Identities;
    };
    std::vector<Group> Groups;
    Figures Expected;
};

// The groups of `test` on records of their own, one record a member.
std::vector<DuplicateGroup> GroupsOf(const CountCase& test, TestTables& tables) {
    std::vector<testing::CollectedRecord> records;
    std::vector<DuplicateGroup> groups;
    for (const CountCase::Group& shape : test.Groups) {
        DuplicateGroup& group = groups.emplace_back();
        group.Size = shape.Size;
        group.Identities = shape.Identities;
        for (std::size_t k = 0; k < shape.Members; ++k) {
            group.Members.push_back(static_cast<std::uint32_t>(records.size()));
            records.push_back({"p" + std::to_string(records.size()), shape.Size});
        }
    }
    testing::LoadRecords(tables.View(), records);
    return groups;
}

TEST(CountGroups, CountsEveryMemberAndTheSpaceFreedByKeepingOneFileOfEachGroup) {
    const std::vector<CountCase> cases = {
        {"nothing found", {}, {0, 0, 0, 0}},
        {"groups without identities: each member a file of its own", {{3, 2, {}}, {7, 3, {}}}, {2, 5, 27, 17}},
        {"a copy and two links to one file: one copy's bytes to free", {{10, 3, {X, X, Y}}}, {1, 3, 30, 10}},
        {"two links to one file alone: nothing to free", {{10, 2, {X, X}}}, {1, 2, 20, 0}},
        {"the same index on two devices: two files", {{10, 3, {X, OtherDeviceX, X}}}, {1, 3, 30, 10}},
        {"members whose identity is unknown count each on its own", {{10, 4, {X, Unknown, Unknown, X}}},
         {1, 4, 40, 20}},
        {"identities that are not one a member are not taken", {{10, 3, {X, X}}}, {1, 3, 30, 20}},
        {"sizes past 32 bits", {{5000000000, 3, {X, Y, Y}}}, {1, 3, 15000000000, 5000000000}},
    };
    for (const CountCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TestTables tables;
        const std::vector<DuplicateGroup> groups = GroupsOf(test, tables);
        SearchFigures figures;
        // What an earlier count left is not added to.
        figures.GroupCount = 99;
        figures.DuplicateCount = 99;
        figures.DuplicateBytes = 99;
        figures.ReclaimableBytes = 99;
        CountGroups(groups, tables.Files, figures);
        EXPECT_EQ(FiguresOf(figures), test.Expected);
    }
}

TEST(CountGroups, GivesTheSameFiguresOnAPoolAsOnOneThread) {
    // Parts of many groups each, the last one short; every other group's
    // members are pairs of links to one file.
    CountCase many{"many", {}, {}};
    Figures expected;
    for (std::uint64_t g = 0; g < 3 * GroupsPerPart + 7; ++g) {
        const std::uint64_t members = 2 + g % 3;
        std::vector<platform::FileIdentity> identities;
        std::uint64_t files = members;
        if (g % 2 == 0) {
            for (std::uint64_t k = 0; k < members; ++k) identities.push_back({1, 4 * g + k / 2});
            files = (members + 1) / 2;
        }
        many.Groups.push_back({g + 1, members, identities});
        expected.Groups += 1;
        expected.Duplicates += static_cast<std::uint32_t>(members);
        expected.Bytes += members * (g + 1);
        expected.Reclaimable += (files - 1) * (g + 1);
    }
    TestTables tables;
    const std::vector<DuplicateGroup> groups = GroupsOf(many, tables);
    WorkerPool pool(4);
    for (WorkerPool* const on : {static_cast<WorkerPool*>(nullptr), &pool}) {
        SCOPED_TRACE(on != nullptr ? "on a pool" : "on one thread");
        SearchFigures figures;
        CountGroups(groups, tables.Files, figures, on);
        EXPECT_EQ(FiguresOf(figures), expected);
    }
}

}  // namespace
}  // namespace dupfinder
