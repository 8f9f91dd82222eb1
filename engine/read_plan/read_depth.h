// How many reads a reading pass keeps in flight. The processor's work keeps
// to the workers (one a core unless -j says otherwise); where the reads wait
// on the disk, further readers that do little but wait join them, up to as
// many as the disk takes at once, so that its queue stays full. Where the
// files are in memory the further readers stand aside: a read that does not
// wait gains nothing from a thread of its own and costs a switch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/read_plan/planned_map.h"
#include "engine/read_plan/read_plan.h"

namespace dupfinder {

class WorkerPool;

// The most reads a pass keeps in flight when the disk asks for more.
inline constexpr unsigned MostReadsInFlight = 256;
// Where the system tells no queue depth (a network or memory file system).
inline constexpr unsigned UnknownDiskReadDepth = 64;

// The readers of a search's passes for a `requested` depth (0: as deep as
// the disk takes, `diskDepth`) beside `workers`: never fewer than the
// workers; with one thread, that one alone reads.
unsigned ReadDepthFor(unsigned requested, unsigned workers, std::optional<unsigned> diskDepth);

// Tells, as a pass goes, whether its reads wait on the disk. The further
// readers read while at least one file in five of late did; a search starts as if they did not (its
// first listings show it soon).
class ReadWaits {
public:
    // A file (or a listing) waited when its thread asked the disk for blocks
    // meanwhile; where the system cannot tell, when it took much longer than
    // copying and hashing `bytes` from memory would have.
    // One file in ProbedEvery of each thread's is probed: the system's
    // answer costs a call, which a file read from memory would feel.
    class Probe {
    public:
        Probe();
        // None for a file not probed.
        std::optional<bool> Waited(std::uint64_t bytes) const;

    private:
        bool probed_ = false;
        std::chrono::steady_clock::time_point started_;
        std::optional<std::uint64_t> blocks_;
    };
    static constexpr unsigned ProbedEvery = 8;
    void Took(const Probe& probe, std::uint64_t bytes) {
        if (const std::optional<bool> waited = probe.Waited(bytes)) Took(*waited);
    }
    void Took(bool waited);
    void Took(std::chrono::nanoseconds elapsed, std::uint64_t bytes);
    bool Wait() const { return score_.load(std::memory_order_relaxed) >= Waiting; }

private:
    static constexpr int Start = 0;
    static constexpr int Waiting = 16;  // a few slow files more than quick ones: not a thread preempted now and then
    static constexpr int Most = 256;
    static constexpr int SlowWeight = 4;  // one slow file against four quick ones
    std::atomic<int> score_{Start};
};

// The further readers of a search, started the first time the reads wait:
// a search whose files are in memory never pays for their threads.
class FurtherReaders {
public:
    explicit FurtherReaders(unsigned threads) : threads_(threads) {}
    // The pool, started on the first call (from any thread); none when the
    // system gave it no thread.
    WorkerPool* Started();

private:
    unsigned threads_;
    std::once_flag once_;
    std::unique_ptr<WorkerPool> pool_;
};

// What a search's passes read with: the workers of `Pool` always, the
// further readers (none: no further readers) while the reads wait, or
// always without `Waits` (a depth asked for). No pool: this thread reads.
struct Readers {
    WorkerPool* Pool = nullptr;
    FurtherReaders* Further = nullptr;
    ReadWaits* Waits = nullptr;

    // The further readers' pool when the reads wait now, started if need be.
    WorkerPool* FurtherNow() const;
    // The admission of the further readers to a pass: they join it once
    // the reads wait, at its start or later.
    WorkerAdmission Admission() const;
};

}  // namespace dupfinder
