// The search as a pipeline of named stages, spoken to in types: a request in,
// progress events on the way, a report out. It knows no dialog and no
// message text; the front ends turn its values into what their users see.
// No exception leaves it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dupfinder {

// ---------------------------------------------------------------- request
enum class ResultsDestinationKind {
    File,            // created or replaced, only when every byte reached it
    StandardOutput,  // streamed as it is made
};

enum class ResultsFormat { Text, Json };

// What makes two files duplicates.
enum class MatchRule {
    Name,     // the same size, the same name without case and the same CRC-32
    Content,  // the same contents, whatever the names
};

struct SearchRequest {
    // Each ends in the platform's separator; searched in this order as one set.
    std::vector<std::string> StartDirectories;
    std::string Filter = "*.*";
    bool IncludeSubdirectories = true;
    // Names (of files and of directories, which are then not entered) left out.
    std::vector<std::string> Excludes;
    std::uint64_t MinimumSize = 0;
    std::uint64_t MaximumSize = std::numeric_limits<std::uint64_t>::max();

    ResultsDestinationKind Destination = ResultsDestinationKind::File;
    std::string ResultFile;  // for ResultsDestinationKind::File, as typed
    ResultsFormat Format = ResultsFormat::Text;
    std::string_view LineEnd = "\r\n";  // of the text layout
    // True: a results file that cannot be made ends the search before any
    // work. False (the dialog): the search runs and reports it at the end.
    bool StopWhenResultsCannotBeWritten = false;

    MatchRule Match = MatchRule::Name;
    bool Verify = false;                 // every group confirmed byte for byte
    bool HardLinksAreDuplicates = false; // under MatchRule::Content
    // Worker threads; 1 runs every stage on the calling thread (the dialog's
    // way, and the reference for every other count). 0: one per core.
    unsigned Threads = 1;
};

// ---------------------------------------------------------------- report
enum class SearchOutcome {
    Completed,          // the results were written, duplicates or not
    MissingDirectory,   // a start directory does not exist
    NothingFound,       // fewer than two files were collected
    OutOfMemory,
    ResultsNotWritten,  // the search ran (or, when asked, stopped first); the reason is in the report
    Aborted,            // a front end's own fault ended the run
};

struct SearchFigures {
    std::uint32_t FilesCollected = 0;
    std::uint32_t DuplicateCount = 0;   // every member of every group
    std::uint64_t DuplicateBytes = 0;   // their sizes added up
    std::uint64_t ReclaimableBytes = 0; // the space of the copies beyond the first of each group
    std::uint32_t GroupCount = 0;
    std::uint64_t EntriesSkipped = 0;   // what could not be searched or read
    double ElapsedSeconds = 0.0;        // the pipeline's own steady clock
};

struct SearchReport {
    SearchOutcome Outcome = SearchOutcome::Aborted;
    SearchFigures Figures;
    std::string ResultsProblem;   // why the results were not written, in the system's words
    std::string MissingDirectory;  // the start directory that does not exist
};

// ---------------------------------------------------------------- progress
enum class SearchStage { Collecting, Eliminating, Checksumming, FinalSorting, Writing };

// Why an entry could not take part in the search.
enum class SkipReason {
    DirectoryUnreadable,  // could not be listed, or its listing broke off
    FileUnreadable,       // could not be opened or read whole
    Vanished,             // listed, then gone before its size was read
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

// What a front end hears while a search runs; every event is optional.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void StageEntered(SearchStage) {}
    // The running count of files collected so far.
    virtual void FilesFound(std::uint32_t) {}
    // Collection has ended with this many files.
    virtual void CollectionFinished(std::uint32_t) {}
    // At every ProgressStepFor(Entries)-th entry of the checksum pass.
    virtual void ChecksumsAdvanced(const ChecksumProgress&) {}
    virtual void EntrySkipped(std::string_view, SkipReason) {}
};

// ---------------------------------------------------------------- tables
struct FileRecord {
    const char* PathBytes = nullptr;  // held by the FileTable's path store
    std::uint32_t PathLength = 0;
    std::uint32_t Checksum = 0;
    std::uint64_t Size = 0;           // the whole size, 64-bit
    std::uint8_t Candidate = 0;
    std::uint8_t Unreadable = 0;      // set when the checksum could not read the file as it was listed

    std::string_view Path() const { return {PathBytes, PathLength}; }
};

// The records whose contents matching reads: candidates of non-zero size.
inline bool IsReadForChecksum(const FileRecord& record) { return record.Candidate == 1 && record.Size > 0; }

