/*
 * Shows a running search on standard error and counts the entries it had to leave out. Each stage
 * closes the line drawn in place, restarts the clock for the rate and prints its own text. Between
 * stages, the count of files found or the bar is redrawn over itself, at limited intervals. A
 * warning ends that line first, and the next draw starts a new one below it. The counts by reason
 * outlive the warnings and feed the totals line at the end.
 */
#include "cli/terminal_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/messages.h"
#include "cli/summary.h"
#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

// The bar redraws at most this often; the search may report far more.
constexpr std::chrono::milliseconds RedrawInterval{100};
constexpr std::size_t BarCells = 20;
// Warnings for single entries stop after a screenful; the totals line counts them all.
constexpr std::uint64_t MostWarnings = 20;

// The reasons in the order the totals line names them.
constexpr SkipReason EveryReason[] = {SkipReason::DirectoryUnreadable, SkipReason::FileUnreadable,
                                      SkipReason::AccessDenied,        SkipReason::Vanished,
                                      SkipReason::ChangedDuringSearch, SkipReason::NameBreaksTextLayout};

std::string_view ReasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return "cannot be listed";
        case SkipReason::FileUnreadable: return "cannot be read";
        case SkipReason::AccessDenied:
            return "cannot be read: permission denied (its directory can be listed but not entered)";
        case SkipReason::Vanished: return "vanished during the search";
        case SkipReason::ChangedDuringSearch: return "changed during the search";
        case SkipReason::NameBreaksTextLayout: return "has a line break in its name; left out of the results";
    }
    return {};
}

struct Noun {
    std::string_view Singular;
    std::string_view Plural;
};

// These nouns follow a count, unlike the texts of ReasonText, which follow a path. A new reason
// needs an entry in both.
Noun ReasonTotalNoun(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return {"unreadable directory", "unreadable directories"};
        case SkipReason::FileUnreadable: return {"unreadable file", "unreadable files"};
        case SkipReason::AccessDenied:
            return {"file in a directory that cannot be entered", "files in directories that cannot be entered"};
        case SkipReason::Vanished: return {"file that vanished", "files that vanished"};
        case SkipReason::ChangedDuringSearch: return {"file that changed", "files that changed"};
        case SkipReason::NameBreaksTextLayout: return {"name with a line break", "names with line breaks"};
    }
    return {};
}

// The result may be empty for a value outside the enumeration; StageEntered then prints a blank
// line.
std::string_view StageText(SearchStage stage) {
    switch (stage) {
        case SearchStage::Collecting: return text::Searching;
        case SearchStage::Eliminating: return text::Eliminating;
        case SearchStage::Checksumming: return text::Checksumming;
        case SearchStage::FinalSorting: return text::FinalSorting;
        case SearchStage::GroupingBySize: return text::GroupingBySize;
        case SearchStage::FirstBlocks: return text::FirstBlocks;
        case SearchStage::LastBlocks: return text::LastBlocks;
        case SearchStage::WholeContents: return text::WholeContents;
        case SearchStage::Verifying: return text::Verifying;
        case SearchStage::Writing: return text::WritingResults;
    }
    return {};
}

// The stages that read files and draw the bar as they go.
bool DrawsBar(SearchStage stage) { return stage == SearchStage::Checksumming || stage == SearchStage::WholeContents; }

// The rate is shown once this much of the pass has gone by, when it means something.
constexpr double SecondsBeforeRate = 1.0;

void WriteText(std::string_view text) { platform::WriteStandardText(platform::StandardStream::Error, text); }

}  // namespace

