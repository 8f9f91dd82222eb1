// dupfind with its hash cache, run as a user runs it: what a second run
// reads again, results equal to those of runs without the cache, runs at
// once on one cache, a run killed while it writes, and cache files that
// cannot be used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::LastLine;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

// Entries of files written less than this long before they were read are
// not trusted; a tree must be older for a second run to be answered.
constexpr auto RacyWindow = std::chrono::milliseconds(2100);

// Missing parent directories are made first. An existing file is truncated and rewritten in place,
// so it keeps its inode number while its modification and status-change times move on. The stream
// is a temporary, destroyed at the end of its statement, so the bytes have been handed to the
// system before the function returns.
void Write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The summary's line of the cache.
std::string CacheLine(unsigned answered, unsigned read) {
    // Tests compare the whole line for equality, so the wording and the final full stop count:
    // CacheLine(3, 1) is "Files answered by the hash cache: 3; files read for their hashes: 1."
    // Other tests here spell parts of the same text themselves, with sscanf, starts_with and
    // ends_with, and must be changed along with it.
    return "Files answered by the hash cache: " + std::to_string(answered) +
           "; files read for their hashes: " + std::to_string(read) + ".";
}

// The summary's last line.
// A quiet search of `directory` with the results in `results`.
ProgramRun Search(const std::string& directory, const std::string& results, Arguments options) {
    // The directory comes last, after the caller's options. With no --match among them, dupfind's
    // default rule applies.
    Arguments arguments = {"-q", "-o", results};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(directory);
    return RunDupfind({.Arguments = arguments});
}

// ---------------------------------------------------------------- what a second run reads again

// In each case's directory: x/f and y/f alike (100 bytes), z/f and w/f alike
// (101 bytes), so that all four are the name rule's candidates. The change
// is made to x/f between two cached runs, or just before the first.
struct ChangeCase {
    // Names the case in failure traces only; nothing is chosen by it.
    const char* Change;
    // Called with the case's directory, trailing slash included, because the cases append "x/f" to
    // it directly.
    std::function<void(const std::string& directory)> Make;
    bool BeforeFirstRun;  // the racy case: written right before it is read
    // Expected counts of the second run. Together they are that run's candidates: four in the
    // cases that keep all four files candidates, three in the size case, where y/f has lost its
    // partner.
    unsigned Answered;
    unsigned Read;
};

