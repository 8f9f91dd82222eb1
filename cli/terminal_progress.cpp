#include "cli/terminal_progress.h"

#include <algorithm>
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
                                      SkipReason::Vanished, SkipReason::ChangedDuringSearch,
                                      SkipReason::NameBreaksTextLayout};

std::string_view ReasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return "cannot be listed";
        case SkipReason::FileUnreadable: return "cannot be read";
        case SkipReason::Vanished: return "vanished during the search";
        case SkipReason::ChangedDuringSearch: return "changed during the search";
        case SkipReason::NameBreaksTextLayout: return "has a line break in its name; left out of the results";
    }
    return {};
}

std::string_view ReasonTotalText(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return "unreadable directories";
        case SkipReason::FileUnreadable: return "unreadable files";
        case SkipReason::Vanished: return "vanished";
        case SkipReason::ChangedDuringSearch: return "changed during the search";
        case SkipReason::NameBreaksTextLayout: return "names with line breaks";
    }
    return {};
}

std::string_view StageText(SearchStage stage) {
    switch (stage) {
        case SearchStage::Collecting: return text::Searching;
        case SearchStage::Eliminating: return text::Eliminating;
        case SearchStage::Checksumming: return text::Checksumming;
        case SearchStage::FinalSorting: return text::FinalSorting;
        case SearchStage::Writing: return text::WritingResults;
    }
    return {};
}

void WriteText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string EscapedPath(std::string_view path) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && !platform::UsesDrivePaths) {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            escaped += Hex[byte >> 4];
            escaped += Hex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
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

std::string ProgressLine(const ChecksumProgress& progress) {
    const std::uint64_t maximum = progress.Entries > 1 ? progress.Entries - 1 : 1;
    const std::uint64_t position = std::min<std::uint64_t>(progress.Entry, maximum);
    const std::size_t filled = static_cast<std::size_t>(position * BarCells / maximum);
    std::string line = "[";
    line.append(filled, '#');
    line.append(BarCells - filled, '.');
    line += "] ";
    const std::string percent = std::to_string(position * 100 / maximum);
    line.append(3 - percent.size(), ' ');
    line += percent + "%  ";
    line += GroupedThousands(progress.FilesRead) + "/" + GroupedThousands(progress.FilesToRead) + " files  ";
    line += ByteCountText(progress.BytesRead) + "/" + ByteCountText(progress.BytesToRead) + " read";
    return line;
}

std::uint64_t& SkippedEntries::CountOf(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return UnreadableDirectories;
        case SkipReason::FileUnreadable: return UnreadableFiles;
        case SkipReason::Vanished: return Vanished;
        case SkipReason::ChangedDuringSearch: return Changed;
        case SkipReason::NameBreaksTextLayout: return NamesWithLineBreaks;
    }
    return UnreadableFiles;
}

std::uint64_t SkippedEntries::CountOf(SkipReason reason) const {
    return const_cast<SkippedEntries&>(*this).CountOf(reason);
}

std::uint64_t SkippedEntries::Total() const {
    std::uint64_t total = 0;
    for (const SkipReason reason : EveryReason) total += CountOf(reason);
    return total;
}

std::string SkippedTotalsLine(const SkippedEntries& skipped) {
    if (skipped.Total() == 0) return {};
    std::string line = "dupfind: " + GroupedThousands(skipped.Total()) + " entries could not be searched (";
    bool first = true;
    for (const SkipReason reason : EveryReason) {
        if (skipped.CountOf(reason) == 0) continue;
        if (!first) line += ", ";
        first = false;
        line += GroupedThousands(skipped.CountOf(reason)) + " " + std::string(ReasonTotalText(reason));
    }
    return line + ").";
}

void TerminalProgress::StageEntered(SearchStage stage) {
    if (checksumming_ && verbosity_ == Verbosity::ProgressBar && lineShown_) {
        // A new stage begins only once the checksum pass has read everything.
        last_.Entry = last_.Entries > 0 ? last_.Entries - 1 : 0;
        last_.FilesRead = last_.FilesToRead;
        last_.BytesRead = last_.BytesToRead;
        Draw(ProgressLine(last_));
    }
    EndLine();
    checksumming_ = stage == SearchStage::Checksumming;
    if (verbosity_ == Verbosity::Quiet) return;
    WriteText(std::string(StageText(stage)) + "\n");
}

void TerminalProgress::FilesFound(std::uint32_t count) {
    if (verbosity_ != Verbosity::ProgressBar || !DueForRedraw()) return;
    Draw(std::string(text::Searching) + " " + GroupedThousands(count) + " files");
}

void TerminalProgress::ChecksumsAdvanced(const ChecksumProgress& progress) {
    last_ = progress;
    if (verbosity_ != Verbosity::ProgressBar || (lineShown_ && !DueForRedraw())) return;
    Draw(ProgressLine(progress));
}

void TerminalProgress::EntrySkipped(std::string_view path, SkipReason reason) {
    ++skipped_.CountOf(reason);
    if (warningsShown_ >= MostWarnings) return;
    ++warningsShown_;
    EndLine();
    WriteText("dupfind: warning: " + EscapedPath(path) + " " + std::string(ReasonText(reason)) + "\n");
}

bool TerminalProgress::DueForRedraw() {
    const auto now = std::chrono::steady_clock::now();
    if (lineShown_ && now - lastDrawn_ < RedrawInterval) return false;
    lastDrawn_ = now;
    return true;
}

void TerminalProgress::Draw(std::string line) {
    widestLine_ = std::max(widestLine_, line.size());
    line.resize(widestLine_, ' ');  // covers what a longer line left behind
    WriteText("\r" + line);
    lineShown_ = true;
}

void TerminalProgress::EndLine() {
    if (!lineShown_) return;
    WriteText("\n");
    lineShown_ = false;
    widestLine_ = 0;
}

}  // namespace dupfinder::cli
