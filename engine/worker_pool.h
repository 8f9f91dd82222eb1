// A fixed set of worker threads for the stages that may run in parallel in
// the command-line builds. The dialog's run never makes one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dupfinder {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }
    // Runs the task on a worker. The newest task is taken first, so a walk
    // that submits a directory's children goes deep before it goes wide.
    // A task must not throw.
    void Submit(std::function<void()> task);

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The lock and wake-up a stage shares with its tasks. The tasks hold it by
// shared pointer: some thread libraries still touch a mutex inside its
// unlock after another thread has taken it, so it must outlive the last
// task's unlock, not only the stage's wait for it.
struct TaskSignals {
    std::mutex Mutex;
    std::condition_variable Changed;
};

// The worker count for a request's thread setting: 0 means one per core.
unsigned WorkerCountFor(unsigned requested);

// A read buffer of each worker's own, page-aligned.
inline constexpr std::size_t WorkerBufferSize = 128 * 1024;
struct alignas(4096) WorkerBuffer {
    unsigned char Bytes[WorkerBufferSize];
};

// Runs `work(k, buffer)` for every k in [0, count) on the pool's workers,
// each with a buffer of its own, taking the indices in order; the caller
// takes each result in turn with Await(k). Ending it early makes the workers
// take no further index, and waits for them. `work` must not throw and
// writes only results of its own k.
class IndexTasks {
public:
    using Work = std::function<void(std::size_t, WorkerBuffer&)>;
    IndexTasks(WorkerPool& pool, std::size_t count, Work work);
    ~IndexTasks();
    IndexTasks(const IndexTasks&) = delete;
    IndexTasks& operator=(const IndexTasks&) = delete;

    // Returns once index k is done.
    void Await(std::size_t k);

    struct State;

private:
    std::shared_ptr<State> state_;  // held by the tasks too: see TaskSignals
};

// Calls `work(k, buffer)` for every k in [0, count): on the pool's workers
// when there is a pool, else on this thread; returns when all are done.
// Every k writes only results of its own. `work` must not throw. While it
// waits, `progress(done)` is called on this thread now and then.
void ForEachIndex(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t, WorkerBuffer&)>& work,
                  const std::function<void(std::size_t)>& progress = {});

}  // namespace dupfinder