// Restores the access and modification times to the nanosecond. The status-change time cannot be
// set this way: the call itself moves it to the present, and that is what the cases using this
// function leave for the cache to notice.
void SetTimesBack(const std::string& path, const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The position in this list ties a case to its tree: the suite's set-up makes "case0/", "case1/"
// and so on by index, and the test walks the same indexes. A case added here gets its own tree
// without further work. In the renaming case the directory x becomes v, which leaves the inode and
// times of the file inside alone, so the path is all that differs.
const std::vector<ChangeCase>& ChangeCases() {
    static const std::vector<ChangeCase> cases = {
        {"nothing", [](const std::string&) {}, false, 4, 0},
        {"the bytes, the size kept and the modification time set back",
         [](const std::string& d) {
             // The times are taken before the rewrite and put back after it. Size (100 bytes),
             // inode number and modification time then equal what the first run saw, and a cache
             // that compared only these would answer with the hash of the old bytes.
             struct stat before {};
             ASSERT_EQ(::stat((d + "x/f").c_str(), &before), 0);
             Write(d + "x/f", std::string(100, 'B'));
             SetTimesBack(d + "x/f", before);
         },
         false, 3, 1},
        // x/f joins z/f and w/f; y/f, alone, is no candidate any more.
        {"the size", [](const std::string& d) { Write(d + "x/f", std::string(101, 'C')); }, false, 2, 1},
        {"the inode: replaced by a copy with its times",
         [](const std::string& d) {
             // The copy exists beside the original before it is renamed over it, so the two have
             // different inode numbers. Bytes, size and modification time are the same, yet the
             // file has to be read again.
             fs::copy_file(d + "x/f", d + "x/copy");
             struct stat before {};
             ASSERT_EQ(::stat((d + "x/f").c_str(), &before), 0);
             SetTimesBack(d + "x/copy", before);
             fs::rename(d + "x/copy", d + "x/f");
         },
         false, 3, 1},
        {"the path: renamed", [](const std::string& d) { fs::rename(d + "x", d + "v"); }, false, 3, 1},
        {"nothing, but written right before the first run",
         [](const std::string& d) { Write(d + "x/f", std::string(100, 'A')); }, true, 3, 1},
        {"the status-change time alone (chmod)",
         [](const std::string& d) { fs::permissions(d + "x/f", fs::perms::group_write, fs::perm_options::add); },
         false, 3, 1},
    };
    return cases;
}

// The names are appended without a separator, so the directory is given with its trailing slash.
// All four files are called f, and the sizes 100 and 101 keep the two pairs apart: x with y, z
// with w.
void MakeCaseTree(const std::string& directory) {
    Write(directory + "x/f", std::string(100, 'A'));
    Write(directory + "y/f", std::string(100, 'A'));
    Write(directory + "z/f", std::string(101, 'A'));
    Write(directory + "w/f", std::string(101, 'A'));
}

// ---------------------------------------------------------------- generated trees

// Files of many sizes, some larger than two blocks, with repeated names and
// contents: groups under both rules, and files that differ only in the
// middle or only at the end. The same seed gives the same tree.
std::vector<std::string> MakeGeneratedTree(const TemporaryDirectory& root, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Gives a number from 0 to count - 1; count must not be 0. Every draw advances the one
    // generator, so a draw added anywhere changes all later paths and contents of the same seed,
    // and with them the trees of the tests.
    const auto pick = [&random](std::uint32_t count) { return static_cast<std::uint32_t>(random() % count); };
    std::vector<std::string> bodies;
    for (std::uint32_t size : {0u, 1u, 100u, 4096u, 4097u, 8192u, 8193u, 20000u, 70000u}) {
        const std::string body = testing::RandomBytes(size, seed + size);
        bodies.push_back(body);
        // Only a file above 8192 bytes has bytes outside both its first and its last 4096. At 8193
        // that is exactly one: the first block is bytes 0 to 4095, the last 4097 to 8192, and size
        // / 2 is 4096, the byte between them.
        if (size > 8192) {
            std::string middle = body;
            middle[size / 2] ^= 1;  // same blocks, another middle
            bodies.push_back(middle);
        }
        // An empty body has no last byte to flip, and size - 1 would wrap round to a huge index.
        if (size > 0) {
            std::string end = body;
            end[size - 1] ^= 1;
            bodies.push_back(end);
        }
    }
    std::vector<std::string> files;
    // The 400 draws fall on 30 * 4 * 25 = 3000 possible paths, so some path may well be drawn
    // twice. Contents are picked from the few bodies made above, which is what gives many files
    // the same bytes under equal and under different names.
    for (int i = 0; i < 400; ++i) {
        const std::string path = "d" + std::to_string(pick(30)) + "/e" + std::to_string(pick(4)) + "/n" +
                                 std::to_string(pick(25)) + ".dat";
        root.WriteFile(path, bodies[pick(static_cast<std::uint32_t>(bodies.size()))]);
        files.push_back(path);
    }
    // std::unique drops only neighbouring repeats, hence the sort. Each path must be listed once,
    // as ChangeATenth picks its files by position in this list and would otherwise change one file
    // in two ways.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// A tenth of the files changed: rewritten with other bytes of the same
// size, or one byte longer, or removed.
void ChangeATenth(const TemporaryDirectory& root, const std::vector<std::string>& files) {
    // Takes positions 0, 10, 20 and so on, and gives them the three changes in turn: 0 is
    // rewritten, 10 grows, 20 is removed, 30 is rewritten again. The choice depends on the list
    // alone, so a repeated call with the same list meets the same files.
    for (std::size_t i = 0; i < files.size(); i += 10) {
        const std::string path = root.TextOf(files[i]);
        std::string contents = ReadWholeFile(path);
        switch (i / 10 % 3) {
            case 0:
                // An exclusive or with a value other than zero changes the byte whatever it was,
                // and a second call with the same list turns it back, which is again a change from
                // the state before. The index size / 3 exists in any file that is not empty; an
                // empty one is rewritten empty and gets new times only.
                if (!contents.empty()) contents[contents.size() / 3] ^= 0x55;
                Write(path, contents);
                break;
            case 1: Write(path, contents + "+"); break;
            // Removing a file that an earlier call has already removed is no error: fs::remove
            // then returns false.
            default: fs::remove(path); break;
        }
    }
}

class CacheTest : public ::testing::Test {
protected:
    // A new one for each test, as the framework makes a new fixture object each time. Caches and
    // results are mostly kept here, outside the searched trees, so that they do not become files
    // of the search.
    TemporaryDirectory scratch;
};

// Trees older than the racy window, so that a second run can be answered:
// made once for the suite, which waits once.
class AgedTreesTest : public CacheTest {
protected:
    // Runs once, before the suite's first test. The sleep has to stay last: it starts when the
    // last file is written, so that all the files, those of the generated tree included, are older
    // than the window when a test first reads them.
    static void SetUpTestSuite() {
        casesRoot = new TemporaryDirectory;
        generatedRoot = new TemporaryDirectory;
        // One tree for each case, because the cases change their files for good and would spoil
        // each other's counts.
        for (std::size_t i = 0; i < ChangeCases().size(); ++i) {
            MakeCaseTree(casesRoot->TextOf("case" + std::to_string(i) + "/"));
        }
        generatedFiles = new std::vector<std::string>(MakeGeneratedTree(*generatedRoot, 3));
        std::this_thread::sleep_for(RacyWindow);
    }
    static void TearDownTestSuite() {
        delete casesRoot;
        delete generatedRoot;
        delete generatedFiles;
    }

    // Static, since each test has its own fixture object while the trees must outlive it, and
    // pointers, so that the trees are made in the set-up and not at program start. They are null
    // outside the suite's run. The tests change these trees, and a later test finds them as an
    // earlier one left them.
    static TemporaryDirectory* casesRoot;
    static TemporaryDirectory* generatedRoot;
    static std::vector<std::string>* generatedFiles;
};

TemporaryDirectory* AgedTreesTest::casesRoot = nullptr;
TemporaryDirectory* AgedTreesTest::generatedRoot = nullptr;
std::vector<std::string>* AgedTreesTest::generatedFiles = nullptr;

// Each case is two searches of one tree with one cache and a change between them. The counts of
// the second search show which files were read again; its clean error output shows that a changed
// file is no cause for a warning.
TEST_F(AgedTreesTest, ASecondRunReadsAgainExactlyTheFilesThatChangedOrWereWrittenTooCloseToTheirRead) {
    const std::vector<ChangeCase>& cases = ChangeCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ChangeCase& c = cases[i];
        SCOPED_TRACE(c.Change);
        const std::string directory = casesRoot->TextOf("case" + std::to_string(i) + "/");
        // A cache of its own makes the first run start from nothing, which its expected 0 answered
        // and 4 read rely on.
        const std::string cache = scratch.TextOf("cache" + std::to_string(i));
        const std::string results = scratch.TextOf("results");
        // In the racy case x/f is rewritten with the same bytes just before the first run, so its
        // entry is made within the window and does not count. The second run then reads x/f again
        // although nothing has changed since, while the other three, aged by the set-up, are
        // answered.
        if (c.BeforeFirstRun) c.Make(directory);
        const ProgramRun first = Search(directory, results, {"--cache-file", cache});
        ASSERT_EQ(first.ExitStatus, 0) << first.StandardError;
        EXPECT_EQ(LastLine(first.StandardOutput), CacheLine(0, 4));
        if (!c.BeforeFirstRun) c.Make(directory);
        const ProgramRun second = Search(directory, results, {"--cache-file", cache});
        ASSERT_EQ(second.ExitStatus, 0) << second.StandardError;
        EXPECT_EQ(second.StandardError, "");
        EXPECT_EQ(LastLine(second.StandardOutput), CacheLine(c.Answered, c.Read));
    }
}

// The caches are filled from the old tree, the tree is changed, and each way is then searched with
// its cache and without. An entry used for a changed file would put the old hash into the groups
// and make the two result files differ.
TEST_F(AgedTreesTest, ResultsWithTheCacheAreThoseWithoutItUnderBothRulesAndWithVerification) {
    // The empty entry is the default rule without verification. The four ways are the two rules,
    // each with and without --verify.
    const std::vector<Arguments> ways = {{}, {"--verify"}, {"--match", "content"}, {"--match", "content", "--verify"}};
    const std::string directory = generatedRoot->Text();
    // One cache for each way, so that entries made under one rule cannot answer for another and
    // hide an error there.
    const auto cacheOf = [this](std::size_t way) { return scratch.TextOf("cache" + std::to_string(way)); };
    const auto resultsOf = [this](const std::string& name) { return scratch.TextOf(name); };
    // All the first runs have to come before the change: it is made once and not undone, and each
    // way needs a cache filled from the tree as it was.
    for (std::size_t way = 0; way < ways.size(); ++way) {
        Arguments cached = ways[way];
        cached.insert(cached.end(), {"--cache-file", cacheOf(way)});
        const ProgramRun first = Search(directory, resultsOf("first" + std::to_string(way)), cached);
        ASSERT_EQ(first.ExitStatus, 0) << first.StandardError;
    }
    ChangeATenth(*generatedRoot, *generatedFiles);
    for (std::size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(::testing::PrintToString(ways[way]));
        Arguments cached = ways[way];
        cached.insert(cached.end(), {"--cache-file", cacheOf(way)});
        const ProgramRun with = Search(directory, resultsOf("with"), cached);
        const ProgramRun without = Search(directory, resultsOf("without"), ways[way]);
        ASSERT_EQ(with.ExitStatus, 0) << with.StandardError;
        ASSERT_EQ(without.ExitStatus, 0) << without.StandardError;
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(resultsOf("with")), ReadWholeFile(resultsOf("without"))));
        // Guards the comparison above. Had the changes left the groups alone, a cache that gave
        // nothing but old hashes would pass it too.
        EXPECT_NE(ReadWholeFile(resultsOf("with")), ReadWholeFile(resultsOf("first" + std::to_string(way))))
            << "the changes changed no group";
        // Most files come from the cache; only changed ones are read.
        const std::string line = LastLine(with.StandardOutput);
        unsigned answered = 0;
        unsigned read = 0;
        // Both numbers must be found. A change of the line's wording fails here, with the line
        // shown, and does not leave the zeros to be compared below.
        ASSERT_EQ(std::sscanf(line.c_str(), "Files answered by the hash cache: %u; files read for their hashes: %u.",
                              &answered, &read),
                  2)
            << line;
        // Every tenth position from 0 is changed, which is at most size / 10 + 1 files: of 375,
        // positions 0 to 370 are 38 files, and 375 / 10 + 1 is 38. Removed files are among them,
        // so fewer are left to be read.
        EXPECT_LE(read, generatedFiles->size() / 10 + 1);
        // The comparison is strict, so it also fails when both counts are 0, as they would be if
        // the search had asked for no hashes at all.
        EXPECT_GT(answered, 4 * read);
    }
}

