/*
 * Keeps the running count, cancel flag and first failure of a group's tasks under one lock. RunOn
 * counts a task and submits it in a wrapper that notes its failure and counts it off. Wait and the
 * destructor sleep until the count is zero.
 */
#include "engine/parallel/task_group.h"

#include <utility>

namespace dupfinder {

TaskGroup::TaskGroup(WorkerPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
    std::unique_lock lock(state_->Mutex);
    state_->Cancelled = true;
    state_->Changed.wait(lock, [this] { return state_->Running == 0; });
}

void TaskGroup::Run(std::function<void()> task) { RunOn(pool_, std::move(task)); }

void TaskGroup::RunOn(WorkerPool& pool, std::function<void()> task) {
    {
        const std::lock_guard lock(state_->Mutex);
        if (state_->Cancelled || state_->Failure != nullptr) return;
        // Counted before Submit, since the task may end before Submit returns and would then take
        // Running below zero.
        ++state_->Running;
    }
    try {
        pool.Submit([state = state_, task = std::move(task)] {
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(state->Mutex);
                if (failure != nullptr && state->Failure == nullptr) state->Failure = failure;
                --state->Running;
            }
            // Uses the captured state because the group itself may be gone once Running is zero.
            state->Changed.notify_all();
        });
    } catch (...) {
        {
            const std::lock_guard lock(state_->Mutex);
            // No wrapper will count this task off, so without this Wait would never return.
            --state_->Running;
        }
        state_->Changed.notify_all();
        throw;
    }
}

void TaskGroup::Cancel() {
    const std::lock_guard lock(state_->Mutex);
    state_->Cancelled = true;
}

void TaskGroup::Wait() {
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [this] { return state_->Running == 0; });
    if (state_->Failure != nullptr) std::rethrow_exception(state_->Failure);
}

}  // namespace dupfinder