std::string EscapedPath(std::string_view path) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : path) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // bytes. As unsigned values they reach the last branch, and UTF-8 names stay readable.
        const auto byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a name holding the two characters "\n" apart from one
        // holding a real line break. With drive paths the backslash separates directories and
        // stays single.
        if (c == '\\' && !platform::UsesDrivePaths) {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // The high four bits come first: byte 0x1B becomes "\x1b".
            escaped += "\\x";
            escaped += Hex[byte >> 4];
            escaped += Hex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string TimeLeftText(double seconds) {
    // Beyond a few thousand years the figure says nothing more; clamped, it stays in range.
    constexpr double MostSeconds = 1e11;
    // Rounding up comes before the unit is chosen, so 59.2 seconds become 60 and read "1 min 00 s
    // left", never "60 s left". Any time above zero shows at least 1 s.
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::clamp(seconds, 0.0, MostSeconds)));
    if (whole < 60) return std::to_string(whole) + " s left";
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u min %02u s left", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        // Seconds beyond the full minute are dropped here: 7,850 s give 2 hours and 650 s over,
        // shown as "2 h 10 min left".
        std::snprintf(text, sizeof text, "%llu h %02u min left", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole % 3600 / 60));
    }
    return text;
}

std::string ProgressLine(const ChecksumProgress& progress, double elapsedSeconds) {
    // Entries is a count while Entry starts at 0, so the last entry stands for a full bar. With 41
    // entries the maximum is 40, and entry 10 fills 10 * 20 / 40 = 5 cells and shows 25%.
    const std::uint64_t maximum = progress.Entries > 1 ? progress.Entries - 1 : 1;
    const std::uint64_t position = std::min<std::uint64_t>(progress.Entry, maximum);
    const std::size_t filled = static_cast<std::size_t>(position * BarCells / maximum);
    std::string line = "[";
    line.append(filled, '#');
    line.append(BarCells - filled, '.');
    line += "] ";
    const std::string percent = std::to_string(position * 100 / maximum);
    // Pads the percentage to three places, so the figures after it do not shift as it grows.
    line.append(3 - percent.size(), ' ');
    line += percent + "%  ";
    line += GroupedThousands(progress.FilesRead) + "/" + GroupedThousands(progress.FilesToRead) + " files  ";
    line += ByteCountText(progress.BytesRead) + "/" + ByteCountText(progress.BytesToRead) + " read";
    // Bytes read must be above zero because the rate is the divisor for the time left. With 50 of
    // 100 MiB read in 2 s, the rate is 25 MiB/s and the line ends in "2 s left".
    if (elapsedSeconds >= SecondsBeforeRate && progress.BytesRead > 0) {
        const double rate = static_cast<double>(progress.BytesRead) / elapsedSeconds;
        constexpr double MostBytesPerSecond = 1e18;  // within the range of the byte count
        // Converting a double beyond the range of the integer type is undefined, so the rate is
        // capped before the cast.
        line += "  " + ByteCountText(static_cast<std::uint64_t>(std::min(rate, MostBytesPerSecond))) + "/s";
        // Besides hiding the time left once all is read, this keeps the unsigned subtraction from
        // wrapping around.
        if (progress.BytesRead < progress.BytesToRead) {
            line += "  " + TimeLeftText(static_cast<double>(progress.BytesToRead - progress.BytesRead) / rate);
        }
    }
    return line;
}

// Returns a reference so that EntrySkipped can raise the count in place. A value outside the
// enumeration counts as an unreadable file.
std::uint64_t& SkippedEntries::CountOf(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return UnreadableDirectories;
        case SkipReason::FileUnreadable: return UnreadableFiles;
        case SkipReason::Vanished: return Vanished;
        case SkipReason::AccessDenied: return AccessDenied;
        case SkipReason::ChangedDuringSearch: return Changed;
        case SkipReason::NameBreaksTextLayout: return NamesWithLineBreaks;
    }
    return UnreadableFiles;
}

std::uint64_t SkippedEntries::CountOf(SkipReason reason) const {
    // Casting const away lets both overloads share one switch. Nothing is written through the
    // reference; its value is copied out at once.
    return const_cast<SkippedEntries&>(*this).CountOf(reason);
}

std::uint64_t SkippedEntries::Total() const {
    std::uint64_t total = 0;
    // A reason missing from EveryReason would be counted but appear neither in this sum nor in the
    // totals line.
    for (const SkipReason reason : EveryReason) total += CountOf(reason);
    return total;
}

