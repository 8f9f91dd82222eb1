// The hash cache's store on real files: what it keeps across runs, when an
// entry may be trusted, what it drops, and the files it refuses or sets
// aside.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/hash_cache.h"
#include "engine/cache/sqlite_owners.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using cache::NoticeKind;
using testing::TemporaryDirectory;

// File times and read times are in nanoseconds here; the tests shift them by whole seconds.
constexpr std::int64_t Second = 1'000'000'000;

// An entry of a file read well after it was last written.
HashEntry ReadLongAfter(const std::string& path, EntryHashes hashes) {
    // The file must exist already. A missing one fails the test through the EXPECT, and value_or
    // then lets the helper return instead of throwing.
    const std::optional<platform::FileAttributes> attributes = platform::AttributesOf(path);
    EXPECT_TRUE(attributes.has_value()) << path;
    HashEntry file;
    file.Attributes = attributes.value_or(platform::FileAttributes{});
    // Counted from the later of the two times, with a second to spare over the two-second margin
    // that the trust test below pins down. A file modified at 100 s and changed in status at 101 s
    // counts as read at 104 s.
    file.ReadAtNanoseconds = std::max(file.Attributes.ModifiedNanoseconds, file.Attributes.ChangedNanoseconds) + 3 * Second;
    file.Hashes = hashes;
    return file;
}

// An entry with one part set. The tests use the number as a label: the value recalled tells which
// of several remembered entries survived.
EntryHashes Crc(std::uint32_t value) {
    EntryHashes hashes;
    hashes.NameCrc32 = value;
    return hashes;
}

// Keeps the order and repeats of the notices, so comparing with a one-element vector also checks
// that there was exactly one.
std::vector<NoticeKind> KindsOf(const std::vector<cache::Notice>& notices) {
    std::vector<NoticeKind> kinds;
    for (const cache::Notice& notice : notices) kinds.push_back(notice.Kind);
    return kinds;
}

// A cache file below a directory of the test's own, and a tree to search.
class HashCacheTest : public ::testing::Test {
protected:
    // Two separate directories, so the cache file never lies inside the tree being searched.
    TemporaryDirectory home;
    TemporaryDirectory tree;
    // Built from home, so it must stay declared after it. Nothing creates the directories in
    // between here: opening the cache does that.
    const std::string file = home.TextOf("cache/dupfind/hashes.sqlite");

    // Opens the cache as a run on the tree does. The notices compared are those of the opening
    // alone; later ones come from TakeNotices. The result is null when the file was refused, so
    // callers check it before use.
    std::unique_ptr<cache::HashCache> Open(std::vector<NoticeKind> expectedNotices = {}) {
        cache::OpenedCache opened = cache::OpenHashCache(file);
        EXPECT_EQ(KindsOf(opened.Notices), expectedNotices);
        if (opened.Cache) opened.Cache->SearchStarting({tree.Text()});
        return std::move(opened.Cache);
    }

    // One run that keeps these entries and finds these paths.
    void RunKeeping(const std::vector<std::pair<std::string, HashEntry>>& entries,
                    const std::vector<std::string>& found) {
        // The ASSERT below returns from the enclosing function, which works only in one returning
        // void; the helpers that return a value test the pointer instead.
        std::unique_ptr<cache::HashCache> run = Open();
        ASSERT_NE(run, nullptr);
        for (const auto& [path, entry] : entries) run->Remember(path, entry);
        for (const std::string& path : found) run->Found(path);
        // Comes after every Found call, since it settles which entries are dropped: a path not
        // reported by then is checked against the disk. The cache is closed when run goes out of
        // scope, so the next Open sees what this run wrote.
        run->SearchCompleted(nullptr);
        EXPECT_EQ(KindsOf(run->TakeNotices()), std::vector<NoticeKind>{});
    }

    // Returns nullopt both for a cache that did not open and for a path without an entry. It never
    // calls SearchCompleted, so recalling one path does not cost the others their entries, and a
    // test may call it several times in a row.
    std::optional<EntryHashes> RecalledNextRun(const std::string& path) {
        std::unique_ptr<cache::HashCache> run = Open();
        if (!run) return std::nullopt;
        const std::optional<HashEntry> entry = run->Recall(path);
        if (!entry) return std::nullopt;
        return entry->Hashes;
    }

