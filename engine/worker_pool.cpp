/*
 * Worker threads sleep on a condition variable and run closures from one shared stack, newest
 * first, until the pool is stopping and the stack is empty. IndexTasks builds on that: it submits
 * at most one closure per thread, and each draws indices from a shared atomic counter until they
 * run out. Results are handed over through a mutex-guarded flag per index, which Await checks.
 * ForEachIndex joins these pieces, or runs a plain loop when there is no pool or a single index.
 */
#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace dupfinder {

WorkerPool::WorkerPool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
    {
        // The flag is set under the mutex so that a worker between its check and its sleep cannot
        // miss it. The joins below then last until the stack is drained.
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

struct IndexTasks::State : TaskSignals {
    State(std::size_t count, Work work) : Count(count), Job(std::move(work)), Done(count, 0) {}
    const std::size_t Count;
    const Work Job;
    std::atomic<std::size_t> Next{0};
    std::vector<std::uint8_t> Done;  // guarded by Mutex
    std::size_t Workers = 0;
    std::size_t Finished = 0;        // workers, guarded by Mutex
};

IndexTasks::IndexTasks(WorkerPool& pool, std::size_t count, Work work)
    : state_(std::make_shared<State>(count, std::move(work))) {
    // With 8 threads and 3 indices only 3 closures are submitted. A pool of 0 threads gives 0, and
    // Await then runs each awaited job itself.
    state_->Workers = std::min<std::size_t>(pool.Threads(), count);
    for (std::size_t w = 0; w < state_->Workers; ++w) {
        pool.Submit([state = state_] {
            std::unique_ptr<WorkerBuffer> buffer;
            try {
                buffer = std::make_unique<WorkerBuffer>();
            } catch (...) {
                // This worker takes no index; the others, or Await, do them.
            }
            while (buffer) {
                // Relaxed order is enough to give each index to one worker; the results are
                // published by the mutex below.
                const std::size_t k = state->Next.fetch_add(1, std::memory_order_relaxed);
                if (k >= state->Count) break;
                state->Job(k, *buffer);
                const std::lock_guard lock(state->Mutex);
                state->Done[k] = 1;
                state->Changed.notify_all();
            }
            const std::lock_guard lock(state->Mutex);
            ++state->Finished;
            state->Changed.notify_all();
        });
    }
}

IndexTasks::~IndexTasks() {
    // The job refers to the caller's data: no worker may be left using it.
    state_->Next.store(state_->Count);
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [this] { return state_->Finished == state_->Workers; });
}

void IndexTasks::Await(std::size_t k) {
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [&] { return state_->Done[k] != 0 || state_->Finished == state_->Workers; });
    if (state_->Done[k] != 0) return;
    // Every worker has stopped without it (none had a buffer): done here.
    lock.unlock();
    const auto buffer = std::make_unique<WorkerBuffer>();
    state_->Job(k, *buffer);
    lock.lock();
    state_->Done[k] = 1;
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
    IndexTasks tasks(*pool, count, work);
    for (std::size_t k = 0; k < count; ++k) {
        // Progress follows index order: if index 2 ends before index 0, it is counted only after 0
        // and 1.
        tasks.Await(k);
        if (progress) progress(k + 1);
    }
}

}  // namespace dupfinder
