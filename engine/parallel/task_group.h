// The one way the engine runs work on several threads: a group of tasks on
// a WorkerPool that the caller waits for, and an ordered map over indices
// built on it. Whatever a task throws is taken to the caller's thread and
// thrown there; no task outlives the group that started it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// A read buffer of each worker's own, page-aligned.
inline constexpr std::size_t WorkerBufferSize = 128 * 1024;
struct alignas(4096) WorkerBuffer {
    unsigned char Bytes[WorkerBufferSize];
};

// Calls `work(k, buffer)` for every k in [0, count) and `deliver(k)` on the
// calling thread in index order, each as soon as its k is done: on the
// pool's workers when there is a pool, else on this thread. Every worker's
// buffer is made first, on this thread. `work` writes only results of its
// own k. The first exception of either is thrown here once no work runs.
template <typename Buffer>
void ForEachIndexInOrder(WorkerPool* pool, std::size_t count,
                         const std::function<void(std::size_t, Buffer&)>& work,
                         const std::function<void(std::size_t)>& deliver) {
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
    for (std::size_t w = 0; w < workers; ++w) buffers.push_back(std::make_unique<Buffer>());
    std::vector<std::uint8_t> done(count, 0);  // guarded by the group's lock
    std::atomic<std::size_t> next{0};
    TaskGroup group(*pool);
    try {
        for (std::size_t w = 0; w < workers; ++w) {
            group.Run([&, buffer = buffers[w].get()] {
                for (;;) {
                    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                    if (k >= count) return;
                    work(k, *buffer);
                    group.Publish([&] { done[k] = 1; });
                }
            });
        }
        for (std::size_t k = 0; k < count; ++k) {
            group.AwaitUntil([&] { return done[k] != 0; });
            if (deliver) deliver(k);
        }
        group.Wait();
    } catch (...) {
        // No worker takes another index; the group's end waits for those
        // still at work, which use what this frame holds.
        next.store(count);
        throw;
    }
}

}  // namespace dupfinder