TEST_F(CacheTest, TwoRunsAtOnceOnOneCacheBothGiveTheResultsOfARunWithoutIt) {
    // Files written just now are read again by every run, so both runs write.
    TemporaryDirectory tree;
    const std::vector<std::string> files = MakeGeneratedTree(tree, 5);
    const std::string cache = scratch.TextOf("cache");
    // One reference serves every round, because nothing changes the tree after it is made.
    const ProgramRun reference = Search(tree.Text(), scratch.TextOf("reference"), {});
    ASSERT_EQ(reference.ExitStatus, 0);
    const std::string expected = ReadWholeFile(scratch.TextOf("reference"));
    // The cache does not exist before the first round, so there the two runs also compete to make
    // it. In the later rounds they meet on a cache that is already filled.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ProgramRun runs[2];
        // Each run has its own results file and its own element of the array, so the two threads
        // share only the tree and the cache. The join has to come before either element is
        // checked.
        std::thread other([&] { runs[1] = Search(tree.Text(), scratch.TextOf("b"), {"--cache-file", cache}); });
        runs[0] = Search(tree.Text(), scratch.TextOf("a"), {"--cache-file", cache});
        other.join();
        for (const ProgramRun& run : runs) {
            EXPECT_EQ(run.ExitStatus, 0);
            EXPECT_EQ(run.StandardError, "");
        }
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("a")), expected));
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("b")), expected));
    }
}

// NUL-ended records split at their ends.
std::vector<std::string> RecordsOf(const std::string& text) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further NUL find gives npos, and the minimum makes the rest of the text the
        // last record; it also keeps end + 1 from wrapping to 0 and starting over. "a", NUL, "b",
        // NUL gives two records and no empty third, since the position then equals the size. Two
        // NULs together do give an empty record.
        const std::size_t end = std::min(text.find('\0', at), text.size());
        records.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return records;
}

