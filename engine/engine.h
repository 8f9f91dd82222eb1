// The duplicate-search engine: everything a front end needs to run a search.
//
// A search is one call of SearchRun with a SearchHost. The engine keeps its
// tables in process-wide values that live until the process ends; a search
// overwrites what it uses. No exception leaves the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder {

// ---------------------------------------------------------------- controls
// The dialog's control IDs. The engine addresses the inputs by these IDs
// whatever the host is.
namespace control {
inline constexpr int SearchButton = 1;
inline constexpr int ExitButton = 2;
inline constexpr int SaveAsButton = 101;
inline constexpr int PathLabel = 201;
inline constexpr int StatusLabel = 202;
inline constexpr int FilterLabel = 203;
inline constexpr int NoticeLabel = 204;
inline constexpr int ResultFileLabel = 205;
inline constexpr int PathField = 301;
inline constexpr int FilterField = 302;
inline constexpr int ResultFileField = 303;
inline constexpr int ProgressBar = 401;
inline constexpr int SubdirectoriesCheck = 501;
}  // namespace control

// Message-box styles the run uses (Win32 values).
inline constexpr std::uint32_t PlainMessageStyle = 0;           // MB_OK
inline constexpr std::uint32_t WarningMessageStyle = 0x2030;    // MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL

// ---------------------------------------------------------------- texts
// Every text the engine shows, as the program shows it (spelling included).
namespace text {
inline constexpr std::string_view WarningTitle = "Warning !";
inline constexpr std::string_view InformationTitle = "Information";
inline constexpr std::string_view MissingResultFile =
    "Please provide the name of the result file, you want to write your results to.";
inline constexpr std::string_view MissingDirectory = "Directory does not exist !";
inline constexpr std::string_view NothingFound = "No files / dublicates found!";
inline constexpr std::string_view OutOfMemory =
    "Not enough memory to hold the list of files. The search was stopped.";
inline constexpr std::string_view ResultsNotWritten = "The results could not be written to ";
inline constexpr std::string_view DefaultFilter = "*.*";
inline constexpr std::string_view Searching = "Searching...";
inline constexpr std::string_view Eliminating = "eliminating non-dublicates...";
inline constexpr std::string_view Checksumming = "calculating checksums...";
inline constexpr std::string_view FinalSorting = "final sorting...";
inline constexpr std::string_view WritingResults = "writing results...";
}  // namespace text

// ---------------------------------------------------------------- host
// What the engine needs of the dialog and of the system. The Windows dialog,
// the command-line front end and the tests each supply one.
class SearchHost {
public:
    virtual ~SearchHost() = default;
    virtual std::string ReadFieldText(int controlId) = 0;
    virtual std::int32_t ReadCheckState(int controlId) = 0;
    virtual void SetStatusText(std::string_view text) = 0;
    virtual void SetProgressRange(std::uint32_t maximum) = 0;
    virtual void SetProgressPosition(std::uint32_t position) = 0;
    // An empty title asks for the host's default caption.
    virtual void ShowMessage(std::string_view text, std::string_view title, std::uint32_t style) = 0;
    virtual void FocusField(int controlId) = 0;
    virtual std::string CurrentDirectory() = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    // Local time of day in seconds since midnight, to the millisecond.
    virtual double TimeOfDay() = 0;
};

// ---------------------------------------------------------------- search run
struct SearchParameters {
    std::string StartPath;
    std::string Filter;
    std::string ResultFile;
    std::int32_t IncludeSubdirectories = 0;
};

// The one record of the process, overwritten by every search.
extern SearchParameters CurrentParameters;

// One complete search: reads the inputs through the host, runs every stage
// and shows the outcome through the host.
void SearchRun(SearchHost& host);

// The Windows start-path rules, applied to the trimmed text.
std::string NormaliseStartPath(std::string_view path, std::string_view currentDirectory);

// max(1, count div 100): every ProgressStep-th entry moves the bar.
std::uint32_t ProgressStepFor(std::uint32_t count);

