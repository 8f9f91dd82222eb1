// The stages of a search, each a function of the tables it works on. The
// pipeline (pipeline/run_search.cpp) runs them in order; tests may call
// them one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/read_plan/read_depth.h"
#include "engine/read_plan/read_plan.h"
#include "engine/read_plan/reading_pass.h"
#include "engine/search.h"
#include "engine/tables.h"
#include "platform/file_system.h"

namespace dupfinder {

class WorkerPool;

// The files a search makes itself (the results and their new file), which
// it never collects, whatever path names them. Where an identity costs an
// open of its own (Win32), only entries of these names are looked at closely.
struct OwnFiles {
    std::vector<platform::FileIdentity> Identities;
    std::vector<std::string> Names;
};

// ---------------------------------------------------------------- walk
// A directory the walk listed, for the search for whole directories.
struct WalkedDirectory {
    static constexpr std::uint32_t NoParent = 0xFFFFFFFFu;
    std::string Path;                    // as the records' paths begin: ends in the separator
    std::uint32_t Parent = NoParent;     // in the walk's list; none for a start directory
    std::uint32_t Files = 0;             // the records appended from it
    // An entry in it was not looked at: a file left out by a filter, an
    // exclude or a size bound, a hidden or excluded directory, one on another
    // file system or mounted there, one the walk had reached elsewhere, an
    // entry that vanished or could not be listed, a special file.
    bool LeftSomethingOut = false;
    std::vector<std::pair<std::string, std::string>> Links;  // symbolic links: name, text
    // As the walk opened it, where the walk tells directories by identity:
    // what an action on it checks it still is.
    std::optional<platform::FileIdentity> Identity;
};

// What a walk passed over as the request asked, for the report.
struct WalkTotals {
    std::uint64_t HiddenDirectories = 0;
    // The records each start directory's walk appended, in their order.
    std::vector<std::uint32_t> FilesOfEachStart;
    // With DirectoryGroups: every directory listed, in the walk's order
    // (each before the directories below it).
    std::vector<WalkedDirectory> Directories;
};

// Walks the request's start directories (each ending in the separator) in
// their order, depth first, appending every file the request's filters,
// excludes and size bounds admit. A directory is walked once, at the first
// place the walk reaches it: where the system may show one directory at
// several places, directories are told apart by identity. With a pool,
// directories are listed in parallel and the records are the same, in the
// same order; with `readers` too, while the listings wait on the disk, on
// its further readers as well. May throw std::bad_alloc.
WalkTotals CollectFiles(const SearchRequest& request, const OwnFiles& own, SearchTables tables,
                        SearchObserver& observer, WorkerPool* pool = nullptr, const Readers* readers = nullptr);

// ---------------------------------------------------------------- name rule
// The SizeNameKey of records 0 .. n-1; clears their match fields.
// With a pool, chunks of records at once; the same keys.
void BuildSizeNameKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool = nullptr);

// The quicksort of keys 0 .. n-1; every exchange of two keys exchanges the
// records at the same indices. The order of equal keys is part of the results.
// With a pool, disjoint parts at once; the same order.
void SortKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool = nullptr);

// Records whose SizeNameKey equals a neighbour's become candidates; with
// `onlyWithAReference`, only the runs of equal keys that hold a record of
// a reference tree.
void MarkCandidates(SearchTables tables, std::uint32_t n, bool onlyWithAReference = false);

// The checksum of every candidate of non-zero size, read in the read plan's
// order for `disk`. With a pool, several files are read at once; each result
// lands on its own record and the events come in index order, as without one.
// With `cached`, a file whose checksum the memory knows is not read.
void ChecksumCandidates(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool = nullptr,
                        CachedHashes* cached = nullptr, DiskKind disk = DiskKind::Solid,
                        const Readers* readers = nullptr);

// Every key becomes its FinalKey.
// With a pool, chunks of records at once; the same keys.
void BuildFinalKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool = nullptr);

// The final sort, names ending in the key's filler kept apart.
void SortFinalKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool = nullptr);

