// What a front end says to the search and hears back: a request in, progress
// events on the way, a report out. It names no window and no message text;
// each front end words these values for its users. No exception leaves
// RunSearch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/named_values.h"
#include "platform/file_system.h"

namespace dupfinder {

class HashMemory;  // engine/cache/hash_memory.h

// ---------------------------------------------------------------- request
enum class ResultsDestinationKind {
    File,            // created or replaced, only when every byte reached it
    StandardOutput,  // streamed as it is made
    Nowhere,         // not written: the groups are wanted only in the report
};

enum class ResultsFormat {
    Text,    // the Windows program's results file
    Json,
    Html,    // a page to open in a browser
    Fdupes,  // paths one a line, a blank line after each group
    Csv,     // group, size, path (RFC 4180)
};

// What makes two files duplicates.
enum class MatchRule {
    Name,     // the same size, the same name without case and the same CRC-32
    Content,  // the same contents, whatever the names
};

// Each rule by the name front ends and reports give it, in this order.
using MatchRuleName = NamedValue<MatchRule>;
inline constexpr MatchRuleName MatchRuleNames[] = {
    {"name", MatchRule::Name},
    {"content", MatchRule::Content},
};

// When two directories are copies of each other (DirectoryGroups).
enum class DirectorySense {
    // The same relative paths (files, subdirectories, empty ones too, and
    // symbolic links by their text), each file of the same contents.
    Tree,
    // The same files by the search's rule and the same symbolic link texts,
    // each as many times, whatever their names and places in the trees.
    Contents,
};

// Each sense by the name front ends give it; the first is the default.
using DirectorySenseName = NamedValue<DirectorySense>;
inline constexpr DirectorySenseName DirectorySenseNames[] = {
    {"tree", DirectorySense::Tree},
    {"contents", DirectorySense::Contents},
};

// The filter that admits every name, taken when none is given.
inline constexpr std::string_view EveryNameFilter = "*.*";

// The line end of the text layout in a results file.
inline constexpr std::string_view ResultsFileLineEnd = "\r\n";

struct SearchRequest {
    // Each ends in the platform's separator; searched in this order as one set.
    // A directory reached again, by any path, is not walked again.
    std::vector<std::string> StartDirectories;
    // A file is searched when its name matches any of these; an empty one
    // matches every name.
    std::vector<std::string> Filters = {std::string(EveryNameFilter)};
    bool IncludeSubdirectories = true;
    // Files and directories (which are then not entered) left out: a pattern
    // with a separator ('/', or '\' on Windows) is matched against the path
    // below the start directory, any other against the name.
    std::vector<std::string> Excludes;
    // Directories whose names begin with "." are passed over (and counted)
    // unless this is set.
    bool SearchHiddenDirectories = false;
    // No directory on another file system than its start directory is entered.
    bool OneFileSystem = false;
    std::uint64_t MinimumSize = 0;
    std::uint64_t MaximumSize = std::numeric_limits<std::uint64_t>::max();

    ResultsDestinationKind Destination = ResultsDestinationKind::File;
    std::string ResultFile;  // for ResultsDestinationKind::File, as typed
    ResultsFormat Format = ResultsFormat::Text;
    std::string_view LineEnd = ResultsFileLineEnd;  // of the text layout
    bool NulTerminated = false;  // of the fdupes layout: NUL ends each path, a second each group
    // True: a results file that cannot be made ends the search before any
    // work. False: the search runs and reports it at the end.
    bool StopWhenResultsCannotBeWritten = false;
    // True: with fewer than two files the results are still written (no
    // groups, and the figures), so that a program reading them always finds
    // them. False (the Windows program): nothing is written then.
    bool WriteResultsWhenNothingFound = false;