// Stable storage for path bytes: text once stored never moves, so records
// can be exchanged without copying it.
class PathStore {
public:
    std::string_view Store(std::string_view directory, std::string_view name);
    void Clear();
    std::size_t BytesHeld() const { return bytesHeld_; }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;       // bytes used in the last block
    std::size_t capacity_ = 0;   // size of the last block
    std::size_t bytesHeld_ = 0;
};

// A key text kept in a MatchKeyTable's byte store.
struct MatchKey {
    std::uint64_t Offset = 0;
    std::uint32_t Length = 0;
    std::uint32_t SizeNameLength = 0;  // length of the record's SizeNameKey
};

struct MatchKeyTable {
    std::vector<MatchKey> Entries;  // parallel to the FileTable's records
    std::vector<char> Bytes;

    std::string_view operator[](std::size_t index) const {
        const MatchKey& key = Entries[index];
        return {Bytes.data() + key.Offset, key.Length};
    }
};

struct FileTable {
    // Element count follows the growth rule (n + 1001 at every n that is a
    // multiple of 1000); records 0 .. Count-1 are the current search's.
    std::vector<FileRecord> Records;
    std::uint32_t Count = 0;
    PathStore Paths;
};

// The two tables a search works on, kept parallel.
struct SearchTables {
    FileTable& Files;
    MatchKeyTable& Keys;
};

// ---------------------------------------------------------------- stages
// What collection takes from the request.
struct CollectionRules {
    std::string Filter = "*.*";
    bool IncludeSubdirectories = true;
    std::vector<std::string> Excludes;
    std::uint64_t MinimumSize = 0;
    std::uint64_t MaximumSize = std::numeric_limits<std::uint64_t>::max();
    // Files the search makes itself (the results and their new file): never collected.
    std::vector<platform::FileIdentity> OwnFiles;
    std::vector<std::string> OwnFileNames;  // their names, which alone are looked at closely
};

// Sizes the tables to n + 1001 elements (the growth step taken before
// storing record n when n is a multiple of 1000); n = 0 starts afresh.
void ResizeTables(SearchTables tables, std::uint32_t n);

class WorkerPool;

// Stage: walks `directory` (ending in the separator) depth first, appending
// every file the rules admit. With a pool, directories are listed in
// parallel and the records are the same, in the same order. May throw
// std::bad_alloc.
void CollectFiles(const CollectionRules& rules, const std::string& directory, SearchTables tables,
                  SearchObserver& observer, WorkerPool* pool = nullptr);

// Stage: the SizeNameKey of records 0 .. n-1; clears their match fields.
void BuildSizeNameKeys(SearchTables tables, std::uint32_t n);

// Stage: the quicksort of keys 0 .. n-1; every exchange of two keys exchanges
// the records at the same indices. The order of equal keys is part of the results.
void SortKeys(SearchTables tables, std::uint32_t n);

// Stage: records whose SizeNameKey equals a neighbour's become candidates.
void MarkCandidates(SearchTables tables, std::uint32_t n);

// Stage: the checksum of every candidate of non-zero size. With a pool,
// several files are read at once; each result lands on its own record and
// the events come in index order, as without one.
void ChecksumCandidates(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool = nullptr);

// Stage: every key becomes its FinalKey.
void BuildFinalKeys(SearchTables tables, std::uint32_t n);

// Stage: the final sort, names ending in the key's filler kept apart.
void SortFinalKeys(SearchTables tables, std::uint32_t n);

// The stages of the name rule in their order, each announced to the
// observer: keys, sort, candidates, checksums, final keys, final sort.
void MatchByName(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool = nullptr);

// A group of duplicates: the indices of its members, in results order.
struct DuplicateGroup {
    std::vector<std::uint32_t> Members;
    std::uint64_t Size = 0;
    bool EndsTable = false;  // its run of equal keys ends with the table's last record
};

// Stage: the groups of duplicates among the sorted records 0 .. n-1. Members
// that could not be read are left out; a group needs two members left.
std::vector<DuplicateGroup> FindGroups(SearchTables tables, std::uint32_t n);

// Stage, for the other rule: the groups of files with equal contents among
// records 0 .. n-1 in walk order, whatever their names: by size, then the
// first and last blocks, then a 128-bit hash of the rest. Largest files
// first, ties and members in walk order. Links to one file count as one
// unless `hardLinksAreDuplicates`.
std::vector<DuplicateGroup> FindContentGroups(const FileTable& files, std::uint32_t n, bool hardLinksAreDuplicates,
                                              WorkerPool* pool, SearchObserver& observer);