// One unreadable file and two vanished ones give "dupfind: 3 entries were left out (1 unreadable
// file, 2 files that vanished)."
std::string SkippedTotalsLine(const SkippedEntries& skipped) {
    if (skipped.Total() == 0) return {};
    const std::uint64_t total = skipped.Total();
    std::string line = "dupfind: " + CountText(total, "entry", "entries") + (total == 1 ? " was" : " were") +
                       " left out (";
    bool first = true;
    for (const SkipReason reason : EveryReason) {
        if (skipped.CountOf(reason) == 0) continue;
        if (!first) line += ", ";
        first = false;
        const Noun noun = ReasonTotalNoun(reason);
        line += CountText(skipped.CountOf(reason), noun.Singular, noun.Plural);
    }
    return line + ").";
}

void TerminalProgress::StageEntered(SearchStage stage) {
    // The line on screen may be the count of files found instead of a bar, so checksumming_ is
    // tested too. This block must run before checksumming_ and passBegan_ take their new values,
    // since it draws the old pass.
    if (checksumming_ && verbosity_ == Verbosity::ProgressBar && lineShown_) {
        // A new stage begins only once the checksum pass has read everything.
        last_.Entry = last_.Entries > 0 ? last_.Entries - 1 : 0;
        last_.FilesRead = last_.FilesToRead;
        last_.BytesRead = last_.BytesToRead;
        Draw(ProgressLine(last_, SecondsSincePassBegan()));
    }
    EndLine();
    checksumming_ = DrawsBar(stage);
    passBegan_ = std::chrono::steady_clock::now();
    if (verbosity_ == Verbosity::Quiet) return;
    WriteText(std::string(StageText(stage)) + "\n");
}

// The redraw check comes second, so its clock is not touched in modes that draw nothing.
void TerminalProgress::FilesFound(std::uint32_t count) {
    if (verbosity_ != Verbosity::ProgressBar || !DueForRedraw()) return;
    Draw(std::string(text::FilesFound) + " " + CountText(count, "file", "files"));
}

void TerminalProgress::ChecksumsAdvanced(const ChecksumProgress& progress) {
    // Kept even when no draw follows: StageEntered needs the latest totals to complete the bar,
    // and the last report may fall within the redraw interval.
    last_ = progress;
    // With no line on screen the bar is drawn without waiting, both at the start of a pass and
    // after a warning has ended the line.
    if (verbosity_ != Verbosity::ProgressBar || (lineShown_ && !DueForRedraw())) return;
    Draw(ProgressLine(progress, SecondsSincePassBegan()));
}

double TerminalProgress::SecondsSincePassBegan() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - passBegan_).count();
}

void TerminalProgress::EntrySkipped(std::string_view path, SkipReason reason) {
    // Counting comes before the limit on warnings: 25 skipped entries give 20 warnings and a total
    // of 25.
    ++skipped_.CountOf(reason);
    if (warningsShown_ >= MostWarnings) return;
    ++warningsShown_;
    EndLine();
    WriteText("dupfind: warning: " + EscapedPath(path) + " " + std::string(ReasonText(reason)) + "\n");
}

// A true answer also starts the next interval, so ask only when a draw will follow.
bool TerminalProgress::DueForRedraw() {
    const auto now = std::chrono::steady_clock::now();
    if (lineShown_ && now - lastDrawn_ < RedrawInterval) return false;
    lastDrawn_ = now;
    return true;
}

void TerminalProgress::Draw(std::string line) {
    widestLine_ = std::max(widestLine_, line.size());
    line.resize(widestLine_, ' ');  // covers what a longer line left behind
    // The carriage return goes back to the start of the row without leaving it, so the new text
    // overwrites the old.
    WriteText("\r" + line);
    lineShown_ = true;
}

// Does nothing when no line is open, so the destructor and other callers need not check first.
void TerminalProgress::EndLine() {
    if (!lineShown_) return;
    WriteText("\n");
    lineShown_ = false;
    widestLine_ = 0;
}

}  // namespace dupfinder::cli