    MatchRule Match = MatchRule::Name;
    bool Verify = false;                 // every group confirmed byte for byte
    bool HardLinksAreDuplicates = false; // under MatchRule::Content
    // Two paths of one file (one file reached through two mounts; hard
    // links, unless HardLinksAreDuplicates under MatchRule::Content) are
    // never duplicates of each other. Off: the Windows program's way, paths alone.
    bool PathsOfOneFileAreOneFile = false;
    // The groups found are also handed back in the report (to act on them).
    bool ReturnGroups = false;
    // The first this many StartDirectories are reference trees: their files
    // are walked before the others', and only groups that hold one of them
    // are reported (those members first). Sizes that no reference file has
    // are never read.
    std::size_t ReferenceDirectories = 0;
    // Two files are duplicates only when the walks of different start
    // directories found them.
    bool OnlyAcrossDirectories = false;
    // The files with no duplicate (with reference trees: the files outside
    // them with no copy inside them) are written instead of the groups.
    bool UniqueFiles = false;
    // With UniqueFiles: the files listed are those with fewer copies than
    // this (1: none; a file of a group of k counts k - 1), and, when set,
    // more than MoreCopiesThan; each file counted once, whatever its paths.
    std::uint32_t FewerCopiesThan = 1;
    std::optional<std::uint32_t> MoreCopiesThan;
    // A directory whose whole tree is a copy of another's is reported as one
    // entry of a directory group, and its files in no file group.
    bool DirectoryGroups = false;
    DirectorySense DirectoriesAlike = DirectorySense::Tree;
    // Worker threads; 1 runs every stage on the calling thread (the Windows
    // program's way, and the reference for every other count). 0: one per core.
    unsigned Threads = 1;
    // Reads in flight in the reading passes, beside the Threads: 0 as many
    // as the disk takes while the reads wait on it (none beyond the Threads
    // where the files are in memory); with one thread that one reads. The
    // same results at any depth.
    unsigned ReadDepth = 0;
    // The walk keeps each file's attributes as it listed them, even without
    // Hashes (a listing, which hands on every file's identity).
    bool KeepWalkAttributes = false;
    // Hashes kept across runs (the command line's cache): the hashing stages
    // take what it knows of files unchanged since, and give it what they
    // compute. Verification never asks it. None: every candidate is read.
    HashMemory* Hashes = nullptr;
};

// True when a name matches one of the exclude patterns (a request's Excludes).
bool IsExcluded(const std::vector<std::string>& excludes, std::string_view name);

// The smallest size the content rule takes unless a minimum is given: empty
// files all hold the same nothing, so they are reported only when asked for.
inline constexpr std::uint64_t ContentRuleDefaultMinimumSize = 1;

// ---------------------------------------------------------------- report
enum class SearchOutcome {
    Completed,          // the results were written, duplicates or not
    MissingDirectory,   // a start directory does not exist
    NothingFound,       // fewer than two files were collected; results written only when asked
    OutOfMemory,
    ResultsNotWritten,  // the search ran (or, when asked, stopped first); the reason is in the report
    Aborted,            // a front end's own fault ended the run
};

struct SearchFigures {
    std::uint32_t FilesCollected = 0;
    std::uint32_t DuplicateCount = 0;   // every member of every group
    std::uint64_t DuplicateBytes = 0;   // their sizes added up
    std::uint64_t ReclaimableBytes = 0; // the space freed by keeping one path of each group: links to one file free none
    std::uint32_t GroupCount = 0;
    std::uint64_t EntriesSkipped = 0;   // what could not be searched or read
    // Directories beginning with "." that were not entered, as the request asked.
    std::uint64_t HiddenDirectoriesPassed = 0;
    double ElapsedSeconds = 0.0;        // the pipeline's own steady clock
    // Worker threads asked for and those the system gave (0 and 0 when the
    // search ran on the calling thread alone).
    unsigned ThreadsWanted = 0;
    unsigned ThreadsStarted = 0;
    // Files the hashing stages opened to read, and files whose hashes came
    // from the request's HashMemory alone.
    std::uint32_t FilesRead = 0;
    std::uint32_t FilesAnsweredByCache = 0;
    // With UniqueFiles: the files written and their sizes added up.
    std::uint32_t UniqueCount = 0;
    std::uint64_t UniqueBytes = 0;
    // With DirectoryGroups: the groups of whole directories, the copies in
    // them (every member but the first) and the bytes of the copies' files;
    // and the directories that were copies but for something in them not
    // looked at or not compared, which are not reported.
    std::uint32_t DirectoryGroupCount = 0;
    std::uint32_t DirectoryCopies = 0;
    std::uint64_t DirectoryCopyBytes = 0;
    std::uint32_t NearCopyDirectories = 0;
};

// What the search saw of a file, for acting on it later: its identity and
// modification time (nanoseconds since 1970; none when not known).
struct SeenFile {
    platform::FileIdentity Identity;
    std::optional<std::int64_t> ModifiedNanoseconds;
};

// A group of paths as the search found it (in the report, to act on) or as
// a saved report holds it: what the actions take.
struct FoundGroup {
    std::uint64_t Size = 0;
    std::vector<std::string> Paths;  // in results order
    // Parallel to Paths where known (empty otherwise): a member whose path
    // leads to another file now is refused. For a directory group, the
    // directories' identities as the walk saw them.
    std::vector<std::optional<SeenFile>> Seen = {};
};

// A group of whole directories: each member's tree holds the same relative
// paths, and each file the same contents as its counterparts. The first
// member is the one kept.
struct FoundDirectoryGroup {
    std::uint64_t Size = 0;   // the bytes of one member's files
    std::uint32_t Files = 0;  // the files of one member
    std::vector<std::string> Paths;  // each ending in the separator, the kept one first
    // Parallel to Paths where the walk knew them: each directory's identity.
    std::vector<std::optional<SeenFile>> Seen;
};

struct SearchReport {
    SearchOutcome Outcome = SearchOutcome::Aborted;
    SearchFigures Figures;
    std::vector<FoundGroup> Groups;  // when asked for with ReturnGroups
    std::vector<FoundDirectoryGroup> DirectoryGroups;  // with DirectoryGroups
    bool DirectoryGroupsAsked = false;
    DirectorySense DirectoriesAlike = DirectorySense::Tree;  // as asked
    bool UniqueFiles = false;        // the files without a copy were written, not groups
    // As the request asked, for the words of the summary.
    std::uint32_t FewerCopiesThan = 1;
    std::optional<std::uint32_t> MoreCopiesThan;
    std::string ResultsProblem;   // why the results were not written, in the system's words
    bool ResultsDirectoryNotWritable = false;  // the results file could not be made: its directory takes no new file
    std::string MissingDirectory;  // the start directory that does not exist
};

// ---------------------------------------------------------------- progress
enum class SearchStage {
    Collecting,    // the walk
    // The name rule (the Windows program's): the size-name keys and their sort, the
    // checksums of the candidates, the final sort.
    Eliminating,
    Checksumming,
    FinalSorting,
    Writing,       // the results
    // The content rule: files of one size together, then compared by their
    // first blocks, their last blocks and their whole contents.
    GroupingBySize,
    FirstBlocks,
    LastBlocks,
    WholeContents,
    Verifying,     // either rule, when asked: every group byte for byte
};

// Why an entry could not take part in the search.
enum class SkipReason {
    DirectoryUnreadable,  // could not be listed, or its listing broke off
    FileUnreadable,       // could not be opened or read whole
    Vanished,             // listed, then gone before its size was read
    AccessDenied,         // listed, but its directory cannot be entered to read its size
    ChangedDuringSearch,  // its size when read differs from its size when listed
    NameBreaksTextLayout, // a name with CR or LF, which would forge lines of the text layout
};

struct ChecksumProgress {
    std::uint32_t Entry = 0;    // the entry about to be visited, in sorted order
    std::uint32_t Entries = 0;  // all entries of the pass
    std::uint32_t FilesRead = 0;
    std::uint32_t FilesToRead = 0;
    std::uint64_t BytesRead = 0;
    std::uint64_t BytesToRead = 0;
};

// How far a stage that reads files is, in files and bytes: bytes are counted
// as they are read, inside a file too, so that a large file moves it.
struct ReadProgress {
    SearchStage Stage = SearchStage::Checksumming;
    std::uint64_t FilesRead = 0;  // files whose reading this stage has ended
    std::uint64_t FilesToRead = 0;
    std::uint64_t BytesRead = 0;
    std::uint64_t BytesToRead = 0;
};

// What a front end hears while a search runs; every event is optional and
// arrives on the thread that called RunSearch.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void StageEntered(SearchStage) {}
    // The running count of files collected so far.
    virtual void FilesFound(std::uint32_t) {}
    // Collection has ended with this many files.
    virtual void CollectionFinished(std::uint32_t) {}
    // At every ProgressStepFor(Entries)-th entry of the name rule's checksum
    // pass, and as the whole contents of the content rule are read.
    virtual void ChecksumsAdvanced(const ChecksumProgress&) {}
    // Every stage that reads files: once at its start (nothing read yet),
    // a few times a second while it reads, and once at its end (all read).
    virtual void ReadsAdvanced(const ReadProgress&) {}
    virtual void EntrySkipped(std::string_view, SkipReason) {}
};

// max(1, count div 100): every ProgressStep-th entry moves the bar.
std::uint32_t ProgressStepFor(std::uint32_t count);

struct SearchTables;

// ---------------------------------------------------------------- the search
// The whole search on tables of its own.
SearchReport RunSearch(const SearchRequest& request, SearchObserver& observer);
// The same on the given tables (tables.h), which keep the records afterwards.
SearchReport RunSearch(const SearchRequest& request, SearchTables tables, SearchObserver& observer);

}  // namespace dupfinder
