// The search as the dialog runs it: its inputs by control ID, its host, its
// message boxes and the process-wide tables its run uses. Beneath it is the
// typed pipeline (pipeline.h), which front ends may also drive directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/pipeline.h"
#include "engine/texts.h"

namespace dupfinder {

// ---------------------------------------------------------------- controls
// The dialog's control IDs: the run reads its inputs by these IDs whatever
// the host is.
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

// ---------------------------------------------------------------- host
// What the run needs of the dialog and of the system. The Windows dialog and
// the tests each supply one.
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

// One complete search: reads the inputs through the host, runs the pipeline
// on the process-wide tables and shows the outcome through the host.
void SearchRun(SearchHost& host);

// The Windows start-path rules, applied to the trimmed text.
std::string NormaliseStartPath(std::string_view path, std::string_view currentDirectory);

// Duration of a run in minutes from two TimeOfDay readings, to the
// millisecond. An end far before the start passed midnight; an end a little
// before it is a clock that stepped back, and counts as no time.
double ElapsedMinutesBetween(double startTime, double endTime);

// ---------------------------------------------------------------- the run's tables
extern FileTable CollectedFiles;
extern MatchKeyTable MatchKeys;

// The process-wide tables as the stages take them.
SearchTables ProcessTables();

// The stages over the process-wide tables, as the dialog's run uses them.
// Collection with the filter and CurrentParameters.IncludeSubdirectories.
void CollectFiles(const std::string& directory, const std::string& filter, FileTable& table);
void ResizeTables(FileTable& table, std::uint32_t n);
// Builds the keys, sorts, checksums the candidates and sorts again, so that
// equal FinalKeys stand together; entries 0 .. n-1, n >= 2. Shows the stages'
// texts and moves the bar through the host.
void MatchDuplicates(SearchHost& host, std::uint32_t n);
void SortKeys(std::uint32_t n);

struct ResultTotals {
    std::uint32_t DuplicateCount = 0;
    std::uint64_t DuplicateBytes = 0;
    bool Written = false;  // the file was created and every byte reached it
};

// Writes the groups of records 0 .. n-1 (sorted by MatchDuplicates) to the
// results file, one line each, an empty line after each group.
ResultTotals WriteResults(const std::string& resultFile, std::uint32_t n);

}  // namespace dupfinder
