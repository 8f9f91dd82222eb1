/*
 * Sets how many reads run at once and decides, from a running score, whether further readers
 * should join the workers. Probes of some files feed the score through Took. Readers asks it
 * before starting the further pool, and again through Wanted as a pass goes on.
 */
#include "engine/read_plan/read_depth.h"

#include <algorithm>
#include <new>

#include "engine/parallel/worker_pool.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

// A read from memory and its hash: far below this, whatever the machine.
constexpr std::chrono::microseconds QuickFileTime{100};
constexpr std::uint64_t QuickBytesPerMicrosecond = 1000;

}  // namespace

unsigned ReadDepthFor(unsigned requested, unsigned workers, std::optional<unsigned> diskDepth) {
    if (workers <= 1) return 1;
    if (requested != 0) return std::max(requested, workers);
    // With 8 workers, a disk depth of 32 gives 32, 1000 gives 256 and none gives 64.
    return std::max(workers, std::min(diskDepth.value_or(UnknownDiskReadDepth), MostReadsInFlight));
}

ReadWaits::Probe::Probe() {
    // Counted per thread, so each thread's first file is probed, then its ninth.
    thread_local unsigned files = 0;
    probed_ = files++ % ProbedEvery == 0;
    if (!probed_) return;
    started_ = std::chrono::steady_clock::now();
    blocks_ = platform::BlocksReadByThisThread();
}

std::optional<bool> ReadWaits::Probe::Waited(std::uint64_t bytes) const {
    if (!probed_) return std::nullopt;
    if (blocks_) {
        const std::optional<std::uint64_t> now = platform::BlocksReadByThisThread();
        if (now) return *now > *blocks_;
    }
    // Without block counts time decides: 1,000,000 bytes may take 1,100 microseconds before they
    // count as waited.
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    return elapsed > QuickFileTime + std::chrono::microseconds(bytes / QuickBytesPerMicrosecond);
}

void ReadWaits::Took(std::chrono::nanoseconds elapsed, std::uint64_t bytes) {
    Took(elapsed > QuickFileTime + std::chrono::microseconds(bytes / QuickBytesPerMicrosecond));
}

void ReadWaits::Took(bool waited) {
    const int change = waited ? SlowWeight : -1;
    int score = score_.load(std::memory_order_relaxed);
    for (;;) {
        // From 0, four waits reach 16 and Wait() holds; one quick file then makes it 15. The upper
        // bound limits how long old waits count.
        const int next = std::clamp(score + change, 0, Most);
        if (next == score || score_.compare_exchange_weak(score, next, std::memory_order_relaxed)) return;
    }
}

WorkerPool* FurtherReaders::Started() {
    // A caught bad_alloc still uses up the once_flag, so later calls return null without another
    // try.
    std::call_once(once_, [this] {
        try {
            pool_ = std::make_unique<WorkerPool>(threads_);
        } catch (const std::bad_alloc&) {
            // No room for the pool: the workers read alone.
        }
    });
    return pool_ != nullptr && pool_->Threads() > 0 ? pool_.get() : nullptr;
}

WorkerPool* Readers::FurtherNow() const {
    if (Pool == nullptr || Further == nullptr) return nullptr;
    if (Waits != nullptr && !Waits->Wait()) return nullptr;
    return Further->Started();
}

WorkerAdmission Readers::Admission() const {
    WorkerAdmission admission;
    if (Pool == nullptr || Further == nullptr) return admission;
    // Copied, so that Join does not depend on this object's lifetime; what its pointers name must
    // still outlive the pass.
    const Readers readers = *this;
    admission.Join = [readers] { return readers.FurtherNow(); };
    ReadWaits* waits = Waits;
    admission.Wanted = [waits] { return waits == nullptr || waits->Wait(); };
    return admission;
}

}  // namespace dupfinder
