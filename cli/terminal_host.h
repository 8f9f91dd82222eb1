// The SearchHost of the command line: the four inputs come from the
// arguments, status texts and progress go to standard error, and the
// messages that end a run are kept for the caller to print.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "engine/engine.h"

namespace dupfinder::cli {

enum class Verbosity {
    Quiet,        // nothing but the messages that end the run
    StatusLines,  // the status texts, one line each
    ProgressBar,  // the status texts and a bar redrawn in place (a terminal)
};

enum class RunOutcome {
    NotFinished,        // the run did not show its end (should not happen)
    MissingResultFile,  // the results-file name was empty
    EndedEarly,         // a warning or information ended the run
    Completed,          // the summary was shown
};

// The checksum pass as the bar shows it.
struct ProgressFigures {
    std::uint32_t Position = 0;
    std::uint32_t Maximum = 0;
    std::uint32_t FilesRead = 0;
    std::uint32_t FilesToRead = 0;
    std::uint64_t BytesRead = 0;
    std::uint64_t BytesToRead = 0;
};

// One line of the bar, without line break.
std::string ProgressLine(const ProgressFigures& figures);

// A size for people: bytes below 1 KiB, else KiB, MiB, GiB or TiB with one decimal.
std::string ByteCountText(std::uint64_t bytes);

// Text as the dialog shows it, with its CR line breaks made LF.
std::string WithLineFeeds(std::string_view text);

class TerminalHost final : public SearchHost {
public:
    TerminalHost(TerminalInputs inputs, Verbosity verbosity) : inputs_(std::move(inputs)), verbosity_(verbosity) {}

    std::string ReadFieldText(int controlId) override;
    std::int32_t ReadCheckState(int controlId) override;
    void SetStatusText(std::string_view text) override;
    void SetProgressRange(std::uint32_t maximum) override;
    void SetProgressPosition(std::uint32_t position) override;
    void ShowMessage(std::string_view text, std::string_view title, std::uint32_t style) override;
    void FocusField(int controlId) override;
    std::string CurrentDirectory() override;
    bool DirectoryExists(const std::string& path) override;
    double TimeOfDay() override;

    RunOutcome Outcome() const { return outcome_; }
    // The summary as the engine composed it (CR between its lines).
    const std::string& Summary() const { return summary_; }

private:
    void CountCandidates();
    void AdvanceTo(std::uint32_t position);
    void DrawProgress();
    void EndProgressLine();

    TerminalInputs inputs_;
    Verbosity verbosity_;
    RunOutcome outcome_ = RunOutcome::NotFinished;
    std::string summary_;

    // The checksum pass, followed entry by entry up to the bar's position.
    ProgressFigures figures_;
    std::uint32_t nextEntry_ = 0;  // the first entry not yet added to the figures
    bool barShown_ = false;
    bool candidatesCounted_ = false;
    std::size_t widestLine_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace dupfinder::cli
