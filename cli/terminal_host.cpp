/*
 * Answers an engine's requests for input from the command line's arguments and writes its status
 * texts and progress to standard error. A pass starts with SetProgressRange, which clears the
 * figures; the first position after it counts the files to read, and later ones move the figures
 * forward and redraw the bar at intervals. A status text or message first ends the bar's line, so
 * that the two never share a row. The message also decides the outcome that the caller asks for
 * after the run.
 */
#include "cli/terminal_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

// The bar redraws at most this often; the checksum pass may move it far more.
constexpr std::chrono::milliseconds RedrawInterval{100};
constexpr std::size_t BarCells = 20;

// The length is passed because a string_view need not end in a null character. The flush brings
// out a bar line at once, although it has no line break.
void WriteText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string WithLineFeeds(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\r', '\n');
    return result;
}

std::string ByteCountText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(Units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    return text;
}

std::string ProgressLine(const ProgressFigures& figures) {
    // A maximum of 0 becomes 1, so the divisions below are defined. The 64-bit type keeps position
    // * 100 from overflowing. With Maximum 3 and Position 1 the bar fills 1 * 20 / 3 = 6 cells and
    // shows 33%.
    const std::uint64_t maximum = std::max<std::uint32_t>(figures.Maximum, 1);
    const std::uint64_t position = std::min<std::uint64_t>(figures.Position, maximum);
    const std::size_t filled = static_cast<std::size_t>(position * BarCells / maximum);
    std::string line = "[";
    line.append(filled, '#');
    line.append(BarCells - filled, '.');
    line += "] ";
    const std::string percent = std::to_string(position * 100 / maximum);
    // The position is capped at the maximum, so the percentage has at most three digits and this
    // subtraction cannot wrap around.
    line.append(3 - percent.size(), ' ');
    line += percent + "%  ";
    line += GroupedThousands(figures.FilesRead) + "/" + GroupedThousands(figures.FilesToRead) + " files  ";
    line += ByteCountText(figures.BytesRead) + "/" + ByteCountText(figures.BytesToRead) + " read";
    return line;
}

std::string TerminalHost::ReadFieldText(int controlId) {
    switch (controlId) {
        case control::PathField: return inputs_.Directory;
        case control::FilterField: return inputs_.Filter;
        case control::ResultFileField: return inputs_.ResultFile;
        default: return {};
    }
}

std::int32_t TerminalHost::ReadCheckState(int controlId) {
    return controlId == control::SubdirectoriesCheck && inputs_.IncludeSubdirectories ? 1 : 0;
}

void TerminalHost::SetStatusText(std::string_view text) {
    if (barShown_) {
        // A new stage begins only once the checksum pass has read everything.
        figures_.Position = figures_.Maximum;
        figures_.FilesRead = figures_.FilesToRead;
        figures_.BytesRead = figures_.BytesToRead;
        DrawProgress();
        // Also clears barShown_, so the next status text does not draw the finished bar again.
        EndProgressLine();
    }
    if (verbosity_ == Verbosity::Quiet) return;
    WriteText(stderr, WithLineFeeds(text) + "\n");
}

// The bar's redraw state is left alone; only the figures and the place in the records start over.
void TerminalHost::SetProgressRange(std::uint32_t maximum) {
    figures_ = ProgressFigures{};
    figures_.Maximum = maximum;
    nextEntry_ = 0;
    candidatesCounted_ = false;
}

void TerminalHost::SetProgressPosition(std::uint32_t position) {
    if (verbosity_ != Verbosity::ProgressBar) return;
    // The candidates are marked when the checksum pass begins, so they are
    // counted at its first position.
    if (!candidatesCounted_) CountCandidates();
    // Comes before the redraw check, so the figures keep up even when a draw is skipped.
    AdvanceTo(position);
    const auto now = std::chrono::steady_clock::now();
    if (barShown_ && now - lastDrawn_ < RedrawInterval) return;
    lastDrawn_ = now;
    DrawProgress();
}

// Maximum is an index, not a count: 9 stands for the ten entries 0 to 9, fewer if fewer were
// collected.
void TerminalHost::CountCandidates() {
    // Entries 0 .. Maximum, written so that Maximum + 1 cannot overflow.
    const std::uint32_t count = figures_.Maximum < CollectedFiles.Count ? figures_.Maximum + 1 : CollectedFiles.Count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileRecord& record = CollectedFiles.Records[i];
        if (!IsReadForChecksum(record)) continue;
        ++figures_.FilesToRead;
        figures_.BytesToRead += record.Size;
    }
    candidatesCounted_ = true;
}

// nextEntry_ carries over between calls, so each record is added once per pass, however large the
// steps. A position lower than the last adds nothing to the files and bytes.
void TerminalHost::AdvanceTo(std::uint32_t position) {
    // Entries before the position have been checksummed.
    const std::uint32_t end = std::min<std::uint32_t>(position, CollectedFiles.Count);
    for (; nextEntry_ < end; ++nextEntry_) {
        const FileRecord& record = CollectedFiles.Records[nextEntry_];
        if (!IsReadForChecksum(record)) continue;
        ++figures_.FilesRead;
        figures_.BytesRead += record.Size;
    }
    figures_.Position = position;
}

void TerminalHost::DrawProgress() {
    std::string line = ProgressLine(figures_);
    widestLine_ = std::max(widestLine_, line.size());
    line.resize(widestLine_, ' ');  // covers what a longer line left behind
    WriteText(stderr, "\r" + line);
    barShown_ = true;
}

// Forgetting the widest line keeps the next bar from being padded to the width of one that is no
// longer on its row.
void TerminalHost::EndProgressLine() {
    if (!barShown_) return;
    WriteText(stderr, "\n");
    barShown_ = false;
    widestLine_ = 0;
}

void TerminalHost::ShowMessage(std::string_view text, std::string_view title, std::uint32_t) {
    EndProgressLine();
    if (title.empty()) {
        // Only the summary comes without a title.
        outcome_ = RunOutcome::Completed;
        summary_ = text;
        return;
    }
    // The parameter hides the namespace of the same name, but lookup before "::" ignores
    // variables, so both can stand in one expression. The comparison is by content.
    outcome_ = text == text::MissingResultFile ? RunOutcome::MissingResultFile : RunOutcome::EndedEarly;
    WriteText(stderr, std::string(title) + ": " + WithLineFeeds(text) + "\n");
}

void TerminalHost::FocusField(int) {}
std::string TerminalHost::CurrentDirectory() { return platform::CurrentDirectory(); }
bool TerminalHost::DirectoryExists(const std::string& path) { return platform::IsExistingDirectory(path); }
double TerminalHost::TimeOfDay() { return platform::LocalTimeOfDay(); }

}  // namespace dupfinder::cli
