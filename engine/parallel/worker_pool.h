// A fixed set of worker threads for the stages that may run in parallel in
// the command-line builds; the Windows program never makes one. Work reaches
// it only through a TaskGroup (task_group.h).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dupfinder {

// How the pool starts a thread. Tests put a starter in its place that
// fails as a system short of threads does.
using ThreadStarter = std::thread (*)(std::function<void()> body);
extern ThreadStarter StartWorkerThread;

class WorkerPool {
public:
    // Starts up to `threads` workers: as many as the system gives, none
    // when it gives none; Threads() tells how many.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }
    // Runs the task on a worker; throws std::bad_alloc when it cannot be
    // queued. The newest task is taken first, so a walk that submits a
    // directory's children goes deep before it goes wide. A task must not
    // throw (TaskGroup catches for it).
    void Submit(std::function<void()> task);

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The worker count for a request's thread setting: 0 means one per core.
unsigned WorkerCountFor(unsigned requested);

}  // namespace dupfinder
