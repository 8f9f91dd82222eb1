// The one way the engine runs work on several threads: a group of tasks on
// a WorkerPool that the caller waits for, and ordered maps over indices
// built on it (a read plan's map is engine/read_plan/planned_map.h). Whatever a task throws is taken to the caller's thread and
// thrown there; no task outlives the group that started it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/parallel/worker_pool.h"

namespace dupfinder {

class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool);
    // Starts no further task and waits for every task the group started
    // (without throwing).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task` on the pool; from the caller or from a task of the group.
    // Throws std::bad_alloc, with the task not started, when it cannot be
    // queued. Once the group is cancelled or a task has failed, tasks are no
    // longer started: whoever would wait for them is ending.
    void Run(std::function<void()> task);
    // The same on another pool: the group's tasks may run on several.
    void RunOn(WorkerPool& pool, std::function<void()> task);

    // Starts no further task; those running go on.
    void Cancel();

    // Runs `change` under the group's lock and wakes whoever waits: how a
    // task hands a result over.
    template <typename Change>
    void Publish(Change&& change) {
        {
            const std::lock_guard lock(state_->Mutex);
            change();
        }
        state_->Changed.notify_all();
    }

    // Waits until `ready()` (asked under the group's lock) holds; throws the
    // first exception of a task should one fail first.
    template <typename Ready>
    void AwaitUntil(Ready&& ready) {
        std::unique_lock lock(state_->Mutex);
        state_->Changed.wait(lock, [&] { return state_->Failure != nullptr || ready(); });
        if (state_->Failure != nullptr) std::rethrow_exception(state_->Failure);
    }

    // The same for at most `timeout`: false when `ready()` does not hold by then.
    template <typename Ready, typename Duration>
    bool AwaitFor(Ready&& ready, Duration timeout) {
        std::unique_lock lock(state_->Mutex);
        const bool held = state_->Changed.wait_for(lock, timeout, [&] { return state_->Failure != nullptr || ready(); });
        if (state_->Failure != nullptr) std::rethrow_exception(state_->Failure);
        return held;
    }

    // Waits for every task; throws the first exception of any.
    void Wait();

private:
    // Held by every task too: some thread libraries still touch a mutex
    // inside its unlock after another thread has taken it, so the lock must
    // outlive the last task's unlock, not only the wait for it.
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::size_t Running = 0;
        bool Cancelled = false;
        std::exception_ptr Failure;
    };
    WorkerPool& pool_;
    std::shared_ptr<State> state_;
};

// How many positions a worker hands over at a time, one lock for them all.
inline constexpr std::size_t PositionsPublishedTogether = 64;

// How often a caller waiting for the workers is called back.
inline constexpr std::chrono::milliseconds WaitingInterval{50};

// Calls `work(k, buffer)` for every k in [0, count) and `deliver(k)` on the
// calling thread in index order, each as soon as every index up to its k is
// done: on the pool's workers when there is a pool, else on this thread.
// Workers take the indices one at a time, each with one atomic step, and
// hand them over PositionsPublishedTogether at a time. Every worker's
// buffer is made first, on this thread. `work` writes only results of its
// own k. While this thread waits for the workers, `waiting()` is called on
// it every WaitingInterval, so that it can tell how far they are. The first
// exception of any of them is thrown here once no work runs.
template <typename Buffer>
void ForEachIndexInOrder(WorkerPool* pool, std::size_t count,
                         const std::function<void(std::size_t, Buffer&)>& work,
                         const std::function<void(std::size_t)>& deliver = {},
                         const std::function<void()>& waiting = {}) {
    if (count == 0) return;
    if (pool == nullptr || pool->Threads() < 2 || count == 1) {
        const auto buffer = std::make_unique<Buffer>();
        for (std::size_t k = 0; k < count; ++k) {
            work(k, *buffer);
            if (deliver) deliver(k);
        }
        return;
    }
    const std::size_t workers = std::min<std::size_t>(pool->Threads(), count);
    std::vector<std::unique_ptr<Buffer>> buffers;
    buffers.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) buffers.push_back(std::unique_ptr<Buffer>(new Buffer));
    std::vector<std::uint8_t> done(count, 0);  // guarded by the group's lock
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    TaskGroup group(*pool);
    try {
        for (std::size_t w = 0; w < workers; ++w) {
            group.Run([&, buffer = buffers[w].get()] {
                std::array<std::size_t, PositionsPublishedTogether> pending;  // done, not yet handed over
                std::size_t held = 0;
                const auto publish = [&] {
                    group.Publish([&] {
                        for (std::size_t r = 0; r < held; ++r) done[pending[r]] = 1;
                    });
                    held = 0;
                };
                while (!stopped.load(std::memory_order_relaxed)) {
                    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                    if (k >= count) break;
                    work(k, *buffer);
                    pending[held++] = k;
                    if (held == pending.size()) publish();
                }
                if (held > 0) publish();
            });
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (waiting) {
                while (!group.AwaitFor([&] { return done[k] != 0; }, WaitingInterval)) waiting();
            } else {
                group.AwaitUntil([&] { return done[k] != 0; });
            }
            if (deliver) deliver(k);
        }
        group.Wait();
    } catch (...) {
        // No worker takes another index; the group's end waits for those
        // still at work, which use what this frame holds.
        stopped.store(true);
        throw;
    }
}

// For work that needs no buffer of its own.
struct NoWorkerBuffer {};

// How many parts of `partSize` items [0, count) makes, the last maybe shorter.
inline std::size_t PartsOf(std::size_t count, std::size_t partSize) { return (count + partSize - 1) / partSize; }

// Calls `work(part, begin, end)` for each part of [0, count) of `partSize`
// items, and `deliver(part)` in part order, as ForEachIndexInOrder does with
// indices: for work whose items cost less than the pool's hand-over of one.
template <typename Work>
void ForEachPartInOrder(WorkerPool* pool, std::size_t count, std::size_t partSize, Work work,
                        const std::function<void(std::size_t)>& deliver = {}) {
    ForEachIndexInOrder<NoWorkerBuffer>(
        pool, PartsOf(count, partSize),
        [&](std::size_t part, NoWorkerBuffer&) { work(part, part * partSize, std::min(count, (part + 1) * partSize)); },
        deliver);
}

}  // namespace dupfinder