// The stages of the name rule in their order, each announced to the
// observer: keys, sort, candidates, checksums, final keys, final sort.
void MatchByName(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool = nullptr,
                 CachedHashes* cached = nullptr, DiskKind disk = DiskKind::Solid, bool onlyWithAReference = false,
                 const Readers* readers = nullptr);

// The groups of duplicates among the sorted records 0 .. n-1. Members that
// could not be read are left out; a group needs two members left.
std::vector<DuplicateGroup> FindGroups(SearchTables tables, std::uint32_t n);

// The name rule whole: its stages (MatchByName), then its groups; with
// reference trees asked for, only keys a reference record has are read.
std::vector<DuplicateGroup> GroupByName(SearchTables tables, std::uint32_t n, const SearchRequest& request,
                                        SearchObserver& observer, const ReadingContext& reading);

// ---------------------------------------------------------------- content rule
// The groups of files with equal contents among records 0 .. n-1 in walk
// order, whatever their names: by size, then the first part (a small file
// whole), the last block, then a 128-bit hash of the rest. Largest files first, ties and members in
// walk order (OrderContentMembers then gives the results' order). Links to one file count as one
// unless `hardLinksAreDuplicates`.
// With `cached`, a hash the memory knows of a file is not read again.
// Every stage reads in the read plan's order for `disk` and leaves out a
// file that is no longer the one the first stage read. With
// `onlyWithAReference`, files of a size no record of a reference tree has
// are not read. With `readers`, the files are read by them (else on the pool).
std::vector<DuplicateGroup> FindContentGroups(const FileTable& files, std::uint32_t n, bool hardLinksAreDuplicates,
                                              WorkerPool* pool, SearchObserver& observer,
                                              CachedHashes* cached = nullptr, DiskKind disk = DiskKind::Solid,
                                              bool onlyWithAReference = false, const Readers* readers = nullptr);

// The content rule's results in their order: each group's members in the
// order of the start directories (StartDirectoryIndexOf), then by path, so
// that the first is the file the keep rule "first" keeps; the groups largest
// first, ties by their first members in that order.
void OrderContentMembers(std::vector<DuplicateGroup>& groups, const FileTable& files,
                         const std::vector<std::string>& startDirectories, WorkerPool* pool = nullptr);

// The content rule whole: its groups (FindContentGroups) in the results'
// order (OrderContentMembers).
std::vector<DuplicateGroup> GroupByContent(const FileTable& files, std::uint32_t n, const SearchRequest& request,
                                           SearchObserver& observer, const ReadingContext& reading);

// Every group compared byte for byte and split into its true groups; the
// observer hears how far the reading is.
std::vector<DuplicateGroup> VerifyGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                         WorkerPool* pool, SearchObserver& observer);

// ---------------------------------------------------------------- one file, one path
// Each group without the paths that name a file an earlier member names
// too; with `keepHardLinks`, hard links (names the file system counts) stay
// and only a file mounted at a second place goes. A group needs two members left.
std::vector<DuplicateGroup> KeepOnePathPerFile(std::vector<DuplicateGroup> groups, const FileTable& files,
                                               bool keepHardLinks);

// ---------------------------------------------------------------- results
// For the text layout: members whose path would break its lines are left
// out (each reported); a group needs two members left.
std::vector<DuplicateGroup> KeepWhatTheTextLayoutCanShow(std::vector<DuplicateGroup> groups, const FileTable& files,
                                                         SearchObserver& observer, WorkerPool* pool = nullptr);

// The same for files listed alone (--unique): each one left out is reported.
std::vector<std::uint32_t> KeepUniqueFilesTheTextLayoutCanShow(std::vector<std::uint32_t> unique,
                                                               const FileTable& files, SearchObserver& observer);

// Fills each group's Seen: each member's identity (the one its contents were
// read from, where the stage that grouped it kept it) and modification time
// as they are now, so that a report or an action later can tell whether its
// path still leads to that file.
void SeeMembers(std::vector<DuplicateGroup>& groups, const FileTable& files, WorkerPool* pool = nullptr);

// Groups are looked at, counted and laid out a part of this many at a time
// on a pool: a part's groups cost about as much as the pool's hand-over of it.
inline constexpr std::size_t GroupsPerPart = 512;