// A cache inside the tree it hashes is listed with it (the listing knows no
// cache). Reading its own log or index and closing them would drop the run's
// locks on them, and a run starting then would empty the index under the
// others' writes (SIGBUS): its files are left out, as changing files are.
TEST_F(CacheTest, RunsStartedTogetherHashingAListThatHoldsTheirCacheNeitherCrashNorReadItAndGiveTheHashesOfARunWithoutIt) {
    constexpr int Runs = 8;
    std::mt19937 random(11);
    // Each round has a new tree, from another seed, and a new cache inside it, so that the runs
    // start on a cache without entries every time.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory tree;
        MakeGeneratedTree(tree, 20 + static_cast<std::uint32_t>(round));
        const std::string cache = tree.TextOf("c.sqlite");
        // SQLite names the write-ahead log and its shared-memory index after the database, with
        // "-wal" and "-shm" added.
        const std::vector<std::string> own = {cache, cache + "-wal", cache + "-shm"};
        // A new cache, its log and index made, no entry in it.
        const std::string none = scratch.WriteFile("none", "");
        // With an empty list on standard input there is nothing to hash, yet the cache is opened
        // and made. It has to exist before the listing below, or the listing would not hold its
        // files.
        const ProgramRun made = RunDupfind(
            {.Arguments = {"--hash-files", "first", "--cache-file", cache, "--", tree.Text()}, .StandardInputFile = none});
        ASSERT_EQ(made.ExitStatus, 0) << made.StandardError;
        const ProgramRun listing = RunDupfind({.Arguments = {"--list-files", "--match", "content", tree.Text()}});
        ASSERT_EQ(listing.ExitStatus, 0) << listing.StandardError;
        // The cache's records among the others again and again, the others alone.
        std::vector<std::string> ownRecords;
        std::vector<std::string> otherRecords;
        for (const std::string& record : RecordsOf(listing.StandardOutput)) {
            // The record that begins with "end" closes the listing and names no file, so it goes
            // into neither group.
            if (record.starts_with("end\t")) break;
            const bool isOwn = std::any_of(own.begin(), own.end(), [&record](const std::string& file) {
                // The path is the last field of a record. The tab in front makes the whole path
                // match, not just the end of a longer one.
                return record.ends_with("\t" + file);
            });
            (isOwn ? ownRecords : otherRecords).push_back(record);
        }
        // The log is empty, and an empty file is not listed; the index is.
        ASSERT_TRUE(std::any_of(ownRecords.begin(), ownRecords.end(),
                                [&own](const std::string& record) { return record.ends_with("\t" + own[2]); }));
        std::string mixed;
        std::string others;
        for (std::size_t k = 0; k < otherRecords.size(); ++k) {
            // The cache's own records are put in before the other records 0, 16, 32 and so on;
            // with 40 others that is three times. The runs thus meet them early and again while
            // they hash. The NUL is added as a character, because the string literal "\0" would
            // add nothing.
            if (k % 16 == 0) {
                for (const std::string& record : ownRecords) mixed += record + '\0';
            }
            mixed += otherRecords[k] + '\0';
            others += otherRecords[k] + '\0';
        }
        const std::string mixedList = scratch.WriteFile("mixed", mixed);
        // The reference gets the other records alone and no cache, so its output is what the runs
        // must give once the records of the cache's files are taken out.
        const ProgramRun reference =
            RunDupfind({.Arguments = {"--hash-files", "first", "--", tree.Text()},
                        .StandardInputFile = scratch.WriteFile("others", others)});
        ASSERT_EQ(reference.ExitStatus, 0) << reference.StandardError;
        std::vector<std::string> expected = RecordsOf(reference.StandardOutput);
        ASSERT_FALSE(expected.empty());
        expected.pop_back();  // the end record: the counts differ
        // Started a few milliseconds apart, so that some open the cache while
        // others already hash.
        ProgramRun runs[Runs];
        std::vector<std::thread> threads;
        for (int i = 0; i < Runs; ++i) {
            // Drawn here and not in the thread, since the generator must not be used by several
            // threads at once. The result is 0 to 11 milliseconds.
            const auto wait = std::chrono::milliseconds(random() % 12);
            // The index and the wait are copied, as both are gone or changed by the time the
            // thread uses them. The rest is held by reference and outlives the threads, which are
            // joined below. Each thread writes only its own element of runs.
            threads.emplace_back([&, i, wait] {
                std::this_thread::sleep_for(wait);
                runs[i] = RunDupfind({.Arguments = {"--hash-files", "first", "--cache-file", cache, "--", tree.Text()},
                                      .StandardInputFile = mixedList});
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (const ProgramRun& run : runs) {
            ASSERT_EQ(run.ExitStatus, 0) << "stopped by a signal, or: " << run.StandardError;
            EXPECT_EQ(run.StandardError, "");
            std::vector<std::string> got;
            for (const std::string& record : RecordsOf(run.StandardOutput)) {
                const bool isOwn = std::any_of(own.begin(), own.end(), [&record](const std::string& file) {
                    return record.ends_with("\t" + file);
                });
                // A file of the cache must be reported as changed wherever it stands in the list.
                // A hash here would mean that the run had opened and read it.
                if (isOwn) {
                    EXPECT_TRUE(record.starts_with("changed\t")) << record;
                } else {
                    got.push_back(record);
                }
            }
            ASSERT_FALSE(got.empty());
            got.pop_back();
            // Compares the order as well as the records: leaving out the cache's files must not
            // shift or drop any of the others. The closing record was taken off both lists, as its
            // counts take in the cache's records.
            EXPECT_EQ(got, expected);
        }
    }
}

// The runs leave their last batch in the write-ahead log; folded into the
// file, it is what a damaged file would hold.
void FoldLog(const std::string& file) {
    // The checkpoint copies the log's pages into the database file and cuts the log to zero bytes.
    // sqlite3_open can give a handle even when it fails, so the handle is closed in either case;
    // closing a null one does nothing.
    sqlite3* opened = nullptr;
    if (sqlite3_open(file.c_str(), &opened) == SQLITE_OK) {
        sqlite3_exec(opened, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(opened);
}

// The database's own check of every page and index.
std::string IntegrityOf(const std::string& file) {
    sqlite3* opened = nullptr;
    // Opened for reading only, so that a missing file is reported and not made, and so that the
    // check itself does not alter what is checked.
    if (sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(opened);
        return "cannot be opened";
    }
    std::string result;
    // A sound database gives the single row "ok". Otherwise the rows describe the problems and are
    // joined into one text, and a statement that fails before its first row leaves the text empty;
    // neither equals "ok". The callback returns 0 because any other value would stop the query.
    sqlite3_exec(
        opened, "PRAGMA integrity_check",
        [](void* into, int, char** values, char**) {
            *static_cast<std::string*>(into) += values[0] != nullptr ? values[0] : "";
            return 0;
        },
        &result, nullptr);
    sqlite3_close(opened);
    return result;
}

TEST_F(CacheTest, ARunKilledWhileItWritesLeavesACacheTheNextRunGivesCorrectResultsWith) {
    TemporaryDirectory tree;
    const std::vector<std::string> files = MakeGeneratedTree(tree, 9);
    const std::string cache = scratch.TextOf("cache");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Brings the cache up to date with the tree as the previous round left it. From the second
        // round on, this run also works on a cache that has been through a kill.
        ASSERT_EQ(Search(tree.Text(), scratch.TextOf("results"), {"--cache-file", cache}).ExitStatus, 0);
        // On a busy machine a run may end before the kill reaches it: it is
        // tried again, with new changes to write, until one is killed.
        bool wasKilled = false;
        for (int attempt = 0; attempt < 10 && !wasKilled; ++attempt) {
            // Each attempt needs new changes, or the run would have little to write and might
            // never reach the point where it is killed.
            ChangeATenth(tree, files);
            FoldLog(cache);  // so that the log's first bytes are the killed run's
            const ProgramRun killed = RunDupfind({.Arguments = {"-q", "-o", scratch.TextOf("killed"), "--match",
                                                                "content", "--cache-file", cache, tree.Text()},
                                                  .KillOnceWritten = cache + "-wal"});
            // An exit status of -1 is taken here as the sign of a killed run. Any other run of the
            // loop has ended by itself and must have succeeded.
            wasKilled = killed.ExitStatus == -1;
            if (!wasKilled) {
                EXPECT_EQ(killed.ExitStatus, 0) << killed.StandardError;
            }
        }
        EXPECT_TRUE(wasKilled) << "no run was killed while it wrote";
        // Checked before any other run has opened the cache, so the state seen is the one the kill
        // left and not one that a later run has put right.
        EXPECT_EQ(IntegrityOf(cache), "ok");
        // The killed run used the content rule. The cache it left has to serve both that rule and
        // the default one, and without a warning, as an interrupted write is not damage.
        for (const Arguments& rule : {Arguments{}, Arguments{"--match", "content"}}) {
            Arguments cached = rule;
            cached.insert(cached.end(), {"--cache-file", cache});
            const ProgramRun with = Search(tree.Text(), scratch.TextOf("with"), cached);
            const ProgramRun without = Search(tree.Text(), scratch.TextOf("without"), rule);
            ASSERT_EQ(with.ExitStatus, 0) << with.StandardError;
            EXPECT_EQ(with.StandardError, "");
            EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("with")), ReadWholeFile(scratch.TextOf("without"))));
        }
    }
}

// ---------------------------------------------------------------- cache files that cannot be used

