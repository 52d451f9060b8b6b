#include "framework/blocking_pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace quillet::fw {

namespace {

// The pool whose job the current thread runs, if any: a pool ended by its own job does not
// wait for that job's thread.
thread_local const void* current_pool = nullptr;

}  // namespace

BlockingPool::BlockingPool(std::size_t kept, std::size_t most, std::chrono::milliseconds idle)
    : queue_(std::make_shared<Queue>()) {
    queue_->kept = std::max<std::size_t>(kept, 1);
    queue_->most = std::max(most, queue_->kept);
    queue_->idle = idle;
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(queue_->mutex);
    queue_->stopping = true;
    queue_->wake.notify_all();
    std::size_t own = current_pool == queue_.get() ? 1 : 0;
    queue_->ended.wait(lock, [&] { return queue_->live <= own; });
}

void BlockingPool::submit(std::function<void()> job,
                          std::function<void(const std::string&)> on_abnormal_end) {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.emplace_back(std::move(job), std::move(on_abnormal_end));
    // A new thread when none is free to take the job and the ceiling allows one.
    if (queue_->idle_workers < queue_->jobs.size() && queue_->live < queue_->most) {
        try {
            std::thread(worker, queue_).detach();
            ++queue_->live;
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the job waits for a running one (there is one unless none
            // was ever made, and then the next submit tries again).
        }
    }
    queue_->wake.notify_one();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->live;
}

void BlockingPool::worker(std::shared_ptr<Queue> queue) {
    current_pool = queue.get();
    std::unique_lock lock(queue->mutex);
    for (;;) {
        if (queue->jobs.empty()) {
            if (queue->stopping) break;
            ++queue->idle_workers;
            bool extra = queue->live > queue->kept;
            auto has_work = [&] { return queue->stopping || !queue->jobs.empty(); };
            bool woke = extra ? queue->wake.wait_for(lock, queue->idle, has_work)
                              : (queue->wake.wait(lock, has_work), true);
            --queue->idle_workers;
            // An extra thread with nothing to do for a while ends, unless others ended first.
            if (!woke && queue->live > queue->kept) break;
            continue;
        }
        Job job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();
        std::string failure;
        try {
            job.first();
        } catch (const std::exception& e) {
            failure = std::string("background task failed: ") + e.what();
        } catch (...) {
            failure = "background task failed: unknown error";
        }
        if (!failure.empty() && job.second) job.second(failure);
        job = {};  // what the job held is released before the pool is looked at again
        lock.lock();
    }
    --queue->live;
    queue->ended.notify_all();
}

}  // namespace quillet::fw