    // A cache file with one entry, its write-ahead log folded in.
    void MakeCacheWithOneEntry() {
        // The entry is remembered and its file also reported as found, so completing the search
        // has no reason to drop it.
        const std::string a = tree.WriteFile("a", "alpha");
        RunKeeping({{a, ReadLongAfter(a, Crc(1))}}, {a});
    }
};

// The values have their top bits set or are all ones, so a sign or a width lost on the way to the
// file and back would show. The second entry has no name CRC: whole EntryHashes are compared, so a
// part that was never computed must not appear either.
TEST_F(HashCacheTest, EveryPartAStageComputedIsThereInTheNextRun) {
    const std::string a = tree.WriteFile("a", "alpha");
    const std::string b = tree.WriteFile("sub/b", "beta");
    EntryHashes content;
    content.FirstBlock = Hash128{1, 2};
    content.LastBlock = Hash128{3, 0xFFFFFFFFFFFFFFFFu};
    content.Rest = Hash128{0x8000000000000000u, 6};
    RunKeeping({{a, ReadLongAfter(a, Crc(0xFFFFFFFFu))}, {b, ReadLongAfter(b, content)}}, {a, b});

    EXPECT_EQ(RecalledNextRun(a), Crc(0xFFFFFFFFu));
    EXPECT_EQ(RecalledNextRun(b), content);
}

TEST_F(HashCacheTest, TheEntryOfAPathReachedThroughAnotherStartTextIsTheSame) {
    // Kept under the absolute path of the tree, then asked for as ./a, so both texts have to lead
    // to the same key.
    const std::string a = tree.WriteFile("a", "alpha");
    RunKeeping({{a, ReadLongAfter(a, Crc(7))}}, {a});
    // The same tree named relative to the current directory.
    const testing::ScopedCurrentDirectory inside(tree.Path());
    // Not through Open, which would start the search with the tree's absolute path.
    cache::OpenedCache opened = cache::OpenHashCache(file);
    ASSERT_NE(opened.Cache, nullptr);
    opened.Cache->SearchStarting({"./"});
    const std::optional<HashEntry> entry = opened.Cache->Recall("./a");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Hashes, Crc(7));
}

TEST_F(HashCacheTest, PartsOfOneVersionAddUpAndAnotherVersionReplacesThem) {
    const std::string a = tree.WriteFile("a", "alpha");
    // Each run computes one part only, for a file whose attributes stay the same. The second must
    // not wipe out the first: the result holds FirstBlock {1, 1} and LastBlock {2, 2}.
    EntryHashes first;
    first.FirstBlock = Hash128{1, 1};
    EntryHashes last;
    last.LastBlock = Hash128{2, 2};
    RunKeeping({{a, ReadLongAfter(a, first)}}, {a});
    RunKeeping({{a, ReadLongAfter(a, last)}}, {a});
    EntryHashes both = first;
    both.LastBlock = last.LastBlock;
    EXPECT_EQ(RecalledNextRun(a), both);

    // A modification time one second off makes it another version of the file. The blocks gathered
    // so far belong to other contents, so the CRC must come back alone, without them.
    HashEntry otherVersion = ReadLongAfter(a, Crc(9));
    otherVersion.Attributes.ModifiedNanoseconds -= Second;
    RunKeeping({{a, otherVersion}}, {a});
    EXPECT_EQ(RecalledNextRun(a), Crc(9));
}

TEST_F(HashCacheTest, PartsOfAnEntryReadTooSoonAfterAWriteAreNotAddedTo) {
    const std::string a = tree.WriteFile("a", "alpha");
    EntryHashes first;
    first.FirstBlock = Hash128{1, 1};
    HashEntry racy = ReadLongAfter(a, first);
    // One second after the last write is inside the two-second margin, so this entry cannot be
    // trusted: a later write could have left the same times. Merging with it would pass its
    // FirstBlock off as verified, which is why only the last run's part is expected.
    racy.ReadAtNanoseconds = racy.Attributes.ModifiedNanoseconds + Second;
    RunKeeping({{a, racy}}, {a});
    EntryHashes last;
    last.LastBlock = Hash128{2, 2};
    RunKeeping({{a, ReadLongAfter(a, last)}}, {a});
    EXPECT_EQ(RecalledNextRun(a), last);
}

