/*
 * Sums the bytes that threads read and reports files and bytes passed to an observer, spaced by an
 * interval except at the start and end. Other threads touch only the atomic byte count. Begin
 * comes first, since its totals cap the later figures.
 */
#include "engine/progress/read_meter.h"

#include <algorithm>

namespace dupfinder {

namespace {

// More often than a front end draws, and seldom enough to cost nothing.
constexpr std::chrono::milliseconds TellingInterval{50};

}  // namespace

ReadMeter::ReadMeter(SearchObserver& observer, SearchStage stage)
    : observer_(observer), searchThread_(std::this_thread::get_id()) {
    progress_.Stage = stage;
}

void ReadMeter::Begin(std::uint64_t filesToRead, std::uint64_t bytesToRead) {
    progress_.FilesToRead = filesToRead;
    progress_.BytesToRead = bytesToRead;
    TellNow();
}

void ReadMeter::AddBytes(std::uint64_t bytes) {
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    // Other threads stop here, as progress_ and lastTold_ have no lock.
    if (std::this_thread::get_id() == searchThread_) Tell();
}

void ReadMeter::FilesDone(std::uint64_t count, std::uint64_t unreadBytes) {
    progress_.FilesRead = std::min(progress_.FilesRead + count, progress_.FilesToRead);
    skippedBytes_ += unreadBytes;
    Tell();
}

void ReadMeter::Tell() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTold_ < TellingInterval) return;
    TellNow();
}

void ReadMeter::End() {
    // Set to the totals whatever was counted, and told without regard to the interval.
    progress_.FilesRead = progress_.FilesToRead;
    progress_.BytesRead = progress_.BytesToRead;
    observer_.ReadsAdvanced(progress_);
}

void ReadMeter::TellNow() {
    lastTold_ = std::chrono::steady_clock::now();
    // What was not read (answered, or a file that failed) counts as passed.
    const std::uint64_t passed = bytes_.load(std::memory_order_relaxed) + skippedBytes_;
    // Never goes back or past the total: of 100 bytes, 90 read and 20 skipped give 100.
    progress_.BytesRead = std::max(progress_.BytesRead, std::min(passed, progress_.BytesToRead));
    observer_.ReadsAdvanced(progress_);
}

}  // namespace dupfinder
