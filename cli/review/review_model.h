// The review's groups and marks, without a screen: what is marked, which file
// each group keeps, and the rules of marking, so that they hold whatever
// draws them. A marked file is a copy to act on; the kept file of a group is
// its first unmarked file, and no group is ever left without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/actions.h"
#include "platform/file_actions.h"

namespace dupfinder::cli::review {

struct ReviewFile {
    std::string Path;
    bool Marked = false;
    // The file's state, read when first needed (drawn, or weighed by a keep
    // rule); none when the path names nothing.
    bool StateRead = false;
    std::optional<platform::EntryState> State;
};

struct ReviewGroup {
    std::uint64_t Size = 0;
    std::size_t ResultsIndex = 0;   // its place in the results, the order of a saved report
    std::vector<ReviewFile> Files;  // in the results' order
    std::size_t MarkedCount = 0;

    std::uint64_t Reclaimable() const { return Files.empty() ? 0 : Size * (Files.size() - 1); }
};

struct Review {
    std::vector<ReviewGroup> Groups;            // the most reclaimable first
    std::vector<std::string> StartDirectories;  // of the search, for the rule "first"; empty for a report
    std::uint64_t FilesChecked = 0;             // the search's figures, kept in a saved report
    std::uint64_t EntriesSkipped = 0;
    std::uint64_t MarkedFiles = 0;
    std::uint64_t MarkedBytes = 0;
    std::uint64_t Files = 0;        // in every group
    std::uint64_t Reclaimable = 0;  // keeping one file of each group
};

// The groups as found (in the results' order), the most reclaimable first,
// ties in the results' order; groups of fewer than two files are left out.
Review MakeReview(const std::vector<FoundGroup>& groups, std::vector<std::string> startDirectories);

// The file the group keeps: its first unmarked file.
std::optional<std::size_t> KeptFileOf(const ReviewGroup& group);

// Reads the state of a file that has none yet.
void ReadState(ReviewFile& file);

enum class MarkOutcome { Marked, Unmarked, LastFileStays };

// Space: marks an unmarked file, unmarks a marked one; the last unmarked file
// of a group stays so.
MarkOutcome ToggleMark(Review& review, std::size_t group, std::size_t file);

// What a mark over many groups did.
struct WideMarks {
    std::uint64_t Changed = 0;            // files marked, or unmarked
    std::uint64_t GroupsKeptLast = 0;     // groups whose last unmarked file stayed so
    std::uint64_t GroupsWithoutKept = 0;  // a keep rule found no file it could keep: left as they were
};

// The directory part of a path, with its last separator; "" for a bare name.
std::string DirectoryOf(std::string_view path);

// True when `path` lies below `directory` (a directory part, as DirectoryOf
// gives it; "" stands for the current directory).
bool LiesBelow(std::string_view path, std::string_view directory);

// Marks every file below `directory` in every group, but never a group's
// last unmarked file: where all would be marked, the first of them stays.
WideMarks MarkBelow(Review& review, std::string_view directory);
// Unmarks every marked file below `directory`.
WideMarks UnmarkBelow(Review& review, std::string_view directory);

// Marks every file but the one the rule keeps, in every group (the marks
// before are replaced); a group where the rule can keep no file (all gone
// or changed) keeps its marks.
WideMarks ApplyKeepRule(Review& review, KeepRule rule);

// Unmarks everything.
void ClearMarks(Review& review);

// The groups to act on, in the results' order: each group with a marked
// file, its kept file first and then its marked files, for the rule "first"
// of a report (no start directories).
std::vector<FoundGroup> MarkedGroups(const Review& review);

// The marks as a report in the layout of --format json, which --from reads:
// MarkedGroups, and the figures of those groups.
std::string MarkedReportText(const Review& review);

// Once the actions have run: the files acted on leave their groups, groups
// of fewer than two files go, and every mark is cleared.
void TakeOutActedOn(Review& review, const std::vector<std::string>& actedOn);

// True when the path holds `text`, letters compared without case.
bool PathHolds(std::string_view path, std::string_view text);

}  // namespace dupfinder::cli::review