TEST_F(HashCacheTest, AFileTheWalkListsAsItsEntryHasItIsAnsweredWithoutItsAttributesAndAnotherOnlyWithThem) {
    const std::string a = tree.WriteFile("a", "alpha");
    const std::string b = tree.WriteFile("b", "beta");
    const std::string c = tree.WriteFile("c", "gamma");
    RunKeeping({{a, ReadLongAfter(a, Crc(1))}, {b, ReadLongAfter(b, Crc(2))}, {c, ReadLongAfter(c, Crc(3))}},
               {a, b, c});
    // Opening starts the search and loads the entries, so the listings reported from here on can
    // be compared with them.
    std::unique_ptr<cache::HashCache> run = Open();
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->ChecksListings());
    const platform::FileAttributes listedA = platform::AttributesOf(a).value();
    // The file on disk stays as it is; only the listing given to the cache claims a time one
    // second later.
    platform::FileAttributes changedB = platform::AttributesOf(b).value();
    changedB.ModifiedNanoseconds += Second;
    run->Listed(a, listedA);
    run->Listed(b, changedB);
    run->WalkEnded();  // c was listed before the entries were there: its attributes were kept

    // Passing null for the attributes asks for an answer from the listing alone. For a the listing
    // matched its entry, so the entry is returned together with the attributes it holds.
    const std::optional<HashEntry> answered = TrustedEntry(run.get(), a, nullptr);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->Hashes, Crc(1));
    EXPECT_EQ(answered->Attributes.Size, listedA.Size);
    // The listing of b did not match, so there is no answer without attributes, and none with the
    // mismatching ones either.
    EXPECT_EQ(TrustedEntry(run.get(), b, nullptr), std::nullopt);
    EXPECT_EQ(TrustedEntry(run.get(), b, &changedB), std::nullopt);
    // No listing was reported for c, so null attributes get no answer; the entry itself is sound
    // and is returned once the real attributes are given.
    EXPECT_EQ(TrustedEntry(run.get(), c, nullptr), std::nullopt);
    const platform::FileAttributes listedC = platform::AttributesOf(c).value();
    const std::optional<HashEntry> later = TrustedEntry(run.get(), c, &listedC);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->Hashes, Crc(3));
    // Every file was there as it was: each keeps its entry.
    run->SearchCompleted(nullptr);
    // Closes this run before the next one opens the file. No path was reported through Found, so
    // the entries survive because the files on disk still match them, b included.
    run.reset();
    EXPECT_EQ(RecalledNextRun(a), Crc(1));
    EXPECT_EQ(RecalledNextRun(b), Crc(2));
    EXPECT_EQ(RecalledNextRun(c), Crc(3));
}

// A new cache file has nothing to compare a listing with. Reporting one all the same must do no
// harm and must not produce an answer.
TEST_F(HashCacheTest, ACacheWithoutEntriesForTheSearchNeitherChecksListingsNorMayAnswer) {
    const std::string a = tree.WriteFile("a", "alpha");
    std::unique_ptr<cache::HashCache> run = Open();
    ASSERT_NE(run, nullptr);
    EXPECT_FALSE(run->MayAnswer());
    EXPECT_FALSE(run->ChecksListings());
    run->Listed(a, platform::AttributesOf(a).value());
    EXPECT_EQ(TrustedEntry(run.get(), a, nullptr), std::nullopt);
}