// Stage: every group compared byte for byte and split into its true groups.
std::vector<DuplicateGroup> VerifyGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                         WorkerPool* pool);

// Stage, for the text layout: members whose path would break its lines are
// left out (each reported); a group needs two members left.
std::vector<DuplicateGroup> KeepWhatTheTextLayoutCanShow(const std::vector<DuplicateGroup>& groups,
                                                         const FileTable& files, SearchObserver& observer);

// The figures of a set of groups.
void CountGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchFigures& figures);

// Where the bytes of the results go.
class ResultsSink {
public:
    virtual ~ResultsSink() = default;
    // False when any byte could not be written; later writes are still tried.
    virtual bool Write(std::string_view bytes) = 0;
};

// A way of writing groups.
class ResultsLayout {
public:
    virtual ~ResultsLayout() = default;
    virtual void Begin(ResultsSink&) {}
    virtual void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) = 0;
    virtual void End(ResultsSink&, const SearchFigures&) {}
};

// The results-file layout: a line per member (size right-aligned in 10
// columns, two spaces, the path), an empty line after each group but one
// that ends the table.
std::unique_ptr<ResultsLayout> MakeTextLayout(std::string_view lineEnd);
// One JSON document: the groups and the figures.
std::unique_ptr<ResultsLayout> MakeJsonLayout();

// Stage: the groups through a layout into a sink.
void WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, const SearchFigures& figures,
                 ResultsLayout& layout, ResultsSink& sink);

// ---------------------------------------------------------------- pipeline
// The whole search on the given tables.
SearchReport RunSearch(const SearchRequest& request, SearchTables tables, SearchObserver& observer);
// The same on tables of its own.
SearchReport RunSearch(const SearchRequest& request, SearchObserver& observer);

// max(1, count div 100): every ProgressStep-th entry moves the bar.
std::uint32_t ProgressStepFor(std::uint32_t count);

// ---------------------------------------------------------------- checksum
using CrcTableEntries = std::array<std::uint32_t, 256>;
extern CrcTableEntries CrcTable;

void BuildCrcTable();

// Continues a CRC-32 over more bytes. `crc` is the register (start with
// 0xFFFFFFFF, finish by inverting); the same value as the byte update.
std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length);

struct ChecksumResult {
    std::uint32_t Checksum = 0;
    std::uint64_t Length = 0;      // the size taken right after opening
    bool ReadWholeFile = false;    // opened, and every one of Length bytes read
};

// FileChecksum reads this many bytes at a time.
inline constexpr std::size_t ChecksumReadBlockSize = 128 * 1024;

ChecksumResult FileChecksum(const std::string& path);
// The same through a buffer of the caller's (ChecksumReadBlockSize bytes), so
// that several threads can checksum at once.
ChecksumResult FileChecksum(const std::string& path, unsigned char* buffer);

// ---------------------------------------------------------------- keys and texts
// Key comparison: unsigned bytes over the shorter length, a prefix first.
inline bool KeyLess(std::string_view left, std::string_view right) { return left < right; }

std::string ZeroPadded(std::uint64_t value, std::size_t width);
// The code-page table: what "the same name without case" means for names of
// the Windows builds.
std::string UpperCaseText(std::string_view text);
// The same for names that are UTF-8: letters by their Unicode upper case,
// bytes of a name that is not valid UTF-8 by ASCII letters only.
std::string UpperCaseUtf8Text(std::string_view text);
std::string_view FileNameOf(std::string_view path, char separator);
std::string SizeNameKey(const FileRecord& record, char separator);
std::string FinalKey(std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum);

std::string SizeColumn(std::uint64_t value);
std::string GroupedThousands(std::uint64_t value);
std::string NumberText(double value, int significantDigits);
std::string SummaryText(std::uint32_t fileCount, std::uint32_t duplicateCount, double elapsedMinutes,
                        std::uint64_t duplicateBytes);

// A start directory as the walk takes it, from the trimmed text: the Windows
// start-path rules on Win32 (the current directory is used only when they
// need it), a final separator elsewhere.
std::string StartDirectoryOf(std::string_view trimmed, std::string_view currentDirectory);

// Leading and trailing spaces (code 32 only) removed.
std::string_view TrimSpaces(std::string_view text);

}  // namespace dupfinder