struct UnusableCache {
    // More than a label: the text is part of the cache file's name, and the test compares it to
    // find the cases that need root or a free path. Changing "another user's" or "a symbolic link"
    // means changing those places too.
    const char* What;
    std::function<void(const std::string& cache)> Make;
    std::string Warning;  // CACHE stands for the cache file's path
    bool SetAside;        // renamed to CACHE.corrupt, and a new one made
};

std::string WithCache(std::string text, const std::string& cache) {
    // The search goes on behind the inserted path, so a path that itself contains CACHE is not
    // replaced again without end. With the path /t/c, "CACHE.corrupt" becomes "/t/c.corrupt".
    for (std::size_t at = text.find("CACHE"); at != std::string::npos; at = text.find("CACHE", at + cache.size())) {
        text.replace(at, 5, cache);
    }
    return text;
}

TEST_F(CacheTest, ACacheFileThatCannotBeUsedGivesOneWarningAndTheResultsOfARunWithoutIt) {
    // What the symbolic link points to. It is compared at the end, to show that no run wrote
    // through the link.
    const std::string target = scratch.WriteFile("target", "someone else's file");
    const std::vector<UnusableCache> cases = {
        {"not a database", [](const std::string& cache) { Write(cache, std::string(3000, 'x')); },
         "the hash cache CACHE is damaged (file is not a database); it was renamed to CACHE.corrupt and a new one "
         "made.",
         true},
        {"truncated",
         [](const std::string& cache) { fs::resize_file(cache, fs::file_size(cache) / 2); },
         "the hash cache CACHE is damaged (database disk image is malformed); it was renamed to CACHE.corrupt and a "
         "new one made.",
         true},
        {"another user's",
         [](const std::string& cache) {
             if (::chown(cache.c_str(), 65534, 65534) != 0) FAIL() << "chown";
         },
         "the hash cache CACHE belongs to another user; the search goes without the cache.", false},
        {"a symbolic link", [&target](const std::string& cache) { fs::create_symlink(target, cache); },
         "the hash cache CACHE is a symbolic link, which is not followed; the search goes without the cache.", false},
    };
    TemporaryDirectory tree;
    MakeGeneratedTree(tree, 13);
    const std::string directory = tree.Text();
    ASSERT_EQ(Search(directory, scratch.TextOf("without"), {}).ExitStatus, 0);
    for (const UnusableCache& c : cases) {
        SCOPED_TRACE(c.What);
        // Only root can give a file away, so for other users this case is skipped with a note and
        // the remaining cases still run.
        if (std::string(c.What) == "another user's" && ::geteuid() != 0) {
            std::cout << "skipped: " << c.What << " needs root to give a file to another user\n";
            continue;
        }
        const std::string cache = scratch.TextOf(std::string("cache-") + c.What);
        // A link can only be made where no file is, so that case starts without a cache. The
        // others start from a real one, and its log is folded in first: the cases damage or give
        // away the main file, which therefore has to hold all the entries.
        if (std::string(c.What) != "a symbolic link") {
            ASSERT_EQ(Search(directory, scratch.TextOf("first"), {"--cache-file", cache}).ExitStatus, 0);
            FoldLog(cache);
        }
        c.Make(cache);
        const ProgramRun run = Search(directory, scratch.TextOf("with"), {"--cache-file", cache});
        EXPECT_EQ(run.ExitStatus, 0);
        // Equality with the whole error output, so a second warning or any other message fails as
        // well.
        EXPECT_EQ(run.StandardError, "dupfind: warning: " + WithCache(c.Warning, cache) + "\n");
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("with")), ReadWholeFile(scratch.TextOf("without"))));
        // Works in both directions: a damaged file must have been renamed, and a link or another
        // user's file must have been left where it was.
        EXPECT_EQ(fs::exists(cache + ".corrupt"), c.SetAside);
        if (c.SetAside) {
            // The new one serves the next run without a word.
            const ProgramRun next = Search(directory, scratch.TextOf("with"), {"--cache-file", cache});
            EXPECT_EQ(next.StandardError, "");
        }
    }
    EXPECT_EQ(ReadWholeFile(target), "someone else's file");
    // The link itself must still be there, neither replaced by a new cache nor renamed.
    EXPECT_TRUE(fs::is_symlink(scratch.TextOf("cache-a symbolic link")));
}

TEST_F(CacheTest, TheDefaultCacheIsBelowXdgCacheHomeElseBelowHomeAndPrivate) {
    const TemporaryDirectory root;
    MakeCaseTree(root.Text());
    const std::string tree = root.Text();
    const std::string results = scratch.TextOf("results");
    struct Place {
        std::vector<std::string> Environment;
        std::string Directory;  // where the cache must be made
    };
    // In the first place both variables are set and XDG_CACHE_HOME must win. In the second it is
    // set but empty, which has to count as not set, so the cache goes to .cache below HOME. The
    // test makes neither "xdg" nor "home", so the run has to make the whole way itself.
    const std::vector<Place> places = {
        {{"XDG_CACHE_HOME=" + scratch.TextOf("xdg"), "HOME=" + scratch.TextOf("home")}, scratch.TextOf("xdg/dupfind")},
        {{"XDG_CACHE_HOME=", "HOME=" + scratch.TextOf("home")}, scratch.TextOf("home/.cache/dupfind")},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.Directory);
        const ProgramRun run =
            RunDupfind({.Arguments = {"-q", "-o", results, "--cache", tree}, .Environment = place.Environment});
        ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
        struct stat status {};
        ASSERT_EQ(::stat(place.Directory.c_str(), &status), 0);
        // The mask drops the file type from st_mode and keeps the permission bits with
        // set-user-ID, set-group-ID and sticky. The equality therefore demands exactly the owner's
        // rights and no extra bit, for the directory here and the file below.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat((place.Directory + "/hashes.sqlite").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

TEST_F(CacheTest, WithoutAPlaceForTheDefaultCacheTheSearchDoesNotStart) {
    const TemporaryDirectory root;
    MakeCaseTree(root.Text());
    // Both variables are set but empty, which must be treated like being absent.
    const ProgramRun run = RunDupfind({.Arguments = {"-q", "-o", scratch.TextOf("results"), "--cache", root.Text()},
                                       .Environment = {"XDG_CACHE_HOME=", "HOME="}});
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.StandardError, "dupfind: --cache: neither XDG_CACHE_HOME nor HOME is set; give --cache-file FILE.\n");
    // Not even the results file given with -o may exist: the run has to stop before it opens its
    // output.
    EXPECT_EQ(testing::NamesIn(scratch.Path()), std::vector<std::string>{});
}

