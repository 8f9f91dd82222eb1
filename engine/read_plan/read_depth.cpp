#include "engine/read_plan/read_depth.h"

#include <algorithm>

#include "engine/parallel/worker_pool.h"

namespace dupfinder {

namespace {

// A read from memory and its hash: far below this, whatever the machine.
constexpr std::chrono::microseconds QuickFileTime{50};
constexpr std::uint64_t QuickBytesPerMicrosecond = 1000;

}  // namespace

unsigned ReadDepthFor(unsigned requested, unsigned workers, std::optional<unsigned> diskDepth) {
    if (workers <= 1) return 1;
    if (requested != 0) return std::max(requested, workers);
    return std::max(workers, std::min(diskDepth.value_or(UnknownDiskReadDepth), MostReadsInFlight));
}

void ReadWaits::Took(std::chrono::nanoseconds elapsed, std::uint64_t bytes) {
    const auto quick = QuickFileTime + std::chrono::microseconds(bytes / QuickBytesPerMicrosecond);
    const int change = elapsed > quick ? SlowWeight : -1;
    int score = score_.load(std::memory_order_relaxed);
    for (;;) {
        const int next = std::clamp(score + change, 0, Most);
        if (next == score || score_.compare_exchange_weak(score, next, std::memory_order_relaxed)) return;
    }
}

WorkerAdmission Readers::Admission() const {
    WorkerAdmission admission;
    if (Pool == nullptr || Further == nullptr) return admission;
    admission.Further = Further;
    ReadWaits* waits = Waits;
    admission.Wanted = [waits] { return waits == nullptr || waits->Wait(); };
    return admission;
}

}  // namespace dupfinder