TEST(HashCacheTrust, AnEntryIsTrustedOnlyWhenEveryAttributeIsEqualAndItWasReadLongAfterItsLastWrite) {
    // Device 10, inode 20, size 30, modified at 100 s, status changed at 101 s. The later time,
    // 101 s, is the one the read time is measured against.
    const platform::FileAttributes kept{{10, 20}, 30, 100 * Second, 101 * Second};
    struct Case {
        const char* Change;
        platform::FileAttributes Now;
        std::int64_t ReadAt;
        bool Trusted;
    };
    // Applies one change to a copy of kept, so each row differs from the entry in a single
    // attribute.
    const auto with = [&kept](auto change) {
        platform::FileAttributes now = kept;
        change(now);
        return now;
    };
    // Attributes are compared for equality, not for order: a modification time one nanosecond
    // older is refused as well. For the read time the gap must exceed two seconds: 103 s is
    // exactly 101 s + 2 s and is refused, while one nanosecond more is trusted.
    const Case cases[] = {
        {"nothing", kept, 110 * Second, true},
        {"the device", with([](auto& a) { a.Identity.Device = 11; }), 110 * Second, false},
        {"the inode", with([](auto& a) { a.Identity.Index = 21; }), 110 * Second, false},
        {"the size", with([](auto& a) { a.Size = 31; }), 110 * Second, false},
        {"the modification time", with([](auto& a) { a.ModifiedNanoseconds -= 1; }), 110 * Second, false},
        {"the status-change time", with([](auto& a) { a.ChangedNanoseconds += 1; }), 110 * Second, false},
        {"read just under two seconds after the status change", kept, 103 * Second, false},
        {"read exactly two seconds after the status change", kept, 103 * Second + 1, true},
        {"read before the modification time (a clock set back)", kept, 99 * Second, false},
    };
    for (const Case& c : cases) {
        HashEntry entry;
        entry.Attributes = kept;
        entry.ReadAtNanoseconds = c.ReadAt;
        EXPECT_EQ(IsTrusted(entry, c.Now), c.Trusted) << c.Change;
    }
}

// An entry whose file was not reported is decided by a look at the disk: gone is missing, changed
// has grown from 2 to 6 bytes, and left-out.tmp is as it was. Only the last of these keeps its
// entry.
TEST_F(HashCacheTest, EntriesOfFilesTheWalkDidNotFindAreDroppedUnlessTheFileIsThereUnchanged) {
    const std::string gone = tree.WriteFile("gone", "1");
    const std::string changed = tree.WriteFile("changed", "22");
    const std::string leftOut = tree.WriteFile("left-out.tmp", "333");
    const std::string found = tree.WriteFile("found", "4444");
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.WriteFile("outside", "55555");
    RunKeeping({{gone, ReadLongAfter(gone, Crc(1))},
                {changed, ReadLongAfter(changed, Crc(2))},
                {leftOut, ReadLongAfter(leftOut, Crc(3))},
                {found, ReadLongAfter(found, Crc(4))}},
               {gone, changed, leftOut, found});
    {
        // An entry below another directory, which this search does not touch.
        cache::OpenedCache other = cache::OpenHashCache(file);
        // The block closes this cache at its end, so its entry is in the file before the tree is
        // searched again.
        ASSERT_NE(other.Cache, nullptr);
        other.Cache->SearchStarting({elsewhere.Text()});
        other.Cache->Remember(outside, ReadLongAfter(outside, Crc(5)));
    }
    // Both changes come after the entries were written and before the run that has to notice them.
    fs::remove(gone);
    std::ofstream(changed, std::ios::app) << "more";
    RunKeeping({}, {found});  // a narrower search: left-out.tmp is not among its files

    EXPECT_EQ(RecalledNextRun(gone), std::nullopt);
    EXPECT_EQ(RecalledNextRun(changed), std::nullopt);
    EXPECT_EQ(RecalledNextRun(leftOut), Crc(3));
    EXPECT_EQ(RecalledNextRun(found), Crc(4));
    // The search of the tree was not entitled to judge files below another directory, so this
    // entry must still be there. Looking it up needs a search started on that directory.
    cache::OpenedCache other = cache::OpenHashCache(file);
    ASSERT_NE(other.Cache, nullptr);
    other.Cache->SearchStarting({elsewhere.Text()});
    EXPECT_TRUE(other.Cache->Recall(outside).has_value());
}