TEST_F(CacheTest, ACacheInsideTheSearchedTreeIsNeverSearched) {
    TemporaryDirectory tree;
    MakeGeneratedTree(tree, 17);
    const std::string cache = tree.TextOf("cache.sqlite");
    ASSERT_EQ(Search(tree.Text(), scratch.TextOf("first"), {"--cache-file", cache}).ExitStatus, 0);
    // Puts all the entries into the main file, so that the copy made next is a whole database and
    // equals the cache byte for byte.
    FoldLog(cache);
    // A copy beside it, which the cache file would match.
    fs::copy_file(cache, tree.TextOf("copy.sqlite"));
    // Under the content rule the cache and its copy would form a group if the cache were searched,
    // and the results would then name files that the reference below does not have.
    const ProgramRun run = Search(tree.Text(), scratch.TextOf("with"), {"--match", "content", "--cache-file", cache});
    ASSERT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.StandardError, "");
    // The copy and the cache's files have to go before the reference run. That run is told of no
    // cache, so it would search them like any other files. Removing a log or index that is not
    // there is no error.
    fs::remove(tree.TextOf("copy.sqlite"));
    for (const char* own : {"cache.sqlite", "cache.sqlite-wal", "cache.sqlite-shm"}) fs::remove(tree.TextOf(own));
    ASSERT_EQ(Search(tree.Text(), scratch.TextOf("without"), {"--match", "content"}).ExitStatus, 0);
    EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("with")), ReadWholeFile(scratch.TextOf("without"))));
}

TEST_F(CacheTest, WithoutTheOptionsNoCacheIsReadOrWritten) {
    const TemporaryDirectory root;
    MakeCaseTree(root.Text());
    const std::string tree = root.Text();
    const ProgramRun run = RunDupfind(
        {.Arguments = {"-q", "-o", scratch.TextOf("results"), tree},
         .Environment = {"XDG_CACHE_HOME=" + scratch.TextOf("xdg"), "HOME=" + scratch.TextOf("home")}});
    ASSERT_EQ(run.ExitStatus, 0);
    // The results file is the only name in scratch, so neither of the two places offered by the
    // environment was made.
    EXPECT_EQ(testing::NamesIn(scratch.Path()), std::vector<std::string>{"results"});
    EXPECT_EQ(run.StandardOutput.find("hash cache"), std::string::npos);
}

// ---------------------------------------------------------------- places another user could steer

// The second user of the hostile cases.
struct OtherUser {
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// The entry points to storage owned by the C library, which a later lookup may overwrite, so the
// two ids are copied out at once. A system without that account gets fixed ids, as chown needs
// numbers and no account.
OtherUser Nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? OtherUser{entry->pw_uid, entry->pw_gid} : OtherUser{65534, 65534};
}

void GiveToNobody(const std::string& path) {
    // lchown acts on a symbolic link itself, where chown would change the file it points to.
    const OtherUser nobody = Nobody();
    ASSERT_EQ(::lchown(path.c_str(), nobody.Uid, nobody.Gid), 0) << path;
}

