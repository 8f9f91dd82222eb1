#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace dupfinder {

WorkerPool::WorkerPool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::Submit(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Tasks left at the end are still run: whoever waits on them is
            // owed their completion.
            if (tasks_.empty()) return;
            task = std::move(tasks_.back());
            tasks_.pop_back();
        }
        task();
    }
}

unsigned WorkerCountFor(unsigned requested) {
    if (requested != 0) return requested;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

void ForEachIndex(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t, WorkerBuffer&)>& work,
                  const std::function<void(std::size_t)>& progress) {
    if (count == 0) return;
    if (pool == nullptr || count == 1) {
        const auto buffer = std::make_unique<WorkerBuffer>();
        for (std::size_t k = 0; k < count; ++k) {
            work(k, *buffer);
            if (progress) progress(k + 1);
        }
        return;
    }
    // Held by the tasks too: see TaskSignals.
    struct Shared : TaskSignals {
        std::atomic<std::size_t> next{0};
        std::size_t done = 0;      // guarded by Mutex
        std::size_t finished = 0;  // workers, guarded by Mutex
    };
    const auto shared = std::make_shared<Shared>();
    const std::size_t workers = std::min<std::size_t>(pool->Threads(), count);
    for (std::size_t w = 0; w < workers; ++w) {
        pool->Submit([shared, &work, count] {
            std::unique_ptr<WorkerBuffer> buffer;
            try {
                buffer = std::make_unique<WorkerBuffer>();
            } catch (...) {
                // This worker takes no index; the others go on.
            }
            while (buffer) {
                const std::size_t k = shared->next.fetch_add(1, std::memory_order_relaxed);
                if (k >= count) break;
                work(k, *buffer);
                const std::lock_guard lock(shared->Mutex);
                ++shared->done;
                shared->Changed.notify_all();
            }
            // `work` belongs to the caller, who may return once this is told.
            const std::lock_guard lock(shared->Mutex);
            ++shared->finished;
            shared->Changed.notify_all();
        });
    }
    std::unique_lock lock(shared->Mutex);
    for (;;) {
        if (shared->finished == workers) break;
        shared->Changed.wait_for(lock, std::chrono::milliseconds(100));
        if (!progress) continue;
        const std::size_t done = shared->done;
        lock.unlock();
        try {
            progress(done);
        } catch (...) {
            // The workers use `work` until they stop: none takes another
            // index, and all have stopped before this call ends.
            shared->next.store(count);
            lock.lock();
            shared->Changed.wait(lock, [&] { return shared->finished == workers; });
            throw;
        }
        lock.lock();
    }
    // Indices no worker could take (none had a buffer) are done here.
    lock.unlock();
    std::size_t k = shared->next.fetch_add(1);
    if (k < count) {
        const auto buffer = std::make_unique<WorkerBuffer>();
        for (; k < count; k = shared->next.fetch_add(1)) work(k, *buffer);
    }
    if (progress) progress(count);
}

}  // namespace dupfinder