// ---------------------------------------------------------------- trees
// The start directories and the records each one's walk found, to tell
// which tree a record lies in.
struct StartTrees {
    std::vector<std::string_view> Directories;  // as the records' paths begin
    std::vector<std::uint32_t> Files;            // parallel: records found below each
};

// The start directory whose walk found the file at `path`: the longest one
// its path begins with among those that found any file (a directory the
// walk reached twice is walked at the first place only).
std::size_t TreeOf(const StartTrees& trees, std::string_view path);

// Marks the records of the first `referenceTrees` start directories' walks
// (records 0 .. n-1 in walk order, before any stage moves them).
void MarkReferenceRecords(FileTable& files, const StartTrees& trees, std::size_t referenceTrees);

// The groups that hold a record of a reference tree, those members first.
std::vector<DuplicateGroup> KeepGroupsWithAReference(std::vector<DuplicateGroup> groups, const FileTable& files);

// The groups whose members the walks of two start directories or more found.
std::vector<DuplicateGroup> KeepGroupsAcrossTrees(std::vector<DuplicateGroup> groups, const FileTable& files,
                                                  const StartTrees& trees);

// The records 0 .. n-1 that are in no group, in record order: none of a
// reference tree, none that could not be read (`unreadable`), and none that
// names a file a group's member names too (a hard link, a second mount).
std::vector<std::uint32_t> FindUniqueFiles(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                           std::uint32_t n, const std::function<bool(std::string_view)>& unreadable,
                                           bool pathsOfOneFileAreOneFile);

// The records 0 .. n-1 with fewer copies than `fewerThan` and, when given,
// more than `moreThan` (a member of a group of k has k - 1), in record
// order; as FindUniqueFiles, none of a reference tree, none unread and none
// naming a grouped file by another path outside its group.
std::vector<std::uint32_t> FindFilesByCopies(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                             std::uint32_t n, const std::function<bool(std::string_view)>& unreadable,
                                             bool pathsOfOneFileAreOneFile, std::uint32_t fewerThan,
                                             std::optional<std::uint32_t> moreThan);

// ---------------------------------------------------------------- whole directories
// The directory groups a search found, and what they cover.
struct DirectoryGroups {
    std::vector<FoundDirectoryGroup> Groups;  // largest first; members in walk order
    std::uint32_t NearCopies = 0;
    // By walked directory: 1 when it is a copy or lies inside one.
    std::vector<std::uint8_t> InsideACopy;
    // The walked directory of each member of the file groups, group by group
    // and member by member; NotWalked for none.
    std::vector<std::uint32_t> MemberDirectories;
    static constexpr std::uint32_t NotWalked = 0xFFFFFFFFu;
};

// The directories whose whole trees are copies of each other, from the
// file groups: each file of one is in the group of its counterpart, every
// entry of both was looked at (`unread` tells the files that could not be
// read), no file has a second path, and the subdirectories, empty ones too,
// and symbolic links (by their text) have the same names. Only the topmost
// of nested copies; none that holds no file. With reference trees (records
// marked), a group is kept only with a reference directory, which comes
// first, and no other reference directory is a copy; with `acrossTrees`,
// only groups whose members two start directories' walks found. In the
// sense of DirectorySense::Contents the names and subdirectories are not
// compared, only what files and links the trees hold, and no member of a
// group lies in another.
DirectoryGroups FindDirectoryGroups(const std::vector<WalkedDirectory>& directories,
                                    const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                    const std::unordered_set<std::string>& unread, const StartTrees& trees,
                                    std::size_t referenceTrees, bool acrossTrees,
                                    DirectorySense sense = DirectorySense::Tree);

// The file groups FindDirectoryGroups was given, without the members that
// lie inside a copy directory; a group needs two members left.
std::vector<DuplicateGroup> LeaveOutCopyDirectories(std::vector<DuplicateGroup> groups, const DirectoryGroups& found);

// The figures of a set of groups (the same with a pool or without).
void CountGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchFigures& figures,
                 WorkerPool* pool = nullptr);

}  // namespace dupfinder
