// The ordered map that carries out a read plan: the work of each index
// done in the plan's order, by the pool's workers and, while the reads wait,
// by further ones, and delivered in index order all the same.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_pool.h"

namespace dupfinder {

// The order in which ForEachIndexInPlanOrder does its work when it is not
// 0, 1, 2, ...: `Order` is a permutation of the indices. The first
// `SharedCount` positions are handed out to every worker, a position at a
// time, so that the ones in flight lie side by side; the rest are done one at a time, in order, by one
// worker once the runs are done (how a rotational disk is spared seeks
// between two large files).
struct IndexPlan {
    std::vector<std::uint32_t> Order;
    std::size_t SharedCount = 0;
};

// Further workers beside the pool's, on the threads of the pool `Join()`
// gives: asked as the map starts and, until it gives one, every
// AdmissionRecheck while the caller waits, so that readers whose reads turn
// out to wait join a pass already under way. They take a position only
// while `Wanted()` holds, and otherwise wait aside, looking again every
// AdmissionRecheck: how readers that only wait on a disk stand aside while
// the files are in memory.
struct WorkerAdmission {
    std::function<WorkerPool*()> Join;
    std::function<bool()> Wanted;
};

inline constexpr std::chrono::milliseconds AdmissionRecheck{5};

// True on a worker of ForEachIndexInPlanOrder that is past its admission's
// first ones, while it works: it mostly waits, and may skip what only pays
// on a thread that is busy.
inline thread_local bool WorkingOnlyWhileWanted = false;

// How many positions ahead of the one-at-a-time work `ahead` is called for.
inline constexpr std::size_t PlanLookahead = 4;

// Calls `work(k, buffer)` for every k in [0, count) and `deliver(k)` on the
// calling thread in index order, each as soon as every index up to its k is
// done: on the pool's workers when there is a pool, else on this thread.
// Workers take the positions of the plan's order (0, 1, 2, ... without a
// plan) one at a time, each with one atomic step, so that together they read
// positions side by side, and hand them over PositionsPublishedTogether at a
// time. Every worker's buffer is made first, on this thread. `work` writes
// only results of its own k. Before each one-at-a-time
// position, `ahead(k, buffer)` is called, on the same worker, for the index
// PlanLookahead positions further on. While this thread waits for the
// workers, `waiting()` is called on it every WaitingInterval, so that it can
// tell how far they are. The first exception of any of them is thrown here
// once no work runs. With `admission`, further workers on the pool it gives
// take positions too while it wants them, from the start or from when it
// gives one (the order of the positions and the results stay the same).
template <typename Buffer>
void ForEachIndexInPlanOrder(WorkerPool* pool, std::size_t count,
                             const std::function<void(std::size_t, Buffer&)>& work,
                             const std::function<void(std::size_t)>& deliver, const IndexPlan* plan = nullptr,
                             const std::function<void(std::size_t, Buffer&)>& ahead = {},
                             const std::function<void()>& waiting = {}, const WorkerAdmission* admission = nullptr) {
    if (count == 0) return;
    const auto indexAt = [plan](std::size_t position) -> std::size_t {
        return plan != nullptr ? plan->Order[position] : position;
    };
    const std::size_t shared = plan != nullptr ? std::min(plan->SharedCount, count) : count;
    std::atomic<bool> stopped{false};
    // The positions past the shared ones, one at a time, asking ahead.
    const auto oneAtATime = [&](Buffer& buffer, const auto& finished) {
        for (std::size_t p = shared; p < count && !stopped.load(std::memory_order_relaxed); ++p) {
            if (ahead) {
                const std::size_t first = p == shared ? p + 1 : p + PlanLookahead;
                for (std::size_t q = first; q <= p + PlanLookahead && q < count; ++q) ahead(indexAt(q), buffer);
            }
            const std::size_t k = indexAt(p);
            work(k, buffer);
            finished(k);
        }
    };

    if (pool == nullptr || pool->Threads() < 2 || count == 1) {
        const auto buffer = std::make_unique<Buffer>();
        if (plan == nullptr) {
            for (std::size_t k = 0; k < count; ++k) {
                work(k, *buffer);
                if (deliver) deliver(k);
            }
            return;
        }
        std::vector<std::uint8_t> done(count, 0);
        std::size_t delivered = 0;
        const auto finished = [&](std::size_t k) {
            done[k] = 1;
            for (; delivered < count && done[delivered] != 0; ++delivered) {
                if (deliver) deliver(delivered);
            }
        };
        for (std::size_t p = 0; p < shared; ++p) {
            const std::size_t k = indexAt(p);
            work(k, *buffer);
            finished(k);
        }
        oneAtATime(*buffer, finished);
        return;
    }
    const std::size_t own = std::min<std::size_t>(pool->Threads(), count);
    // Left uninitialised: a worker that stands aside never touches its pages.
    std::vector<std::unique_ptr<Buffer>> buffers;
    buffers.reserve(own);
    for (std::size_t w = 0; w < own; ++w) buffers.push_back(std::unique_ptr<Buffer>(new Buffer));
    std::vector<std::uint8_t> done(count, 0);  // guarded by the group's lock
    // One position a hand-out, so that the positions the workers read at a
    // time lie side by side: one narrow window moving along the order (a
    // run of positions each would spread them a run apart). Handing out
    // costs an atomic step, handing over one lock for many positions.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> inSharedPart{own};
    TaskGroup group(*pool);
    const auto startWorker = [&](WorkerPool& on, bool admitted, Buffer* buffer) {
        group.RunOn(on, [&, admitted, buffer] {
            WorkingOnlyWhileWanted = !admitted;
            struct Resets {
                ~Resets() { WorkingOnlyWhileWanted = false; }
            } resets;
            std::array<std::size_t, PositionsPublishedTogether> pending;  // done, not yet handed over
            std::size_t held = 0;
            const auto publish = [&] {
                group.Publish([&] {
                    for (std::size_t r = 0; r < held; ++r) done[indexAt(pending[r])] = 1;
                });
                held = 0;
            };
            while (!stopped.load(std::memory_order_relaxed)) {
                if (!admitted && !admission->Wanted()) {
                    if (held > 0) publish();
                    if (next.load(std::memory_order_relaxed) >= shared) break;
                    std::this_thread::sleep_for(AdmissionRecheck);
                    continue;
                }
                const std::size_t p = next.fetch_add(1, std::memory_order_relaxed);
                if (p >= shared) break;
                work(indexAt(p), *buffer);
                pending[held++] = p;
                if (held == pending.size()) publish();
            }
            if (held > 0) publish();
            // The last worker out of the shared runs does the rest.
            if (inSharedPart.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            oneAtATime(*buffer, [&](std::size_t k) { group.Publish([&] { done[k] = 1; }); });
        });
    };
    // The further workers, once the admission gives their pool; none once
    // every shared position is handed out.
    bool joinPending = admission != nullptr && admission->Join && admission->Wanted;
    const auto join = [&] {
        if (!joinPending) return;
        WorkerPool* const further = admission->Join();
        if (further == nullptr) return;
        joinPending = false;
        const std::size_t left = shared - std::min(next.load(std::memory_order_relaxed), shared);
        const std::size_t joining = std::min<std::size_t>(further->Threads(), left);
        if (joining == 0) return;
        // Counted in while a worker is still in the shared part, so that the
        // last one out is the last of them all.
        std::size_t in = inSharedPart.load();
        do {
            if (in == 0) return;
        } while (!inSharedPart.compare_exchange_weak(in, in + joining));
        for (std::size_t w = 0; w < joining; ++w) {
            buffers.push_back(std::unique_ptr<Buffer>(new Buffer));
            startWorker(*further, false, buffers.back().get());
        }
    };
    try {
        for (std::size_t w = 0; w < own; ++w) startWorker(*pool, true, buffers[w].get());
        join();
        auto lastWaiting = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < count; ++k) {
            if (waiting || joinPending) {
                while (!group.AwaitFor([&] { return done[k] != 0; },
                                       joinPending ? AdmissionRecheck : WaitingInterval)) {
                    join();
                    const auto now = std::chrono::steady_clock::now();
                    if (waiting && now - lastWaiting >= WaitingInterval) {
                        lastWaiting = now;
                        waiting();
                    }
                }
            } else {
                group.AwaitUntil([&] { return done[k] != 0; });
            }
            if (deliver) deliver(k);
        }
        group.Wait();
    } catch (...) {
        // No worker takes another position; the group's end waits for those
        // still at work, which use what this frame holds.
        stopped.store(true);
        throw;
    }
}

}  // namespace dupfinder