// Duration of a run in minutes from two TimeOfDay readings (passes midnight).
double ElapsedMinutesBetween(double startTime, double endTime);

// Leading and trailing spaces (code 32 only) removed.
std::string_view TrimSpaces(std::string_view text);

// ---------------------------------------------------------------- collection
struct FileRecord {
    const char* PathBytes = nullptr;  // held by the FileTable's path store
    std::uint32_t PathLength = 0;
    std::uint32_t Checksum = 0;
    std::uint64_t Size = 0;           // the whole size, 64-bit
    std::uint8_t Candidate = 0;
    std::uint8_t Unreadable = 0;      // set when the checksum could not read the whole file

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

struct FileTable {
    // Element count follows the growth rule (n + 1001 at every n that is a
    // multiple of 1000); records 0 .. Count-1 are the current search's.
    std::vector<FileRecord> Records;
    std::uint32_t Count = 0;
    PathStore Paths;
};

extern FileTable CollectedFiles;

// Walks `directory` (ending in the platform's separator) and, when
// CurrentParameters.IncludeSubdirectories is non-zero, its sub-directories,
// appending every file that matches `filter`. May throw std::bad_alloc.
void CollectFiles(const std::string& directory, const std::string& filter, FileTable& table);

// Sizes the table's records and MatchKeys to n + 1001 elements (the growth
// step taken before storing record n when n is a multiple of 1000).
void ResizeTables(FileTable& table, std::uint32_t n);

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

// ---------------------------------------------------------------- matching
// A key text kept in MatchKeys' byte store.
struct MatchKey {
    std::uint64_t Offset = 0;
    std::uint32_t Length = 0;
    std::uint32_t SizeNameLength = 0;  // length of the record's SizeNameKey
};

struct MatchKeyTable {
    std::vector<MatchKey> Entries;  // parallel to CollectedFiles.Records
    std::vector<char> Bytes;

    std::string_view operator[](std::size_t index) const {
        const MatchKey& key = Entries[index];
        return {Bytes.data() + key.Offset, key.Length};
    }
};

extern MatchKeyTable MatchKeys;

// Builds the keys, sorts, checksums the candidates and sorts again, so that
// equal FinalKeys stand together; entries 0 .. n-1, n >= 2.
void MatchDuplicates(SearchHost& host, std::uint32_t n);

// The quicksort of the keys 0 .. n-1; every exchange of two keys exchanges
// the records at the same indices. The order of equal keys is part of the
// results file.
void SortKeys(std::uint32_t n);

// Key comparison: unsigned bytes over the shorter length, a prefix first.
inline bool KeyLess(std::string_view left, std::string_view right) { return left < right; }

// Two records belong to one group: equal FinalKeys built from equal
// SizeNameKeys (a name ending in "_" is not the same name without it).
bool SameGroup(std::size_t left, std::size_t right);

std::string ZeroPadded(std::uint64_t value, std::size_t width);
std::string UpperCaseText(std::string_view text);
std::string_view FileNameOf(std::string_view path, char separator);
std::string SizeNameKey(const FileRecord& record, char separator);
std::string FinalKey(std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum);

// ---------------------------------------------------------------- results
struct ResultTotals {
    std::uint32_t DuplicateCount = 0;
    std::uint64_t DuplicateBytes = 0;
    bool Written = false;  // the file was created and every byte reached it
};

// Writes the groups of records 0 .. n-1 (sorted by MatchDuplicates) to the
// results file, one line each, an empty line after each group.
ResultTotals WriteResults(const std::string& resultFile, std::uint32_t n);

std::string SizeColumn(std::uint64_t value);
std::string GroupedThousands(std::uint64_t value);
std::string NumberText(double value, int significantDigits);
std::string SummaryText(std::uint32_t fileCount, std::uint32_t duplicateCount, double elapsedMinutes,
                        std::uint64_t duplicateBytes);

}  // namespace dupfinder