// The names below a directory, every level, sorted.
std::vector<std::string> TreeBelow(const std::string& directory) {
    // Names are relative to the directory, and sorted because the iterator promises no order; two
    // listings can then be compared directly. Symbolic links to directories are listed but not
    // entered.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        names.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A place for the cache, made by a case in `scratch`: how dupfind is told of
// it, the one warning it must give, and a directory in which it must make
// nothing.
struct SteeredPlace {
    // Added to the second of the two searches only; the first runs without them and gives the
    // expected results.
    Arguments CacheArguments;
    std::vector<std::string> Environment;
    // The command, with its arguments, that starts dupfind as another user. Empty when dupfind is
    // started directly.
    std::vector<std::string> Launcher;
    // The text without the "dupfind: warning: " in front and the newline behind, which the test
    // adds.
    std::string Warning;
    // Has to exist when the case returns, as its names are listed before and after the searches.
    std::string Untouched;
};

struct SteeredCase {
    const char* What;
    bool NeedsRoot;  // another user's files are made with chown
    std::function<SteeredPlace(const TemporaryDirectory& scratch, const std::string& tree)> Make;
};

TEST_F(CacheTest, ACacheThatAnotherUserCouldWriteOrSteerIsNotUsedWithOneWarningAndNothingIsMadeThrough) {
    // A cache made by a run of the user's own, in `directory`.
    const auto madeCache = [](const std::string& directory, const std::string& tree) {
        fs::create_directories(directory);
        // Only the owner gets rights to the directory, since a directory others may write is
        // itself a reason to refuse the cache. The case then adds the one flaw it is about to a
        // place that was accepted before.
        fs::permissions(directory, fs::perms::owner_all);
        const std::string cache = directory + "/hashes.sqlite";
        // The results go beside the directory and not into it, so that it holds nothing but the
        // cache's files when its names are compared.
        EXPECT_EQ(Search(tree, directory + "/../first-results", {"--cache-file", cache}).ExitStatus, 0);
        return cache;
    };
    const std::vector<SteeredCase> cases = {
        {"a write-ahead log planted by the owner of the cache's directory", true,
         [&](const TemporaryDirectory& place, const std::string& tree) {
             const std::string theirs = place.TextOf("theirs");
             const std::string cache = madeCache(theirs, tree);
             // Their own database's log in place of the user's.
             const std::string own = madeCache(place.TextOf("their-own"), tree);
             // Both must go before the copy: copy_file refuses to replace an existing file, and
             // the index describes the log that was there before. Log and directory then change
             // owner, and the one warning expected is about the directory.
             fs::remove(cache + "-wal");
             fs::remove(cache + "-shm");
             fs::copy_file(own + "-wal", cache + "-wal");
             GiveToNobody(cache + "-wal");
             GiveToNobody(theirs);
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache + " is in " + theirs +
                                     ", which belongs to another user; the search goes without the cache.",
                                 theirs};
         }},
        {"a write-ahead log of another user's in the user's directory", true,
         [&](const TemporaryDirectory& place, const std::string& tree) {
             // Here the directory and the database stay the user's and only the log changes hands,
             // so the warning has to name the log. The case depends on the first run leaving its
             // log behind, as the change of owner fails on a missing file.
             const std::string cache = madeCache(place.TextOf("own"), tree);
             GiveToNobody(cache + "-wal");
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache +
                                     "-wal belongs to another user; the search goes without the cache.",
                                 place.TextOf("own")};
         }},
        {"a cache file that others may write", false,
         [&](const TemporaryDirectory& place, const std::string& tree) {
             const std::string cache = madeCache(place.TextOf("own"), tree);
             // All rights without the three execute bits, which is mode 0666: the owner is still
             // right, and only the write bits of the others can cause the refusal.
             fs::permissions(cache, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                        ~fs::perms::others_exec);
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache +
                                     " may be written by other users than its owner; the search goes without the "
                                     "cache.",
                                 place.TextOf("own")};
         }},
        {"a cache directory that others may write", false,
         [&](const TemporaryDirectory& place, const std::string& tree) {
             const std::string directory = place.TextOf("own");
             const std::string cache = madeCache(directory, tree);
             // Mode 0777 on the directory, while the files in it keep theirs. Whoever may write
             // the directory can replace the files, whatever their own modes are.
             fs::permissions(directory, fs::perms::all);
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache + " is in " + directory +
                                     ", which other users than its owner may write; the search goes without the "
                                     "cache.",
                                 directory};
         }},
        {"a cache directory that is a symbolic link", false,
         [&](const TemporaryDirectory& place, const std::string&) {
             // No cache is made beforehand. The directory behind the link has to stay empty, which
             // shows that the link was noticed before anything was made.
             const std::string target = place.MakeDirectory("target");
             fs::create_directory_symlink(target, place.TextOf("link"));
             const std::string cache = place.TextOf("link/hashes.sqlite");
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache + " is reached through " + place.TextOf("link") +
                                     ", a symbolic link, which is not followed; the search goes without the cache.",
                                 target};
         }},
        {"a symbolic link on the way to a directory to be made", false,
         [&](const TemporaryDirectory& place, const std::string&) {
             const std::string target = place.MakeDirectory("target");
             fs::create_directory_symlink(target, place.TextOf("link"));
             // "made" does not exist, so dupfind would have to make a directory through the link.
             // The link is one level further up than in the case before, and the check has to
             // cover the whole way.
             const std::string cache = place.TextOf("link/made/hashes.sqlite");
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache + " is reached through " + place.TextOf("link") +
                                     ", a symbolic link, which is not followed; the search goes without the cache.",
                                 target};
         }},
        {"the default place below a HOME of another user's, as sudo leaves it", true,
         [&](const TemporaryDirectory& place, const std::string&) {
             // The run is root's and HOME belongs to someone else. Not only the cache but also
             // .cache and dupfind must stay unmade there, which the comparison of the names below
             // home would show.
             const std::string home = place.MakeDirectory("home");
             GiveToNobody(home);
             return SteeredPlace{{"--cache"}, {"HOME=" + home, "XDG_CACHE_HOME="}, {},
                                 "the hash cache " + home +
                                     "/.cache/dupfind/hashes.sqlite is not made: HOME is " + home +
                                     ", which belongs to another user (as sudo can leave HOME); the search goes "
                                     "without the cache.",
                                 home};
         }},
        {"a directory to be made in another user's", true,
         [&](const TemporaryDirectory& place, const std::string&) {
             // Only .cache is given away, not the directory above it. The missing "dupfind" would
             // have to be made inside .cache, and the warning names that nearest existing
             // directory.
             const std::string theirs = place.MakeDirectory("theirs/.cache");
             GiveToNobody(theirs);
             const std::string cache = theirs + "/dupfind/hashes.sqlite";
             return SteeredPlace{{"--cache-file", cache}, {}, {},
                                 "the hash cache " + cache + " is not made: its directory would be made in " + theirs +
                                     ", which belongs to another user; the search goes without the cache.",
                                 theirs};
         }},
        {"the user's own run after a root run left the cache directory in the user's home", true,
         [&](const TemporaryDirectory& place, const std::string&) {
             // The roles are turned round: the run is the second user's, home and .cache are
             // theirs, and the directory dupfind is still root's. For that run root is the other
             // user, so ownership has to be judged against whoever is running.
             const std::string home = place.MakeDirectory("home");
             const std::string left = place.MakeDirectory("home/.cache/dupfind");
             fs::permissions(left, fs::perms::owner_all);
             GiveToNobody(home);
             GiveToNobody(home + "/.cache");
             // runuser sets HOME to the user's: given again after it.
            return SteeredPlace{{"--cache"},
                                {},
                                {"runuser", "-u", "nobody", "--", "env", "HOME=" + home, "XDG_CACHE_HOME="},
                                 "the hash cache " + left + "/hashes.sqlite is in " + left +
                                     ", which belongs to another user; the search goes without the cache.",
                                 left};
         }},
    };
    TemporaryDirectory tree;
    MakeGeneratedTree(tree, 21);
    // Readable by the second user too.
    fs::permissions(tree.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const SteeredCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && !testing::RunsAsRoot()) {
            std::cout << "skipped: " << c.What << " needs root to give files to another user\n";
            continue;
        }
        TemporaryDirectory room;
        // The second user has to pass through this directory to reach the places inside it. Only
        // the search right is given, as a right to write would add a second flaw to the cases that
        // are started directly.
        fs::permissions(room.Path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        const SteeredPlace steered = c.Make(room, tree.Text());
        // Taken after the case has set up its place and before the first search, so that only what
        // the searches make can differ.
        const std::vector<std::string> before = TreeBelow(steered.Untouched);
        // The results go where the second user may write them.
        const std::string results = room.TextOf("results");
        // Both searches go through this one function, with the same launcher and environment, so
        // the cache arguments are their only difference. For a launched run the room is opened to
        // all first, since the second user has to make the results file in it.
        const auto run = [&](Arguments cacheArguments) {
            Arguments arguments = {"-q", "--match", "content", "-o", results};
            arguments.insert(arguments.end(), cacheArguments.begin(), cacheArguments.end());
            arguments.push_back(tree.Text());
            if (!steered.Launcher.empty()) fs::permissions(room.Path(), fs::perms::all);
            return RunDupfind(
                {.Arguments = arguments, .Launcher = steered.Launcher, .Environment = steered.Environment});
        };
        const ProgramRun without = run({});
        ASSERT_EQ(without.ExitStatus, 0) << without.StandardError;
        // Has to be read before the next run, which writes its results over the same file.
        const std::string expected = ReadWholeFile(results);
        const ProgramRun with = run(steered.CacheArguments);
        EXPECT_EQ(with.ExitStatus, 0);
        EXPECT_EQ(with.StandardError, "dupfind: warning: " + steered.Warning + "\n");
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(results), expected));
        EXPECT_TRUE(LastLine(with.StandardOutput).starts_with("Files answered by the hash cache: 0;"))
            << LastLine(with.StandardOutput);
        // Compares names at every level, not contents: no database, log, index or directory may
        // have appeared, and none may be gone.
        EXPECT_EQ(TreeBelow(steered.Untouched), before);
    }
}

// ---------------------------------------------------------------- a log beside another database