TEST_F(HashCacheTest, TheDirectoryIsTheUsersAloneAndSoIsTheFile) {
    // The umask belongs to the whole process, so it is put back right after the opening. With a
    // mask of 0 the modes seen below are those the code asked for, with nothing cleared by the
    // environment.
    const mode_t mask = ::umask(0);  // the modes must not depend on the umask
    const std::unique_ptr<cache::HashCache> run = Open();
    ::umask(mask);
    ASSERT_NE(run, nullptr);
    struct stat status {};
    ASSERT_EQ(::stat(home.TextOf("cache/dupfind").c_str(), &status), 0);
    // 07777 removes the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky, so a stray one of those would fail the test too.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // The parent directory was missing as well, and one that has to be created on the way gets the
    // same private mode.
    ASSERT_EQ(::stat(home.TextOf("cache").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Refused means left alone: unlike a damaged file, the link is neither renamed nor replaced, and
// its target keeps its bytes.
TEST_F(HashCacheTest, ASymbolicLinkInTheFilesPlaceIsRefusedAndNotFollowed) {
    const std::string target = home.WriteFile("target", "not a cache");
    // The opening would normally create this directory; it has to be there first to hold the link.
    fs::create_directories(fs::path(file).parent_path());
    fs::create_symlink(target, file);
    const cache::OpenedCache opened = cache::OpenHashCache(file);
    EXPECT_EQ(opened.Cache, nullptr);
    EXPECT_EQ(KindsOf(opened.Notices), std::vector<NoticeKind>{NoticeKind::SymbolicLink});
    EXPECT_EQ(testing::ReadWholeFile(target), "not a cache");
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(HashCacheTest, AFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    // A valid cache file, so that its owner is the only ground for refusing it.
    MakeCacheWithOneEntry();
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    const cache::OpenedCache opened = cache::OpenHashCache(file);
    EXPECT_EQ(opened.Cache, nullptr);
    EXPECT_EQ(KindsOf(opened.Notices), std::vector<NoticeKind>{NoticeKind::OtherOwner});
}

TEST_F(HashCacheTest, ADirectoryInTheFilesPlaceIsRefused) {
    // Creates a directory at the very path of the cache file, not just its parents.
    fs::create_directories(file);
    const cache::OpenedCache opened = cache::OpenHashCache(file);
    EXPECT_EQ(opened.Cache, nullptr);
    EXPECT_EQ(KindsOf(opened.Notices), std::vector<NoticeKind>{NoticeKind::NotAFile});
}

// Sets up a cache file that cannot be used as it is.
struct UnusableFile {
    const char* What;
    // Gets the path of a valid cache file full of entries and spoils or replaces it.
    std::function<void(const std::string& file)> Make;
    NoticeKind Notice;
    // Appended to the cache file's path, it gives the name under which the unusable file is
    // expected afterwards.
    std::string_view Suffix;
};

void RunSql(const std::string& file, const char* sql) {
    sqlite3* opened = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &opened), SQLITE_OK);
    // Takes over the handle before the statement runs, so the connection is closed even when the
    // ASSERT below returns early. That ASSERT leaves only this function; the calling test goes on.
    const cache::ScopedConnection connection(opened);
    ASSERT_EQ(sqlite3_exec(connection.Get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

TEST_F(HashCacheTest, AFileThatCannotBeUsedIsSetAsideWithOneNoticeAndANewOneServes) {
    // The cases fail at different depths: the first is no database at all, the truncated one still
    // begins like a real one, and the last two are sound databases that are not this cache's.
    // Damaged files and foreign ones get different notices and suffixes.
    const UnusableFile cases[] = {
        {"not a database", [](const std::string& path) { std::ofstream(path) << std::string(5000, 'x'); },
         NoticeKind::SetAsideDamaged, cache::DamagedSuffix},
        {"truncated",
         [](const std::string& path) {
             fs::resize_file(path, fs::file_size(path) / 2);
         },
         NoticeKind::SetAsideDamaged, cache::DamagedSuffix},
        {"another layout's version",
         [](const std::string& path) { RunSql(path, "PRAGMA user_version = 99"); },
         NoticeKind::SetAsideOtherVersion, cache::OtherVersionSuffix},
        {"another program's database",
         [](const std::string& path) {
             fs::remove(path);
             RunSql(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')");
         },
         NoticeKind::SetAsideOtherVersion, cache::OtherVersionSuffix},
    };
    for (const UnusableFile& c : cases) {
        SCOPED_TRACE(c.What);
        // Removes the cache and whatever the previous case left beside it, so each case starts
        // from a new file.
        fs::remove_all(fs::path(file).parent_path());
        // Enough entries that a truncated file lacks some of the table's pages.
        std::vector<std::pair<std::string, HashEntry>> entries;
        std::vector<std::string> paths;
        for (int i = 0; i < 1000; ++i) {
            const std::string path = tree.WriteFile("f" + std::to_string(i), std::to_string(i));
            entries.emplace_back(path, ReadLongAfter(path, Crc(static_cast<std::uint32_t>(i))));
            paths.push_back(path);
        }
        RunKeeping(entries, paths);
        RunSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");  // the entries in the file itself
        c.Make(file);
        // Read after the spoiling, so it holds exactly the bytes that must turn up under the aside
        // name.
        const std::string before = testing::ReadWholeFile(file);

        cache::OpenedCache opened = cache::OpenHashCache(file);
        ASSERT_NE(opened.Cache, nullptr);
        opened.Cache->SearchStarting({tree.Text()});
        std::vector<cache::Notice> notices = opened.Notices;
        // Damage may come to light at the opening or only when the search loads the entries, so
        // the notices of both steps are joined before checking that there is one in all.
        for (const cache::Notice& notice : opened.Cache->TakeNotices()) notices.push_back(notice);
        ASSERT_EQ(KindsOf(notices), std::vector<NoticeKind>{c.Notice});
        EXPECT_EQ(notices[0].AsidePath, file + std::string(c.Suffix));
        EXPECT_TRUE(testing::SameBytes(testing::ReadWholeFile(file + std::string(c.Suffix)), before));
        // Nothing is salvaged from the old file: the new one starts empty, and the same run can
        // already write to it.
        EXPECT_EQ(opened.Cache->EntriesLoaded(), 0u);
        opened.Cache->Remember(paths[0], ReadLongAfter(paths[0], Crc(42)));
        opened.Cache.reset();
        EXPECT_EQ(RecalledNextRun(paths[0]), Crc(42));
        fs::remove(file + std::string(c.Suffix));
    }
}

TEST_F(HashCacheTest, ADirectorysRowThatHoldsNoEntriesIsLeftOutAndThenReplaced) {
    // Two directories, hence two rows: a lies in the tree itself and b in sub, so spoiling one row
    // can be told apart from losing everything.
    const std::string a = tree.WriteFile("a", "alpha");
    const std::string b = tree.WriteFile("sub/b", "beta");
    RunKeeping({{a, ReadLongAfter(a, Crc(1))}, {b, ReadLongAfter(b, Crc(2))}}, {a, b});
    // The next run folds the run's batch into the directories' rows.
    EXPECT_EQ(RecalledNextRun(a), Crc(1));
    // The tree's own row: a name's length that runs past the value's end.
    RunSql(file, "UPDATE directory_hashes SET entries = x'ff00616263' WHERE length(directory) = "
                 "(SELECT min(length(directory)) FROM directory_hashes)");
    // Only the entry in the spoilt row is lost; the file is not set aside, and sub/b is still
    // answered from its own row.
    EXPECT_EQ(RecalledNextRun(a), std::nullopt);
    EXPECT_EQ(RecalledNextRun(b), Crc(2));
    // Writing to that directory again replaces the unreadable value. RunKeeping also expects that
    // no notice is given for it.
    RunKeeping({{a, ReadLongAfter(a, Crc(3))}}, {a, b});
    EXPECT_EQ(RecalledNextRun(a), Crc(3));
    EXPECT_EQ(RecalledNextRun(b), Crc(2));
}

TEST_F(HashCacheTest, OfEntriesOfOnePathFromSeveralRunsTheOneReadLaterIsKeptBeforeAndAfterTheyAreFoldedIn) {
    const std::string a = tree.WriteFile("a", "alpha");
    const HashEntry later = ReadLongAfter(a, Crc(2));
    // Another version, read earlier by a run that wrote it after: a slow
    // run beside a quick one.
    HashEntry earlier = ReadLongAfter(a, Crc(1));
    // Both times go back by a second: the modification time makes it another version, and the read
    // time makes it the older reading.
    earlier.Attributes.ModifiedNanoseconds -= Second;
    earlier.ReadAtNanoseconds -= Second;
    RunKeeping({{a, later}}, {a});
    EXPECT_EQ(RecalledNextRun(a), Crc(2));  // folded in at its end
    // Written to the file last but read first. The read time decides, not the order of writing, so
    // Crc(2) has to win.
    RunKeeping({{a, earlier}}, {a});
    EXPECT_EQ(RecalledNextRun(a), Crc(2));  // the row and the batch, loaded
    EXPECT_EQ(RecalledNextRun(a), Crc(2));  // folded
}

TEST_F(HashCacheTest, OnceARunFoldsTheBatchesInTheFileKeepsNoPagesTheyTook) {
    std::vector<std::pair<std::string, HashEntry>> entries;
    std::vector<std::string> paths;
    // Forty files in each of 50 directories, enough for the batches to take up pages that folding
    // then sets free.
    for (int i = 0; i < 2000; ++i) {
        const std::string path = tree.WriteFile("d" + std::to_string(i % 50) + "/f" + std::to_string(i), "x");
        entries.emplace_back(path, ReadLongAfter(path, Crc(static_cast<std::uint32_t>(i))));
        paths.push_back(path);
    }
    // Appended, not folded in: as a run that writes on a thread of its own
    // leaves them.
    {
        std::unique_ptr<cache::HashCache> run = Open();
        ASSERT_NE(run, nullptr);
        for (const auto& [path, entry] : entries) run->Remember(path, entry);
        // StopWriting may be called before the thread has entered KeepWriting; the checks below
        // expect the entries in the file either way. The join has to come before the end of the
        // block, where the cache the thread uses is destroyed.
        std::thread writer([&run] { run->KeepWriting(); });
        run->StopWriting();
        writer.join();
    }
    const auto pagesFree = [this] {
        sqlite3* opened = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &opened), SQLITE_OK);
        const cache::ScopedConnection connection(opened);
        // Starts at -1, so a query that returned no row cannot pass for a count of 0.
        std::int64_t free = -1;
        EXPECT_EQ(sqlite3_exec(
                      connection.Get(), "PRAGMA freelist_count",
                      [](void* into, int, char** values, char**) {
                          *static_cast<std::int64_t*>(into) = std::stoll(values[0]);
                          // Any other value would make sqlite3_exec stop and report SQLITE_ABORT.
                          return 0;
                      },
                      &free, nullptr),
                  SQLITE_OK);
        return free;
    };
    EXPECT_EQ(RecalledNextRun(paths[1999]), Crc(1999));  // folds them in
    EXPECT_EQ(pagesFree(), 0);
    // Read by a further run, so the entries must have survived both the folding and the release of
    // the pages.
    EXPECT_EQ(RecalledNextRun(paths[0]), Crc(0));
}

TEST_F(HashCacheTest, AFileWithoutTheTableOfBatchesIsReadAndGainsIt) {
    const std::string a = tree.WriteFile("a", "alpha");
    const std::string b = tree.WriteFile("b", "beta");
    RunKeeping({{a, ReadLongAfter(a, Crc(1))}}, {a, b});
    // Besides the check, this run folds the batch into the directory's row. Without it the entry
    // would still be in the table dropped next and would go with it.
    EXPECT_EQ(RecalledNextRun(a), Crc(1));
    // As the layout was before runs appended their batches.
    RunSql(file, "DROP TABLE pending_hashes");
    // Open expects no notices, so the older layout must be accepted as it is and not set aside as
    // another version.
    EXPECT_EQ(RecalledNextRun(a), Crc(1));
    // A new entry needs the missing table, so remembering b shows that it was created again.
    RunKeeping({{b, ReadLongAfter(b, Crc(2))}}, {a, b});
    EXPECT_EQ(RecalledNextRun(a), Crc(1));
    EXPECT_EQ(RecalledNextRun(b), Crc(2));
}

TEST_F(HashCacheTest, TwoCachesOnOneFileAtOnceBothKeepTheirEntries) {
    const std::string a = tree.WriteFile("a", "alpha");
    const std::string b = tree.WriteFile("b", "beta");
    // Both stay open through all the rounds. The two files lie in one directory, so a cache that
    // wrote that directory's entries from its own memory alone would lose the other's.
    std::unique_ptr<cache::HashCache> first = Open();
    std::unique_ptr<cache::HashCache> second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Batches of each in turn, the one written while the other's is open.
    constexpr std::uint32_t Batches = 5;
    // The files are untouched, so ReadLongAfter gives the same read time in each round: of entries
    // read at equal times the one remembered last must win, which makes Crc(4) the value expected
    // of both.
    for (std::uint32_t i = 0; i < Batches; ++i) {
        first->Remember(a, ReadLongAfter(a, Crc(i)));
        second->Remember(b, ReadLongAfter(b, Crc(i)));
        first->Flush();
        second->Flush();
    }
    first.reset();
    second.reset();
    EXPECT_EQ(RecalledNextRun(a), Crc(Batches - 1));
    EXPECT_EQ(RecalledNextRun(b), Crc(Batches - 1));
}

TEST_F(HashCacheTest, TheNextRunFoldsInTheLogAnEarlierRunLeftAndEmptiesItWhenNoOtherRunReadsIt) {
    const std::string a = tree.WriteFile("a", "alpha");
    // SQLite keeps the write-ahead log beside the database, under its name with -wal added.
    const std::string log = file + "-wal";
    // A run's last batch is left in the log, for the next run to fold in.
    RunKeeping({{a, ReadLongAfter(a, Crc(7))}}, {a});
    ASSERT_GT(fs::file_size(log), 0u);
    {
        // Another run in the middle of a read: the log is folded in as far
        // as that run allows, and kept.
        sqlite3* opened = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &opened), SQLITE_OK);
        const cache::ScopedConnection reader(opened);
        // Like a run, it leaves the log as it is when it closes.
        ASSERT_EQ(sqlite3_db_config(reader.Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
        // A plain BEGIN takes no lock yet. The SELECT after it starts the read, and the
        // transaction then holds on to that state of the database until the COMMIT.
        ASSERT_EQ(sqlite3_exec(reader.Get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader.Get(), "SELECT count(*) FROM directory_hashes", nullptr, nullptr, nullptr), SQLITE_OK);
        // The entry must be readable while the other connection is in its transaction, even though
        // the log cannot be emptied then.
        EXPECT_EQ(RecalledNextRun(a), Crc(7));
        EXPECT_GT(fs::file_size(log), 0u);
        // Ends the read, so nothing holds the log back when the next run folds it in.
        ASSERT_EQ(sqlite3_exec(reader.Get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Alone, a run leaves the log empty: no later run writes its pages again.
    EXPECT_EQ(RecalledNextRun(a), Crc(7));
    EXPECT_EQ(fs::file_size(log), 0u);
    // With the log empty, this answer can only come from the database file itself.
    EXPECT_EQ(RecalledNextRun(a), Crc(7));
}

TEST_F(HashCacheTest, FilesOutsideTheStartDirectoriesAreNeitherLookedUpNorKept) {
    TemporaryDirectory elsewhere;
    const std::string outside = elsewhere.WriteFile("outside", "x");
    // The run searches the tree, so a path in another directory is not its business, even when it
    // is both remembered and found.
    RunKeeping({{outside, ReadLongAfter(outside, Crc(1))}}, {outside});
    cache::OpenedCache opened = cache::OpenHashCache(file);
    ASSERT_NE(opened.Cache, nullptr);
    // Searches the other directory itself: had the entry been written after all, this is where it
    // would come to light.
    opened.Cache->SearchStarting({elsewhere.Text()});
    EXPECT_FALSE(opened.Cache->Recall(outside).has_value());
}

// The first argument counts only when it is an absolute path; null, empty and relative ones fall
// back to .cache below the second. Without a usable second argument the result is empty, so
// callers have to expect that there may be no default file.
TEST(HashCacheLocation, TheDefaultFileIsBelowTheUsersCacheDirectory) {
    EXPECT_EQ(cache::DefaultCacheFile("/x/cache", "/home/u"), "/x/cache/dupfind/hashes.sqlite");
    EXPECT_EQ(cache::DefaultCacheFile(nullptr, "/home/u"), "/home/u/.cache/dupfind/hashes.sqlite");
    EXPECT_EQ(cache::DefaultCacheFile("", "/home/u"), "/home/u/.cache/dupfind/hashes.sqlite");
    EXPECT_EQ(cache::DefaultCacheFile("relative", "/home/u"), "/home/u/.cache/dupfind/hashes.sqlite");
    EXPECT_EQ(cache::DefaultCacheFile(nullptr, nullptr), "");
    EXPECT_EQ(cache::DefaultCacheFile(nullptr, ""), "");
}

}  // namespace
}  // namespace dupfinder
