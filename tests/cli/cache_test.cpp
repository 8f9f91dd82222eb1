// dupfind with its hash cache, run as a user runs it: what a second run
// reads again, results equal to those of runs without the cache, runs at
// once on one cache, a run killed while it writes, and cache files that
// cannot be used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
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

#include "tests/cli/child_process.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

// Entries of files written less than this long before they were read are
// not trusted; a tree must be older for a second run to be answered.
constexpr auto RacyWindow = std::chrono::milliseconds(2100);

// Truncating an existing file keeps its inode, so a rewrite differs from the case that replaces
// the file by rename. The stream is a temporary that closes at the end of the statement, so the
// bytes are in the file before a caller asks for its status.
void Write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The summary's line of the cache.
std::string CacheLine(unsigned answered, unsigned read) {
    // This has to match the program's wording to the letter, since it is compared with the whole
    // last line.
    return "Files answered by the hash cache: " + std::to_string(answered) +
           "; files read for their hashes: " + std::to_string(read) + ".";
}

// The summary's last line.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    // For a text of one line rfind gives npos, and adding 1 wraps it to 0, so the whole line is
    // returned.
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

// A quiet search of `directory` with the results in `results`.
ProgramRun Search(const std::string& directory, const std::string& results, Arguments options) {
    // With the results sent to a file, standard output is left with the summary, whose last line
    // tells how much the cache answered. The options come before the directory, which is the last
    // argument.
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
    const char* Change;
    // The directory is passed with its trailing slash, so a change can append "x/f" directly.
    std::function<void(const std::string& directory)> Make;
    bool BeforeFirstRun;  // the racy case: written right before it is read
    // Expected of the second run. Answered and Read add up to its candidates: 4 in each case but
    // the change of size, where y/f drops out and 2 + 1 = 3 remain.
    unsigned Answered;
    unsigned Read;
};

