// The tables' group of duplicates: what a stage learnt of each member stays
// beside that member whichever members another stage takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/tables.h"

namespace dupfinder {
namespace {

using platform::FileIdentity;

TEST(DuplicateGroup, AGroupOfAnothersMembersTakesEachOnesIdentityAndWhatWasSeenOfItAlong) {
    DuplicateGroup read;
    read.Size = 7;
    read.EndsTable = true;
    read.AddMember(4, FileIdentity{1, 40});
    read.AddMember(2, FileIdentity{1, 20});
    read.AddMember(9, FileIdentity{2, 90});
    read.Seen = {SeenFile{FileIdentity{1, 40}, 400}, std::nullopt, SeenFile{FileIdentity{2, 90}, std::nullopt}};

    DuplicateGroup taken = read.WithoutMembers();
    taken.AddMemberOf(read, 2);
    taken.AddMemberOf(read, 0);
    EXPECT_EQ(taken.Size, 7u);
    EXPECT_TRUE(taken.EndsTable);
    EXPECT_EQ(taken.Members, (std::vector<std::uint32_t>{9, 4}));
    EXPECT_EQ(taken.Identities, (std::vector<FileIdentity>{{2, 90}, {1, 40}}));
    ASSERT_EQ(taken.Seen.size(), 2u);
    ASSERT_TRUE(taken.Seen[0] && taken.Seen[1]);
    EXPECT_EQ(taken.Seen[0]->Identity, (FileIdentity{2, 90}));
    EXPECT_EQ(taken.Seen[0]->ModifiedNanoseconds, std::nullopt);
    EXPECT_EQ(taken.Seen[1]->Identity, (FileIdentity{1, 40}));
    EXPECT_EQ(taken.Seen[1]->ModifiedNanoseconds, 400);

    // The name rule reads no identities: its groups' members take none.
    DuplicateGroup byName;
    byName.Members = {3, 5};
    DuplicateGroup kept = byName.WithoutMembers();
    kept.AddMemberOf(byName, 1);
    EXPECT_EQ(kept.Members, (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(kept.Identities.empty());
    EXPECT_TRUE(kept.Seen.empty());
    EXPECT_FALSE(kept.HasIdentities());
}

}  // namespace
}  // namespace dupfinder
