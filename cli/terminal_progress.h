// What the command line shows while a search runs: the stages' status texts,
// the running count of files found, the passes that read whole files as a
// bar with the rate and the time left, and the entries that could not be
// searched. All of it goes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/search.h"

namespace dupfinder::cli {

enum class Verbosity {
    Quiet,        // nothing but warnings
    StatusLines,  // the status texts, one line each
    ProgressBar,  // the status texts, a counter and a bar redrawn in place (a terminal)
};

// One line of the bar, without line break, at most `width` characters: how
// far the stage is (by bytes), the files and bytes read, and once
// `elapsedSeconds` of it make a rate worth showing, the bytes read a second
// and the time left at that rate. Where the whole line does not fit, the
// least useful parts go first: the rate, the files, the bar, the bytes, the
// time left; the percentage stays.
std::string ProgressLine(const ReadProgress& progress, double elapsedSeconds, std::size_t width = 200);

// The walk's count of files found, at most `width` characters.
std::string FilesFoundLine(std::uint64_t count, std::size_t width = 200);

// "42 s left", "3 min 05 s left", "2 h 10 min left" (whole seconds, rounded up).
std::string TimeLeftText(double seconds);

// A path as a warning names it: bytes below 0x20, DEL and the backslash
// written as C escapes, so that no name can break or forge a line.
std::string EscapedPath(std::string_view path);

// The entries of a run that could not be searched, by reason.
struct SkippedEntries {
    std::uint64_t UnreadableDirectories = 0;
    std::uint64_t UnreadableFiles = 0;
    std::uint64_t AccessDenied = 0;
    std::uint64_t Vanished = 0;
    std::uint64_t Changed = 0;
    std::uint64_t NamesWithLineBreaks = 0;

    std::uint64_t& CountOf(SkipReason reason);
    std::uint64_t CountOf(SkipReason reason) const;
    std::uint64_t Total() const;
};

// One line with the totals, or empty when nothing was skipped.
std::string SkippedTotalsLine(const SkippedEntries& skipped);

class TerminalProgress final : public SearchObserver {
public:
    // With `deferWarnings`, warnings are kept until ShowDeferred.
    explicit TerminalProgress(Verbosity verbosity, bool deferWarnings = false)
        : verbosity_(verbosity), deferWarnings_(deferWarnings) {}
    ~TerminalProgress() override { Finish(); }

    void StageEntered(SearchStage stage) override;
    void FilesFound(std::uint32_t count) override;
    void CollectionFinished(std::uint32_t count) override;
    void ReadsAdvanced(const ReadProgress& progress) override;
    void EntrySkipped(std::string_view path, SkipReason reason) override;

    // Ends a line drawn in place, before other output.
    void EndLine();
    // Ends the line and stops watching the terminal's size: nothing more is drawn.
    void Finish();
    // Writes the warnings kept back.
    void ShowDeferred();
    const SkippedEntries& Skipped() const { return skipped_; }

private:
    bool DueForRedraw();
    // The widest line that stays off the terminal's last column.
    std::size_t Width();
    void Draw(const std::string& line);
    double SecondsSinceStageBegan() const;

    Verbosity verbosity_;
    bool deferWarnings_;
    std::string deferred_;
    bool lineShown_ = false;
    std::size_t drawnLength_ = 0;   // of the line shown
    unsigned drawnColumns_ = 0;     // the terminal's columns when it was drawn
    unsigned columns_ = 0;          // as last asked; 0: unknown
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::chrono::steady_clock::time_point stageBegan_{};
    SkippedEntries skipped_;
    std::uint64_t warningsShown_ = 0;
};

}  // namespace dupfinder::cli
