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
#include <optional>

#include "engine/parallel/task_group.h"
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

// Tells, as a pass goes, whether its reads wait on the disk: a file whose
// open and read took much longer than copying and hashing its bytes from
// memory would have waited. The further readers read while at least one
// file in five of late did; a search starts as if they did.
class ReadWaits {
public:
    void Took(std::chrono::nanoseconds elapsed, std::uint64_t bytes);
    bool Wait() const { return score_.load(std::memory_order_relaxed) > 0; }

private:
    static constexpr int Start = 16;
    static constexpr int Most = 256;
    static constexpr int SlowWeight = 4;  // one slow file against four quick ones
    std::atomic<int> score_{Start};
};

// What a search's passes read with: the workers of `Pool` always, the
// threads of `Further` (none: no further readers) while the reads wait, or
// always without `Waits` (a depth asked for). No pool: this thread reads.
struct Readers {
    WorkerPool* Pool = nullptr;
    WorkerPool* Further = nullptr;
    ReadWaits* Waits = nullptr;

    // The admission of the further readers.
    WorkerAdmission Admission() const;
};

}  // namespace dupfinder
