// dupfind's records for a search spread over machines, run as the fleet's
// coordinator runs them: --list-files (the walk of a search, every file with
// its size and identity) and --hash-files (the hashes of listed files read
// from standard input), on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

// Fields of one record: split at TAB, at most `fields` of them (the last,
// a path, keeps its TABs).
std::vector<std::string> Fields(const std::string& record, std::size_t fields) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Stops one field short of the limit so that the rest of the record goes into the last field
    // whole: with a limit of 4, "5 TAB 1 TAB 2 TAB a TAB b" gives 5, 1, 2 and "a TAB b".
    while (parts.size() + 1 < fields) {
        const std::size_t tab = record.find('\t', start);
        // A record with too few TABs gives fewer parts than asked for, so check the size before
        // indexing where the form is in doubt.
        if (tab == std::string::npos) break;
        parts.push_back(record.substr(start, tab - start));
        start = tab + 1;
    }
    parts.push_back(record.substr(start));
    return parts;
}

// The NUL-ended records of an output; an unended tail is a record too, so
// that a test sees it.
std::vector<std::string> Records(const std::string& output) {
    std::vector<std::string> records;
    std::size_t start = 0;
    // A NUL at the very end moves start to the size and ends the loop, so no empty record follows
    // the last one. Empty output gives no records, and back() must not be called on that result.
    while (start < output.size()) {
        const std::size_t end = output.find('\0', start);
        records.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return records;
}

// Builds the expected record without its ending NUL, the form in which Records returns them. The
// path comes last because it may itself hold a TAB.
std::string Record(const std::string& path, std::uint64_t size, const struct stat& status) {
    return std::to_string(size) + '\t' + std::to_string(status.st_dev) + '\t' + std::to_string(status.st_ino) + '\t' +
           path;
}

std::string ListingRecordOf(const TemporaryDirectory& root, const std::string& relative) {
    // lstat describes the entry itself and does not follow a symbolic link.
    struct stat status {};
    // EXPECT and not ASSERT: a fatal gtest check returns without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(::lstat(root.TextOf(relative).c_str(), &status), 0) << relative;
    return Record(relative, static_cast<std::uint64_t>(status.st_size), status);
}

// The hexadecimal text of an XXH3-128 hash as the records write it.
std::string Hex(const XXH128_hash_t& hash) {
    // Room for 32 digits and the ending NUL. Each half is padded to 16 digits, the high one first;
    // without the padding a half with leading zeros would give a shorter text.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return text;
}

std::string HashOfBytes(const std::string& bytes) { return Hex(XXH3_128bits(bytes.data(), bytes.size())); }

// Runs dupfind in `root` with `input` on standard input.
ProgramRun Dupfind(const TemporaryDirectory& root, const Arguments& arguments, const std::string& input = {}) {
    std::string inputFile;
    // With no input no file is written and the path stays empty. Otherwise the file lies in the
    // root, beside "tree", so a search of "tree" does not list it.
    if (!input.empty()) {
        inputFile = root.TextOf("input.records");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before dupfind starts reading it.
        std::ofstream(inputFile, std::ios::binary | std::ios::trunc) << input;
    }
    return RunDupfind({.Arguments = arguments, .WorkingDirectory = root.Text(), .StandardInputFile = inputFile});
}

// One thread, and then dupfind's own choice when no -j is given; the same results are expected of
// both.
const std::vector<Arguments> ThreadCounts = {{"-j", "1"}, {}};

// The first list is taken by value, so the caller's arguments stay as they were and can be
// extended again.
Arguments With(Arguments arguments, const Arguments& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(MachineRecords, TheListingHoldsEveryFileTheSearchWalksWithItsSizeIdentityAndExactName) {
    TemporaryDirectory root;
    root.WriteFile("tree/a.txt", "hello");
    root.WriteFile("tree/sub/b.txt", "hello");
    // A TAB, a byte that is not valid UTF-8 and a line break in one name: it survives only if
    // records end in NUL and the path is written byte for byte.
    root.WriteFile("tree/sub/tab\there \xff\n.bin", "odd name");
    root.WriteFile("tree/skip.tmp", "left out by -x");
    root.WriteFile("tree/.hidden/c.txt", "in a dot directory");
    root.WriteFile("tree/small", "");
    // A hard link is a second name of the same file, and both names must be listed.
    ASSERT_EQ(::link(root.TextOf("tree/a.txt").c_str(), root.TextOf("tree/sub/a-link.txt").c_str()), 0);
    for (const Arguments& threads : ThreadCounts) {
        const ProgramRun run = Dupfind(root, With({"--list-files", "-x", "*.tmp", "--min-size", "1", "tree"}, threads));
        ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(run.StandardError, "");
        std::vector<std::string> records = Records(run.StandardOutput);
        ASSERT_FALSE(records.empty());
        // The end record: files, skipped entries, hidden directories passed over.
        EXPECT_EQ(records.back(), "end\t4\t0\t1");
        records.pop_back();
        // Both sides are sorted because the order of the walk is no part of what this test
        // requires.
        std::sort(records.begin(), records.end());
        std::vector<std::string> expected = {ListingRecordOf(root, "tree/a.txt"), ListingRecordOf(root, "tree/sub/b.txt"),
                                             ListingRecordOf(root, "tree/sub/tab\there \xff\n.bin"),
                                             ListingRecordOf(root, "tree/sub/a-link.txt")};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(records, expected);
        // Two paths of one file share their identity.
        EXPECT_EQ(Fields(ListingRecordOf(root, "tree/a.txt"), 4)[2], Fields(ListingRecordOf(root, "tree/sub/a-link.txt"), 4)[2]);
    }
    // With --hidden the dot directory's file is listed too.
    const ProgramRun hidden = Dupfind(root, {"--list-files", "--hidden", "--min-size", "0", "tree"});
    ASSERT_EQ(hidden.ExitStatus, 0);
    // Without -x and with a minimum of 0, skip.tmp and the empty file join the four from above,
    // and c.txt makes seven. No hidden directory is passed over now, so the last count is 0.
    EXPECT_EQ(Records(hidden.StandardOutput).back(), "end\t7\t0\t0");
}

TEST(MachineRecords, HashesAreOfTheFirstPartOrOfTheWholeContentsAsTheContentRuleKeysThem) {
    TemporaryDirectory root;
    const std::string small = "a small file";
    // 200,000 bytes that share their first 64 KiB and their last block
    // and differ in between; a third equal to the first.
    std::string large = testing::RandomBytes(200000, 7);
    std::string other = large;
    // Flips one bit at offset 100,000, beyond the first 65,536 bytes and well before the end, so
    // size, beginning and last block stay equal.
    other[100000] = static_cast<char>(other[100000] ^ 1);
    root.WriteFile("tree/small", small);
    root.WriteFile("tree/large", large);
    root.WriteFile("tree/other", other);
    root.WriteFile("tree/copy", large);
    const ProgramRun listing = Dupfind(root, {"--list-files", "tree"});
    ASSERT_EQ(listing.ExitStatus, 0) << listing.StandardError;
    std::vector<std::string> listed = Records(listing.StandardOutput);
    // Takes off the end record, so that listed holds files only and lines up with the hash records
    // by index.
    listed.pop_back();
    for (const Arguments& threads : ThreadCounts) {
        for (const char* part : {"first", "whole"}) {
            SCOPED_TRACE(part);
            // The listing is passed on exactly as printed, its end record included, so this also
            // proves that the output of one mode is valid input for the other.
            const ProgramRun run = Dupfind(root, With({"--hash-files", part, "tree"}, threads), listing.StandardOutput);
            ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
            std::vector<std::string> records = Records(run.StandardOutput);
            // Fatal, because the loop below indexes records by the positions of listed.
            ASSERT_EQ(records.size(), listed.size() + 1);
            // The first number counts the files that were read, the second those answered from the
            // cache; no cache is given here.
            EXPECT_EQ(records.back(), "end\t4\t0");
            std::map<std::string, std::string> hashOf;
            for (std::size_t k = 0; k < listed.size(); ++k) {
                const std::vector<std::string> fields = Fields(records[k], 2);
                ASSERT_EQ(fields.size(), 2u);
                // In the order of the records read.
                EXPECT_EQ(fields[1], Fields(listed[k], 4)[3]);
                hashOf[fields[1]] = fields[0];
            }
            // Holds for both parts: the file is shorter than 64 KiB, so its first part is all of
            // it.
            EXPECT_EQ(hashOf["tree/small"], HashOfBytes(small));
            EXPECT_EQ(hashOf["tree/large"], hashOf["tree/copy"]);
            // The first part ends before the changed byte, so all three large files share a hash.
            // Only the whole contents tell "other" apart. There the hash is checked by its length
            // and by comparison, not against a direct XXH3-128 of the bytes.
            if (std::string(part) == "first") {
                EXPECT_EQ(hashOf["tree/large"], HashOfBytes(large.substr(0, 64 * 1024)));
                EXPECT_EQ(hashOf["tree/other"], hashOf["tree/large"]);
            } else {
                EXPECT_NE(hashOf["tree/other"], hashOf["tree/large"]);
                EXPECT_EQ(hashOf["tree/large"].size(), 32u);
            }
        }
    }
}

TEST(MachineRecords, AFileThatIsNoLongerTheOneListedIsLeftOutAsChangedOrUnreadable) {
    TemporaryDirectory root;
    root.WriteFile("tree/kept", "the same bytes");
    root.WriteFile("tree/replaced", "the same bytes");
    root.WriteFile("tree/grown", "the same bytes");
    root.WriteFile("tree/gone", "the same bytes");
    const ProgramRun listing = Dupfind(root, {"--list-files", "-j", "1", "tree"});
    ASSERT_EQ(listing.ExitStatus, 0);
    // Replaced by another file of the same size and bytes: another identity.
    root.WriteFile("tree/replaced.new", "the same bytes");
    // The new file was made while the old one still existed, so the two cannot share an inode
    // number. The rename then puts it under the listed name.
    fs::rename(root.TextOf("tree/replaced.new"), root.TextOf("tree/replaced"));
    // Grows the file from 14 to 24 bytes, so the listed size no longer fits.
    root.WriteFile("tree/grown", "the same bytes, and more");
    fs::remove(root.TextOf("tree/gone"));
    const ProgramRun run = Dupfind(root, {"--hash-files", "whole", "tree"}, listing.StandardOutput);
    // Files that changed or vanished do not make the run fail; each is reported in its own record,
    // in place of a hash.
    ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
    std::map<std::string, std::string> hashOf;
    // The end record passes through here as well: "end" is stored under its counts as the name,
    // which no check below looks up.
    for (const std::string& record : Records(run.StandardOutput)) {
        const std::vector<std::string> fields = Fields(record, 2);
        hashOf[fields[1]] = fields[0];
    }
    // A path without a record would give an empty string from the map, so a missing record fails
    // these checks too.
    EXPECT_EQ(hashOf["tree/kept"], HashOfBytes("the same bytes"));
    EXPECT_EQ(hashOf["tree/replaced"], "changed");
    EXPECT_EQ(hashOf["tree/grown"], "changed");
    EXPECT_EQ(hashOf["tree/gone"], "unreadable");
}

TEST(MachineRecords, WithTheCacheASecondHashingOfUnchangedFilesReadsNone) {
    TemporaryDirectory root;
    const std::string large = testing::RandomBytes(150000, 3);
    root.WriteFile("tree/one", large);
    root.WriteFile("tree/two", large);
    root.WriteFile("tree/three", "small");
    // Files written within two seconds of their reading are read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const ProgramRun listing = Dupfind(root, {"--list-files", "tree"});
    ASSERT_EQ(listing.ExitStatus, 0);
    const Arguments cache = {"--cache-file", root.TextOf("hashes.sqlite")};
    std::vector<std::string> firstHashes;
    // The same command runs twice on one cache file: the first pass reads all three files and
    // stores their hashes, the second reads none and takes all three from the cache.
    for (const char* ends : {"end\t3\t0", "end\t0\t3"}) {
        const ProgramRun run = Dupfind(root, With({"--hash-files", "whole", "tree"}, cache), listing.StandardOutput);
        ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
        std::vector<std::string> records = Records(run.StandardOutput);
        EXPECT_EQ(records.back(), ends);
        records.pop_back();
        // The first pass keeps its records for the second to compare with. No sorting is needed,
        // since the hashes come in the order of the input.
        if (firstHashes.empty()) {
            firstHashes = records;
        } else {
            EXPECT_EQ(records, firstHashes);  // the same hashes from the cache
        }
    }
    // The first parts of the files read whole are known too.
    const ProgramRun first = Dupfind(root, With({"--hash-files", "first", "tree"}, cache), listing.StandardOutput);
    EXPECT_EQ(Records(first.StandardOutput).back(), "end\t0\t3");
    // A file the cache answers is not even opened: its status is enough.
    if (std::system("strace -V > /dev/null 2>&1") != 0) {
        std::cout << "the opens were not counted: no strace (scripts/install-deps.sh tests installs it)\n";
        return;
    }
    const std::string trace = root.TextOf("opens.txt");
    // Calls RunDupfind directly because the helper has no way to set a launcher. Its input is the
    // file that the Dupfind call before left in the root, which still holds this listing; a call
    // with other input in between would replace it. The -f option follows every thread, and -o
    // keeps the trace out of standard error.
    const ProgramRun traced = RunDupfind({.Arguments = With({"--hash-files", "whole", "tree"}, cache),
                                          .Launcher = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace},
                                          .WorkingDirectory = root.Text(),
                                          // LeakSanitizer cannot work under a tracer.
                                          .Environment = {"ASAN_OPTIONS=detect_leaks=0"},
                                          .StandardInputFile = root.TextOf("input.records")});
    ASSERT_EQ(traced.ExitStatus, 0) << traced.StandardError;
    EXPECT_EQ(Records(traced.StandardOutput).back(), "end\t0\t3");
    std::string opened;
    std::istringstream lines(testing::ReadWholeFile(trace));
    for (std::string line; std::getline(lines, line);) {
        // strace prints paths in double quotes, so the closing quote ties the match to the end of
        // a path.
        for (const char* name : {"one\"", "two\"", "three\""}) {
            // Whole trace lines are collected, so a failure shows the opens themselves and not
            // just their number.
            if (line.find(name) != std::string::npos) opened += line + "\n";
        }
    }
    EXPECT_EQ(opened, "");
}

TEST(MachineRecords, BadInputAndOptionsThatDoNotGoWithTheRecordsGetOneLine) {
    TemporaryDirectory root;
    // The directory has to exist, so that the rows naming it fail for their options or input and
    // not for a missing directory.
    root.MakeDirectory("tree");
    struct Case {
        Arguments Given;
        std::string Input;
        int Status;
        std::string Error;
    };
    // In the first row the device is "x", not a number; in the second the input stops before the
    // NUL that ends a record. Wrong options and malformed input exit with 2, a directory that does
    // not exist with 1.
    const std::vector<Case> cases = {
        {{"--hash-files", "first", "tree"}, std::string("12\tx\t3\ttree/a", 14) + '\0', 2,
         "dupfind: --hash-files: record 1 of standard input is not SIZE TAB DEVICE TAB INODE TAB PATH ended by NUL, "
         "as --list-files writes them.\n"},
        {{"--hash-files", "first", "tree"}, "5\t1\t2\ttree/cut short", 2,
         "dupfind: --hash-files: record 1 of standard input is not SIZE TAB DEVICE TAB INODE TAB PATH ended by NUL, "
         "as --list-files writes them.\n"},
        {{"--hash-files", "last", "tree"}, "", 2, "dupfind: --hash-files: 'last' is not a part; give first or whole.\n"},
        {{"--list-files", "--format", "json", "tree"}, "", 2,
         "dupfind: --list-files: prints its records on standard output; --format does not go with it.\n"},
        {{"--list-files", "--remove", "tree"}, "", 2,
         "dupfind: --list-files: prints its records on standard output; --remove does not go with it.\n"},
        {{"--list-files", "--hash-files", "first", "tree"}, "", 2,
         "dupfind: --hash-files: one of --list-files, --hash-files and --sha256-files at a time.\n"},
        {{"--list-files", "missing"}, "", 1, "dupfind: missing: no such directory.\n"},
        {{"--remove", "--machine", "m1", "tree"}, "", 2,
         "dupfind: --machine: picks this machine's groups of a fleet report; give it with --from REPORT.\n"},
        {{"--remove", "--keep", "oldest", "--machine", "m1", "--from", "fleet.json"}, "", 2,
         "dupfind: --machine: a fleet group keeps its first file, the only one known here; give no --keep.\n"},
        {{"--machine", "m1", "--from", "fleet.json"}, "", 2,
         "dupfind: --from: goes with an action; give one of --remove, --link, --symlink, --clone or --move-to "
         "DIR.\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Dupfind(root, c.Given, c.Input);
        EXPECT_EQ(run.ExitStatus, c.Status) << c.Error;
        EXPECT_EQ(run.StandardError, c.Error);
        // Nothing may reach standard output on an error, or a program reading the records could
        // take a part for the answer.
        EXPECT_EQ(run.StandardOutput, "");
    }
    // Nothing listed: only the end record.
    const ProgramRun empty = Dupfind(root, {"--list-files", "tree"});
    EXPECT_EQ(empty.ExitStatus, 0);
    // The NUL is appended on its own because a string built from a literal stops at the first NUL.
    // The end record is printed even for an empty tree, which tells a complete empty listing from
    // one that was cut off.
    EXPECT_EQ(empty.StandardOutput, std::string("end\t0\t0\t0") + '\0');
}

}  // namespace
}  // namespace dupfinder