void SetTimesBack(const std::string& path, const struct stat& before) {
    // The order is fixed by utimensat: access time first, then modification time. The
    // status-change time cannot be set this way and moves to the present, which leaves a trace of
    // the rewrite even with size and modification time as before.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const std::vector<ChangeCase>& ChangeCases() {
    // The position in this list is part of each case's directory name, as in case0/, and the
    // fixture makes the trees by that same position. The list is built once, on the first call.
    static const std::vector<ChangeCase> cases = {
        {"nothing", [](const std::string&) {}, false, 4, 0},
        {"the bytes, the size kept and the modification time set back",
         [](const std::string& d) {
             // The times have to be taken before the rewrite, which would replace them.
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
             // The copy exists beside the original until the rename, so the two cannot have the
             // same inode number. Removing the file first and writing it again could give the old
             // number back, and the case would then test nothing.
             fs::copy_file(d + "x/f", d + "x/copy");
             struct stat before {};
             ASSERT_EQ(::stat((d + "x/f").c_str(), &before), 0);
             SetTimesBack(d + "x/copy", before);
             // The rename puts the copy in place of x/f, so no fifth file is left to be counted.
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

// The four files share the name f, and their sizes split them into two pairs. The directory must
// end in a slash, since the names are appended to it as they are.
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
    // The engine's sequence is fixed by the standard, and a plain remainder keeps the picks the
    // same with any standard library.
    const auto pick = [&random](std::uint32_t count) { return static_cast<std::uint32_t>(random() % count); };
    std::vector<std::string> bodies;
    // The sizes sit on both sides of 4096 and 8192, where the first and last block of a file meet
    // or leave a gap. With the variants made below there are 20 bodies: 9 plain, 3 changed in the
    // middle and 8 changed at the end.
    for (std::uint32_t size : {0u, 1u, 100u, 4096u, 4097u, 8192u, 8193u, 20000u, 70000u}) {
        const std::string body = testing::RandomBytes(size, seed + size);
        bodies.push_back(body);
        // Only above two blocks is there a byte that lies in neither the first nor the last one.
        // For 8193 bytes it is the single byte at 4096, which is just what size / 2 gives.
        if (size > 8192) {
            std::string middle = body;
            middle[size / 2] ^= 1;  // same blocks, another middle
            bodies.push_back(middle);
        }
        // An empty body has no last byte to change.
        if (size > 0) {
            std::string end = body;
            end[size - 1] ^= 1;
            bodies.push_back(end);
        }
    }
    std::vector<std::string> files;
    // The 400 draws fall on 30 * 4 * 25 = 3000 possible paths, so a path can come up twice, and
    // file names repeat across directories, which the name rule needs.
    for (int i = 0; i < 400; ++i) {
        const std::string path = "d" + std::to_string(pick(30)) + "/e" + std::to_string(pick(4)) + "/n" +
                                 std::to_string(pick(25)) + ".dat";
        root.WriteFile(path, bodies[pick(static_cast<std::uint32_t>(bodies.size()))]);
        files.push_back(path);
    }
    // unique drops equal neighbours and nothing else, so the list must be sorted first. The sorted
    // order also decides which files ChangeATenth picks.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// A tenth of the files changed: rewritten with other bytes of the same
// size, or one byte longer, or removed.
void ChangeATenth(const TemporaryDirectory& root, const std::vector<std::string>& files) {
    // Every tenth path is taken and the three changes follow in turn: index 0 is rewritten, 10
    // grows by a byte, 20 is removed, 30 is rewritten again. Called a second time with the same
    // list, the flipped byte of a rewritten file returns to its earlier value, though the file is
    // still written anew.
    for (std::size_t i = 0; i < files.size(); i += 10) {
        const std::string path = root.TextOf(files[i]);
        std::string contents = ReadWholeFile(path);
        switch (i / 10 % 3) {
            case 0:
                // An empty file has no byte to flip; it is written again as it was.
                if (!contents.empty()) contents[contents.size() / 3] ^= 0x55;
                Write(path, contents);
                break;
            case 1: Write(path, contents + "+"); break;
            default: fs::remove(path); break;
        }
    }
}

class CacheTest : public ::testing::Test {
protected:
    // Made anew for each test, so no cache is carried from one test to the next. Except where a
    // test places its cache in the tree on purpose, caches and results lie here, outside the
    // searched trees.
    TemporaryDirectory scratch;
};

// Trees older than the racy window, so that a second run can be answered:
// made once for the suite, which waits once.
class AgedTreesTest : public CacheTest {
protected:
    // The trees are shared by the tests of this suite, and the tests change them in place. A new
    // test that needs an unchanged tree has to make its own.
    static void SetUpTestSuite() {
        casesRoot = new TemporaryDirectory;
        generatedRoot = new TemporaryDirectory;
        for (std::size_t i = 0; i < ChangeCases().size(); ++i) {
            MakeCaseTree(casesRoot->TextOf("case" + std::to_string(i) + "/"));
        }
        generatedFiles = new std::vector<std::string>(MakeGeneratedTree(*generatedRoot, 3));
        // The wait comes after the last file is written; a tree made later would still be too
        // young for its entries to be trusted.
        std::this_thread::sleep_for(RacyWindow);
    }
    static void TearDownTestSuite() {
        delete casesRoot;
        delete generatedRoot;
        delete generatedFiles;
    }

    // Static, because googletest calls the suite's set-up and tear-down without a fixture object.
    static TemporaryDirectory* casesRoot;
    static TemporaryDirectory* generatedRoot;
    static std::vector<std::string>* generatedFiles;
};

TemporaryDirectory* AgedTreesTest::casesRoot = nullptr;
TemporaryDirectory* AgedTreesTest::generatedRoot = nullptr;
std::vector<std::string>* AgedTreesTest::generatedFiles = nullptr;

TEST_F(AgedTreesTest, ASecondRunReadsAgainExactlyTheFilesThatChangedOrWereWrittenTooCloseToTheirRead) {
    const std::vector<ChangeCase>& cases = ChangeCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case has its own tree and its own cache file, so the counts of one are not touched
        // by the changes of another.
        const ChangeCase& c = cases[i];
        SCOPED_TRACE(c.Change);
        const std::string directory = casesRoot->TextOf("case" + std::to_string(i) + "/");
        const std::string cache = scratch.TextOf("cache" + std::to_string(i));
        const std::string results = scratch.TextOf("results");
        // The suite's wait has aged the other three files, but this one is written just before its
        // first read. That run's entry for it is not relied on, so the second run reads it again
        // and answers 3 of 4.
        if (c.BeforeFirstRun) c.Make(directory);
        const ProgramRun first = Search(directory, results, {"--cache-file", cache});
        ASSERT_EQ(first.ExitStatus, 0) << first.StandardError;
        // The cache file is new, so nothing can be answered and all four candidates are read,
        // whatever the case.
        EXPECT_EQ(LastLine(first.StandardOutput), CacheLine(0, 4));
        if (!c.BeforeFirstRun) c.Make(directory);
        const ProgramRun second = Search(directory, results, {"--cache-file", cache});
        ASSERT_EQ(second.ExitStatus, 0) << second.StandardError;
        EXPECT_EQ(second.StandardError, "");
        EXPECT_EQ(LastLine(second.StandardOutput), CacheLine(c.Answered, c.Read));
    }
}

TEST_F(AgedTreesTest, ResultsWithTheCacheAreThoseWithoutItUnderBothRulesAndWithVerification) {
    const std::vector<Arguments> ways = {{}, {"--verify"}, {"--match", "content"}, {"--match", "content", "--verify"}};
    const std::string directory = generatedRoot->Text();
    // A cache for each way of searching, so that none profits from what another has stored.
    const auto cacheOf = [this](std::size_t way) { return scratch.TextOf("cache" + std::to_string(way)); };
    const auto resultsOf = [this](const std::string& name) { return scratch.TextOf(name); };
    for (std::size_t way = 0; way < ways.size(); ++way) {
        Arguments cached = ways[way];
        cached.insert(cached.end(), {"--cache-file", cacheOf(way)});
        // This pass fills the caches before the change and keeps its results under first0 to
        // first3, to be compared with the later ones.
        const ProgramRun first = Search(directory, resultsOf("first" + std::to_string(way)), cached);
        ASSERT_EQ(first.ExitStatus, 0) << first.StandardError;
    }
    ChangeATenth(*generatedRoot, *generatedFiles);
    for (std::size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(::testing::PrintToString(ways[way]));
        Arguments cached = ways[way];
        cached.insert(cached.end(), {"--cache-file", cacheOf(way)});
        const ProgramRun with = Search(directory, resultsOf("with"), cached);
        // The reference is searched after the change too, so both runs see the same tree and may
        // differ only through the cache.
        const ProgramRun without = Search(directory, resultsOf("without"), ways[way]);
        ASSERT_EQ(with.ExitStatus, 0) << with.StandardError;
        ASSERT_EQ(without.ExitStatus, 0) << without.StandardError;
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(resultsOf("with")), ReadWholeFile(resultsOf("without"))));
        // If the changes touched no group, stale answers from the cache would give the right
        // results too, and the comparison above would prove nothing.
        EXPECT_NE(ReadWholeFile(resultsOf("with")), ReadWholeFile(resultsOf("first" + std::to_string(way))))
            << "the changes changed no group";
        // Most files come from the cache; only changed ones are read.
        const std::string line = LastLine(with.StandardOutput);
        unsigned answered = 0;
        unsigned read = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "Files answered by the hash cache: %u; files read for their hashes: %u.",
                              &answered, &read),
                  2)
            << line;
        // ChangeATenth touches every tenth index from 0 on, which is at most a tenth of the files
        // rounded down, plus one: 39 of 381, where 381 / 10 + 1 is 39.
        EXPECT_LE(read, generatedFiles->size() / 10 + 1);
        EXPECT_GT(answered, 4 * read);
    }
}

