// The progress of one stage that reads files, in files and bytes, told to the
// observer on the thread that runs the search, a few times a second. Workers
// add the bytes they read, a relaxed atomic step a buffer; the search's
// thread tells them, as it reads itself or while it waits for the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/search.h"

namespace dupfinder {

class ReadMeter {
public:
    // Made on the search's thread.
    ReadMeter(SearchObserver& observer, SearchStage stage);
    ReadMeter(const ReadMeter&) = delete;
    ReadMeter& operator=(const ReadMeter&) = delete;

    // The stage's totals, once known: tells that nothing is read yet.
    void Begin(std::uint64_t filesToRead, std::uint64_t bytesToRead);
    // Any thread: `bytes` more were read.
    void AddBytes(std::uint64_t bytes);
    // The search's thread: the reading of `count` more files ended (read,
    // answered by the hash memory, or failed), with `unreadBytes` of what
    // they were to give not read.
    void FilesDone(std::uint64_t count, std::uint64_t unreadBytes = 0);
    // The search's thread: tells how far the stage is, when it is time to.
    void Tell();
    // Tells that everything was read.
    void End();

private:
    void TellNow();

    SearchObserver& observer_;
    ReadProgress progress_;
    std::atomic<std::uint64_t> bytes_{0};
    std::uint64_t skippedBytes_ = 0;
    std::thread::id searchThread_;
    std::chrono::steady_clock::time_point lastTold_;
};

}  // namespace dupfinder