TEST_F(AgedTreesTest, AWriteAheadLogOfAnotherDatabaseIsSetAsideAndTheDatabaseKeepsItsEntries) {
    struct LogCase {
        const char* What;
        bool OthersLog;
    };
    const std::string directory = generatedRoot->Text();
    const std::string results = scratch.TextOf("results");
    const Arguments nameRule = {"--match", "name"};
    ASSERT_EQ(Search(directory, results, nameRule).ExitStatus, 0);
    const std::string expected = ReadWholeFile(results);
    // The second case is the control: a log that does belong to the database must be used without
    // a warning and without being renamed.
    for (const LogCase& c : {LogCase{"the log of another database", true}, LogCase{"its own log", false}}) {
        SCOPED_TRACE(c.What);
        const std::string tag = c.OthersLog ? "others" : "own";
        const std::string cache = scratch.TextOf("cache-" + tag);
        const std::string other = scratch.TextOf("other-" + tag);
        // Each first run leaves its last batch in its log.
        ASSERT_EQ(Search(casesRoot->Text(), results, {"--match", "name", "--cache-file", other}).ExitStatus, 0);
        ASSERT_EQ(Search(directory, results, {"--match", "name", "--cache-file", cache}).ExitStatus, 0);
        if (c.OthersLog) {
            // The entries have to be in the database file before its log is overwritten. Left in
            // the log, they would go with it, and the last run would have to read files again.
            FoldLog(cache);
            ASSERT_GT(fs::file_size(other + "-wal"), 0u);
            // An emptied log may still lie there, so overwriting is allowed; without that option
            // copy_file would fail on an existing file.
            fs::copy_file(other + "-wal", cache + "-wal", fs::copy_options::overwrite_existing);
        }
        // Makes sure in both cases that the last run finds a log with something in it; an empty
        // one would test nothing.
        ASSERT_GT(fs::file_size(cache + "-wal"), 0u);
        const ProgramRun run = Search(directory, results, {"--match", "name", "--cache-file", cache});
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.StandardError,
                  c.OthersLog ? "dupfind: warning: the hash cache " + cache +
                                    " had beside it the write-ahead log of another database; the log was renamed to " +
                                    cache + "-wal.unpaired and the cache kept without it.\n"
                              : "");
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(results), expected));
        // Every candidate answered by the database's own entries.
        const std::string line = LastLine(run.StandardOutput);
        EXPECT_TRUE(line.ends_with("; files read for their hashes: 0.")) << line;
        // No files read would also be true of a search without candidates, so the number of
        // answers must not be 0 either.
        EXPECT_FALSE(line.starts_with("Files answered by the hash cache: 0;")) << line;
        EXPECT_EQ(IntegrityOf(cache), "ok");
        EXPECT_EQ(fs::exists(cache + "-wal.unpaired"), c.OthersLog);
    }
}

// ---------------------------------------------------------------- file systems

TEST_F(CacheTest, OnAFileSystemWithoutItsOwnStatusChangeTimeOrStableInodesTheCacheIsNotUsedAndTheSummarySaysWhy) {
    if (!testing::RunsAsRoot()) {
        std::cout << "skipped: mounting a file system image needs root\n";
        return;
    }
    struct FileSystemCase {
        const char* Type;       // for mkfs
        const char* MountType;  // for mount -t
        const char* Shown;      // as the warning names it
        bool BelowTheDir;       // mounted below the searched DIR, not the DIR itself
    };
    // Each file system is tried twice, as the searched directory itself and below it, because in
    // the second form one search covers files with and without the use of the cache.
    const std::vector<FileSystemCase> cases = {
        {"vfat", "vfat", "vfat", false},
        {"vfat", "vfat", "vfat", true},
        {"exfat", "exfat-fuse", "fuse", false},
        {"exfat", "exfat-fuse", "fuse", true},
    };
    for (const FileSystemCase& c : cases) {
        SCOPED_TRACE(std::string(c.MountType) + (c.BelowTheDir ? " below the DIR" : " as the DIR"));
        TemporaryDirectory root;
        const std::string mountPoint = root.MakeDirectory("tree/m");
        // Declared after root, so it is destroyed before it: the mount object goes first, then the
        // directory that holds its mount point.
        const testing::ScopedMount mount =
            testing::ScopedMount::ImageOnLoopDevice(c.Type, c.MountType, scratch.TextOf("image"), mountPoint);
        if (!mount.Mounted()) {
            std::cout << "skipped: " << c.MountType << ": " << mount.Problem() << "\n";
            // The next case uses the same image name, so a failed attempt must not leave its file
            // behind.
            fs::remove(scratch.TextOf("image"));
            continue;
        }
        // Two pairs on the image, one pair beside it on the DIR's own file system.
        for (const char* name : {"m/d/one", "m/d/two", "m/d/three", "m/d/four"}) {
            // The character at index 4 is the first of the file's own name. "two" and "three"
            // begin with t and get 101 bytes, "one" and "four" get 100, which makes two pairs of
            // different sizes.
            root.WriteFile(std::string("tree/") + name, std::string(100 + (name[4] == 't'), 'x'));
        }
        root.WriteFile("tree/a/f", std::string(300, 'y'));
        root.WriteFile("tree/b/f", std::string(300, 'y'));
        // The files have to be older than the window. Otherwise the pair beside the image would be
        // read again for its age, and so would the files on the image, which would prove nothing
        // about the file system.
        std::this_thread::sleep_for(RacyWindow);
        const std::string dir = c.BelowTheDir ? root.TextOf("tree/") : mountPoint + "/";
        // Named after the mount type and the form, so that each case starts with a new cache and
        // its first run is answered nothing.
        const std::string cache = scratch.TextOf(std::string("cache-") + c.MountType + (c.BelowTheDir ? "-below" : ""));
        // The warning names a directory on the file system in question. Below the DIR that is the
        // one in which its files lie, m/d; otherwise it is the DIR as given.
        const std::string shownDir = c.BelowTheDir ? mountPoint + "/d/" : dir;
        const std::string warning = "dupfind: warning: the hash cache is not used for the files on the file system of " +
                                    shownDir + " (" + c.Shown +
                                    "), which is not known to keep a status-change time of its own and a file's "
                                    "inode number.\n";
        const unsigned outside = c.BelowTheDir ? 2 : 0;
        // Two runs of the same search. Below the DIR the first expects 0 answered and 6 read, the
        // second 2 answered and 4 read: only the pair outside the image comes from the cache. With
        // the image as the DIR, outside is 0 and both runs expect 0 and 4.
        for (const unsigned answered : {0u, outside}) {
            const ProgramRun run =
                Search(dir, scratch.TextOf("results"), {"--match", "content", "--cache-file", cache});
            ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
            // One warning for the file system, not one for each of its four files, and given again
            // by the second run.
            EXPECT_EQ(run.StandardError, warning);
            EXPECT_EQ(LastLine(run.StandardOutput), CacheLine(answered, 4 + outside - answered));
        }
    }
}

}  // namespace
}  // namespace dupfinder