TEST_F(CacheTest, TwoRunsAtOnceOnOneCacheBothGiveTheResultsOfARunWithoutIt) {
    // Files written just now are read again by every run, so both runs write.
    TemporaryDirectory tree;
    const std::vector<std::string> files = MakeGeneratedTree(tree, 5);
    const std::string cache = scratch.TextOf("cache");
    const ProgramRun reference = Search(tree.Text(), scratch.TextOf("reference"), {});
    ASSERT_EQ(reference.ExitStatus, 0);
    const std::string expected = ReadWholeFile(scratch.TextOf("reference"));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ProgramRun runs[2];
        // Each run has its own results file and its own element of the array; the cache is what
        // they share. The join must come before the loop reads runs[1].
        std::thread other([&] { runs[1] = Search(tree.Text(), scratch.TextOf("b"), {"--cache-file", cache}); });
        runs[0] = Search(tree.Text(), scratch.TextOf("a"), {"--cache-file", cache});
        other.join();
        for (const ProgramRun& run : runs) {
            EXPECT_EQ(run.ExitStatus, 0);
            // Silence is part of the claim: a run that met the other on the cache must not warn
            // about it.
            EXPECT_EQ(run.StandardError, "");
        }
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("a")), expected));
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("b")), expected));
    }
}

// The runs leave their last batch in the write-ahead log; folded into the
// file, it is what a damaged file would hold.
void FoldLog(const std::string& file) {
    sqlite3* opened = nullptr;
    if (sqlite3_open(file.c_str(), &opened) == SQLITE_OK) {
        // The TRUNCATE mode moves the log's pages into the database file and then cuts the log to
        // zero bytes.
        sqlite3_exec(opened, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    // A handle can be given back even when opening fails, so it is closed on both paths; closing a
    // null handle does nothing.
    sqlite3_close(opened);
}

// The database's own check of every page and index.
std::string IntegrityOf(const std::string& file) {
    sqlite3* opened = nullptr;
    // Opened for reading only, so the check does not create a missing file and then call it sound.
    if (sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(opened);
        return "cannot be opened";
    }
    std::string result;
    // The callback runs once per row. A sound database gives the single row "ok"; otherwise the
    // rows describing the problems are joined into one text, which then differs from "ok". The
    // string is handed over as a plain pointer because a lambda with captures cannot become a C
    // callback.
    sqlite3_exec(
        opened, "PRAGMA integrity_check",
        [](void* into, int, char** values, char**) {
            *static_cast<std::string*>(into) += values[0] != nullptr ? values[0] : "";
            // Any other value would make SQLite stop the query.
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
    // Tree and cache are carried over between rounds, so a later round starts from a cache that
    // has already lived through a killed run.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Search(tree.Text(), scratch.TextOf("results"), {"--cache-file", cache}).ExitStatus, 0);
        // Gives the killed run files with no valid entry, so that it has something to read and
        // write.
        ChangeATenth(tree, files);
        FoldLog(cache);  // so that the log's first bytes are the killed run's
        const ProgramRun killed = RunDupfind({.Arguments = {"-q", "-o", scratch.TextOf("killed"), "--match", "content",
                                                            "--cache-file", cache, tree.Text()},
                                              .KillOnceWritten = cache + "-wal"});
        // A status of -1 is what a killed run is expected to report here. Another value means that
        // the run finished first, and the checks below would say nothing about a kill.
        EXPECT_EQ(killed.ExitStatus, -1) << "the run ended before it wrote";
        EXPECT_EQ(IntegrityOf(cache), "ok");
        // The killed run searched by content; the cache it left is tried under the name rule as
        // well.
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
    // More than a label: it becomes part of the cache's file name, and the loop compares it to
    // pick the cases that need special steps. A changed text has to be changed there too.
    const char* What;
    std::function<void(const std::string& cache)> Make;
    std::string Warning;  // CACHE stands for the cache file's path
    bool SetAside;        // renamed to CACHE.corrupt, and a new one made
};

std::string WithCache(std::string text, const std::string& cache) {
    // The search goes on behind the inserted path, so a path that itself contains the word CACHE
    // is not replaced again without end.
    for (std::size_t at = text.find("CACHE"); at != std::string::npos; at = text.find("CACHE", at + cache.size())) {
        text.replace(at, 5, cache);
    }
    return text;
}

TEST_F(CacheTest, ACacheFileThatCannotBeUsedGivesOneWarningAndTheResultsOfARunWithoutIt) {
    // The file the symbolic link points to. Its contents are compared at the end, to show that
    // nothing was written through the link.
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
        // Giving a file away takes root's rights; without them the case is passed over with a note
        // in the output.
        if (std::string(c.What) == "another user's" && ::geteuid() != 0) {
            std::cout << "skipped: " << c.What << " needs root to give a file to another user\n";
            continue;
        }
        const std::string cache = scratch.TextOf(std::string("cache-") + c.What);
        // The link can be created only where no file exists, so that case starts without a cache.
        // The others need a real one to spoil, folded so that its pages are in the file itself and
        // not in the log.
        if (std::string(c.What) != "a symbolic link") {
            ASSERT_EQ(Search(directory, scratch.TextOf("first"), {"--cache-file", cache}).ExitStatus, 0);
            FoldLog(cache);
        }
        c.Make(cache);
        const ProgramRun run = Search(directory, scratch.TextOf("with"), {"--cache-file", cache});
        EXPECT_EQ(run.ExitStatus, 0);
        // The whole of standard error is compared, so a second warning would fail the test as
        // well.
        EXPECT_EQ(run.StandardError, "dupfind: warning: " + WithCache(c.Warning, cache) + "\n");
        EXPECT_TRUE(testing::SameBytes(ReadWholeFile(scratch.TextOf("with")), ReadWholeFile(scratch.TextOf("without"))));
        // Checked both ways: a damaged cache must have been renamed, and a file of another user or
        // a link must not have been.
        EXPECT_EQ(fs::exists(cache + ".corrupt"), c.SetAside);
        if (c.SetAside) {
            // The new one serves the next run without a word.
            const ProgramRun next = Search(directory, scratch.TextOf("with"), {"--cache-file", cache});
            EXPECT_EQ(next.StandardError, "");
        }
    }
    EXPECT_EQ(ReadWholeFile(target), "someone else's file");
    // The link must still be a link, neither replaced by a new database nor moved away. The path
    // is the one built in the loop from the case's text.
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
    // The first place sets both variables and expects XDG_CACHE_HOME to win. The second sets it to
    // the empty string, which must count as not set, so the cache goes below HOME in .cache.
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
        // The mask drops the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky, so none of those may be set either. The owner alone may enter
        // the directory and read or write the file.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat((place.Directory + "/hashes.sqlite").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

TEST_F(CacheTest, WithoutAPlaceForTheDefaultCacheTheSearchDoesNotStart) {
    const TemporaryDirectory root;
    MakeCaseTree(root.Text());
    const ProgramRun run = RunDupfind({.Arguments = {"-q", "-o", scratch.TextOf("results"), "--cache", root.Text()},
                                       .Environment = {"XDG_CACHE_HOME=", "HOME="}});
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.StandardError, "dupfind: --cache: neither XDG_CACHE_HOME nor HOME is set; give --cache-file FILE.\n");
    // The results file named by -o is missing too, so the run ended before it opened its output.
    EXPECT_EQ(testing::NamesIn(scratch.Path()), std::vector<std::string>{});
}

TEST_F(CacheTest, ACacheInsideTheSearchedTreeIsNeverSearched) {
    TemporaryDirectory tree;
    MakeGeneratedTree(tree, 17);
    const std::string cache = tree.TextOf("cache.sqlite");
    ASSERT_EQ(Search(tree.Text(), scratch.TextOf("first"), {"--cache-file", cache}).ExitStatus, 0);
    // Brings the database file up to date, so that the copy made next holds the same bytes.
    FoldLog(cache);
    // A copy beside it, which the cache file would match.
    fs::copy_file(cache, tree.TextOf("copy.sqlite"));
    // Under the content rule the cache and its copy would form a group if the cache were searched,
    // and that group would show up in these results.
    const ProgramRun run = Search(tree.Text(), scratch.TextOf("with"), {"--match", "content", "--cache-file", cache});
    ASSERT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.StandardError, "");
    fs::remove(tree.TextOf("copy.sqlite"));
    // Takes away what the cached run added, its log and shared-memory files included, so that the
    // reference search sees the generated files alone. Removing a file that is not there is no
    // error.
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
    // Both places for a default cache would lie in this directory, so a cache made without being
    // asked for would appear beside the results.
    EXPECT_EQ(testing::NamesIn(scratch.Path()), std::vector<std::string>{"results"});
    // The summary must not mention the cache either, not even with counts of zero.
    EXPECT_EQ(run.StandardOutput.find("hash cache"), std::string::npos);
}

}  // namespace
}  // namespace dupfinder
