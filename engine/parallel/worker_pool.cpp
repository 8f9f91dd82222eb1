#include "engine/parallel/worker_pool.h"

#include <new>
#include <system_error>
#include <utility>

namespace dupfinder {

namespace {

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

ThreadStarter StartWorkerThread = StartThread;

WorkerPool::WorkerPool(unsigned threads) {
    try {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) workers_.push_back(StartWorkerThread([this] { Work(); }));
    } catch (const std::system_error&) {
        // The system gives no more threads: the pool works with those it got.
    } catch (const std::bad_alloc&) {
        // Nor the memory for another: the same.
    }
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

}  // namespace dupfinder
