/*
 * Shows a running search on standard error: a line for each stage, one line redrawn in place for
 * counts and reads, and warnings for entries left out. The free functions only build text, cut to
 * a width where one is given; TerminalProgress keeps what is on the screen: whether a line is
 * shown, its length and the columns it was drawn for. StageEntered and EntrySkipped end that line
 * before they write their own, so that nothing is written over it. Finish ends the last line and
 * stops the watch on the terminal's size.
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
// One cell stands for 5 percent and fills only when all of it is done: 49 percent fills 9 cells.
constexpr std::size_t BarCells = 20;
// Warnings for single entries stop after a screenful; the totals line counts them all.
constexpr std::uint64_t MostWarnings = 20;

// The reasons in the order the totals line names them.
constexpr SkipReason EveryReason[] = {SkipReason::DirectoryUnreadable, SkipReason::FileUnreadable,
                                      SkipReason::AccessDenied,        SkipReason::Vanished,
                                      SkipReason::ChangedDuringSearch, SkipReason::NameBreaksTextLayout};

// Each text reads on after the path that EntrySkipped puts before it.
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

// A new SkipReason needs a case here, in ReasonText and in CountOf, and a place in EveryReason;
// without the last it would be counted but missing from Total and from the totals line.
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

// Without a known width, that of the classic terminal.
constexpr std::size_t DefaultColumns = 80;

// The rate is shown once this much of the pass has gone by, when it means something.
constexpr double SecondsBeforeRate = 1.0;

void WriteText(std::string_view text) { platform::WriteStandardText(platform::StandardStream::Error, text); }

// The last `width` characters: the end of a progress line says the most.
std::string TrimmedFromTheLeft(const std::string& line, std::size_t width) {
    return line.size() <= width ? line : line.substr(line.size() - width);
}

}  // namespace

std::string EscapedPath(std::string_view path) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Doubled, so that a name holding a backslash and an "n" differs from one holding a line
        // feed. With drive paths the backslash separates directories and stays single.
        if (c == '\\' && !platform::UsesDrivePaths) {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // The high four bits give the first digit and the low four the second: byte 27 becomes
            // \x1b. Bytes from 0x80 up do not come here, so UTF-8 names stay readable.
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
    // Rounded up, so 0 shows only when nothing is left: 0.2 gives "1 s left" and 59.4 gives "1 min
    // 00 s left". Clamping comes before the cast, which is undefined for a value out of range.
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::clamp(seconds, 0.0, MostSeconds)));
    if (whole < 60) return std::to_string(whole) + " s left";
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u min %02u s left", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        // From an hour on the seconds are dropped: 3725 gives "1 h 02 min left".
        std::snprintf(text, sizeof text, "%llu h %02u min left", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole % 3600 / 60));
    }
    return text;
}

std::string ProgressLine(const ReadProgress& progress, double elapsedSeconds, std::size_t width) {
    // With no bytes to read the files measure the progress instead. The total is then at least 1,
    // so the division below never meets a zero.
    const bool byBytes = progress.BytesToRead > 0;
    const std::uint64_t done = byBytes ? progress.BytesRead : progress.FilesRead;
    const std::uint64_t total = byBytes ? progress.BytesToRead : std::max<std::uint64_t>(progress.FilesToRead, 1);
    // Keeps the bar at 100 percent should more be read than was announced.
    const std::uint64_t part = std::min(done, total);
    // In floating point: bytes times a hundred may not fit in 64 bits.
    const double fraction = static_cast<double>(part) / static_cast<double>(total);
    const auto filled = std::min<std::size_t>(BarCells, static_cast<std::size_t>(fraction * BarCells));
    std::string bar = "[";
    bar.append(filled, '#');
    bar.append(BarCells - filled, '.');
    bar += "]";
    std::string percent = std::to_string(std::min<std::uint64_t>(100, static_cast<std::uint64_t>(fraction * 100)));
    // Padded to three digits, so the parts behind it keep their columns while the number grows
    // from 7 to 100.
    percent = std::string(3 - percent.size(), ' ') + percent + "%";
    const std::string files =
        GroupedThousands(progress.FilesRead) + "/" + GroupedThousands(progress.FilesToRead) + " files";
    const std::string bytes = ByteCountText(progress.BytesRead) + "/" + ByteCountText(progress.BytesToRead) + " read";
    std::string rate;
    std::string left;
    // Both conditions keep the speed finite and above zero, which the division for the time left
    // relies on.
    if (elapsedSeconds >= SecondsBeforeRate && progress.BytesRead > 0) {
        const double perSecond = static_cast<double>(progress.BytesRead) / elapsedSeconds;
        constexpr double MostBytesPerSecond = 1e18;  // within the range of the byte count
        rate = ByteCountText(static_cast<std::uint64_t>(std::min(perSecond, MostBytesPerSecond))) + "/s";
        // Also keeps the unsigned subtraction from wrapping. With 300 of 1,200 bytes read in 10 s
        // the speed is 30 a second, and the 900 left take 30 s.
        if (progress.BytesRead < progress.BytesToRead) {
            left = TimeLeftText(static_cast<double>(progress.BytesToRead - progress.BytesRead) / perSecond);
        }
    }
    // The parts in the order shown; the least useful go first.
    enum Part { Bar, Percent, Files, Bytes, Rate, Left, PartCount };
    // Indexed by Part, so this order has to match the enumerators.
    const std::string* texts[PartCount] = {&bar, &percent, &files, &bytes, &rate, &left};
    // Empty parts start hidden; shown, they would still add their separators.
    bool shown[PartCount] = {true, true, true, true, !rate.empty(), !left.empty()};
    const auto joined = [&] {
        std::string line;
        for (int k = 0; k < PartCount; ++k) {
            if (!shown[k]) continue;
            // One space ties the percentage to its bar, two set the other parts apart.
            if (!line.empty()) line += k == Percent ? " " : "  ";
            // Alone at the start, the percentage needs no padding.
            line += line.empty() && k == Percent ? texts[k]->substr(texts[k]->find_first_not_of(' ')) : *texts[k];
        }
        return line;
    };
    std::string line = joined();
    // The percentage is not in the list, so there is something left to show at any width. Parts go
    // one by one until the line fits: "[##########..........]  50%  1/2 files  5.0 MiB/10.0 MiB
    // read" has 61 characters, and at width 55 it loses only the files, which leaves 50.
    for (const Part dropped : {Rate, Files, Bar, Bytes, Left}) {
        if (line.size() <= width) break;
        shown[dropped] = false;
        line = joined();
    }
    // Trimmed to the "%" at the end, a percentage needs four columns.
    if (line.size() > width) line = TrimmedFromTheLeft(line, width);
    return line;
}

std::string FilesFoundLine(std::uint64_t count, std::size_t width) {
    const std::string countText = CountText(count, "file", "files");
    std::string line = std::string(text::FilesFound) + " " + countText;
    // The label goes first, since the count is what changes.
    if (line.size() > width) line = countText;
    if (line.size() > width) line = TrimmedFromTheLeft(line, width);
    return line;
}

// Gives a reference, so that EntrySkipped can count through it. A value outside the cases counts
// as an unreadable file and is not lost.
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
    // Shares the switch above. The cast does no harm to a const object, since the counter is only
    // read and returned by value.
    return const_cast<SkippedEntries&>(*this).CountOf(reason);
}

std::uint64_t SkippedEntries::Total() const {
    std::uint64_t total = 0;
    for (const SkipReason reason : EveryReason) total += CountOf(reason);
    return total;
}

std::string SkippedTotalsLine(const SkippedEntries& skipped) {
    if (skipped.Total() == 0) return {};
    const std::uint64_t total = skipped.Total();
    std::string line = "dupfind: " + CountText(total, "entry", "entries") + (total == 1 ? " was" : " were") +
                       " left out (";
    bool first = true;
    for (const SkipReason reason : EveryReason) {
        // Reasons without entries are passed over: one unreadable file and two vanished ones give
        // "3 entries were left out (1 unreadable file, 2 files that vanished)."
        if (skipped.CountOf(reason) == 0) continue;
        if (!first) line += ", ";
        first = false;
        const Noun noun = ReasonTotalNoun(reason);
        line += CountText(skipped.CountOf(reason), noun.Singular, noun.Plural);
    }
    return line + ").";
}

void TerminalProgress::StageEntered(SearchStage stage) {
    EndLine();
    // The rate and the time left are measured from here, so earlier stages do not slow them down.
    stageBegan_ = std::chrono::steady_clock::now();
    if (verbosity_ == Verbosity::Quiet) return;
    WriteText(std::string(StageText(stage)) + "\n");
}

void TerminalProgress::FilesFound(std::uint32_t count) {
    // DueForRedraw restarts the interval when it says yes, so it is asked last, once it is clear
    // that a bar is wanted.
    if (verbosity_ != Verbosity::ProgressBar || !DueForRedraw()) return;
    Draw(FilesFoundLine(count, Width()));
}

void TerminalProgress::CollectionFinished(std::uint32_t count) {
    // The final count, whenever the last one was drawn.
    if (verbosity_ != Verbosity::ProgressBar) return;
    Draw(FilesFoundLine(count, Width()));
}

void TerminalProgress::ReadsAdvanced(const ReadProgress& progress) {
    // A stage with nothing to read has no bar.
    if (verbosity_ != Verbosity::ProgressBar || progress.FilesToRead == 0) return;
    // The end of a stage is drawn even within the interval; otherwise the bar could stay short of
    // its last figures.
    const bool ended = progress.FilesRead == progress.FilesToRead && progress.BytesRead == progress.BytesToRead;
    if (!ended && lineShown_ && !DueForRedraw()) return;
    if (!lineShown_) DueForRedraw();  // the first drawing starts the interval
    Draw(ProgressLine(progress, SecondsSinceStageBegan(), Width()));
}

double TerminalProgress::SecondsSinceStageBegan() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - stageBegan_).count();
}

void TerminalProgress::EntrySkipped(std::string_view path, SkipReason reason) {
    // Counted before the limit is tested, so the totals include entries whose warning is not
    // shown. Deferred warnings use up the limit as well.
    ++skipped_.CountOf(reason);
    if (warningsShown_ >= MostWarnings) return;
    ++warningsShown_;
    const std::string line = "dupfind: warning: " + EscapedPath(path) + " " + std::string(ReasonText(reason)) + "\n";
    // A deferred warning writes nothing yet, so the line in place can stay open.
    if (deferWarnings_) {
        deferred_ += line;
        return;
    }
    EndLine();
    WriteText(line);
}

void TerminalProgress::ShowDeferred() {
    if (deferred_.empty()) return;
    WriteText(deferred_);
    // Emptied once written, so a second call repeats nothing.
    deferred_.clear();
}

bool TerminalProgress::DueForRedraw() {
    const auto now = std::chrono::steady_clock::now();
    // A refusal leaves lastDrawn_ alone; otherwise frequent reports would push the next drawing
    // off for good. With no line shown, the answer is yes at once.
    if (lineShown_ && now - lastDrawn_ < RedrawInterval) return false;
    lastDrawn_ = now;
    return true;
}

std::size_t TerminalProgress::Width() {
    // The size is asked for again only after a possible change, which keeps frequent redraws
    // cheap. At 80 columns the result is 79.
    if (platform::TerminalSizeMayHaveChanged()) columns_ = platform::TerminalColumns();
    const std::size_t columns = columns_ > 0 ? columns_ : DefaultColumns;
    // The last column is left free: a character there makes some terminals
    // wrap at once, and the carriage return would then go to the next line.
    return columns > 1 ? columns - 1 : 1;
}

void TerminalProgress::Draw(const std::string& line) {
    // Has to come before the next line: Width may refresh columns_, which is read there.
    const std::size_t width = Width();
    const unsigned columns = columns_ > 0 ? columns_ : static_cast<unsigned>(DefaultColumns);
    std::string text;
    if (!platform::UsesDrivePaths && lineShown_ && columns < drawnColumns_ && drawnLength_ > columns) {
        // The terminal narrowed: the line shown now takes several rows
        // (terminals rewrap it), the cursor on the last. Up to its first,
        // and everything below goes.
        const std::size_t rowsAbove = (drawnLength_ - 1) / columns;
        text = "\r\x1b[" + std::to_string(rowsAbove) + "A\x1b[J";
    } else {
        text = "\r";
    }
    text += line.substr(0, width);
    // The carriage return is in `text` but takes no column, hence the minus one: 12 characters
    // after a line of 20 get 8 spaces.
    if (platform::UsesDrivePaths) {
        // A console without escape sequences: spaces cover what was longer.
        if (drawnLength_ > text.size() - 1) text.append(std::min(drawnLength_, width) - (text.size() - 1), ' ');
    } else {
        text += "\x1b[K";  // the rest of the row, cleared
    }
    WriteText(text);
    lineShown_ = true;
    // The length as cut, since that is what stands on the screen for the next drawing to clear.
    drawnLength_ = std::min(line.size(), width);
    drawnColumns_ = columns;
}

void TerminalProgress::Finish() {
    EndLine();
    platform::StopWatchingTerminalSize();
}

void TerminalProgress::EndLine() {
    // Without a line there is nothing to end, so calling this twice adds no empty line.
    if (!lineShown_) return;
    WriteText("\n");
    lineShown_ = false;
    // The next line starts on a fresh row, where nothing older has to be covered.
    drawnLength_ = 0;
}

}  // namespace dupfinder::cli
