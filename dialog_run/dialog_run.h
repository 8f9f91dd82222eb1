// The search as the dialog runs it: its inputs by control ID, its host, its
// message boxes and the process-wide tables its run uses. Beneath it is the
// engine's typed search (engine/search.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dialog_run/dialog_texts.h"
#include "engine/search.h"
#include "engine/tables.h"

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
// What the user asked for in the last search, as the run read it.
struct SearchParameters {
    std::string StartPath;
    std::string Filter;
    std::string ResultFile;
    std::int32_t IncludeSubdirectories = 0;
};

// One complete search: reads the inputs through the host into `parameters`,
// runs the search on the process-wide tables and shows the outcome through
// the host.
void RunDialogSearch(SearchHost& host, SearchParameters& parameters);

// Duration of a run in minutes from two TimeOfDay readings, to the
// millisecond. An end far before the start passed midnight; an end a little
// before it is a clock that stepped back, and counts as no time.
double ElapsedMinutesBetween(double startTime, double endTime);

// ---------------------------------------------------------------- the run's tables
extern FileTable CollectedFiles;
extern MatchKeyTable MatchKeys;

// The process-wide tables as the stages take them.
SearchTables ProcessTables();

// ---------------------------------------------------------------- the summary
// Decimal digits of a number as the summary shows them: a sign place (a
// space or "-"), at most `significantDigits` digits, exponent form beyond.
std::string NumberText(double value, int significantDigits);
// The summary box's text; its lines are separated by CR.
std::string SummaryText(std::uint32_t fileCount, std::uint32_t duplicateCount, double elapsedMinutes,
                        std::uint64_t duplicateBytes);

}  // namespace dupfinder
