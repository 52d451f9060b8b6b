#include "framework/blocking_pool.hpp"

#include <exception>

namespace quillet::fw {

BlockingPool::BlockingPool(std::size_t threads) : queue_(std::make_shared<Queue>()) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([queue = queue_] { worker(queue); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // ends by itself once the job that is ending the pool returns
        } else {
            t.join();
        }
    }
}

void BlockingPool::submit(std::function<void()> job,
                          std::function<void(const std::string&)> on_abnormal_end) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.emplace_back(std::move(job), std::move(on_abnormal_end));
    }
    queue_->wake.notify_one();
}

void BlockingPool::worker(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::pair<std::function<void()>, std::function<void(const std::string&)>> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
            if (queue->jobs.empty()) return;  // stopping, nothing left
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        std::string failure;
        try {
            job.first();
            continue;
        } catch (const std::exception& e) {
            failure = std::string("background task failed: ") + e.what();
        } catch (...) {
            failure = "background task failed: unknown error";
        }
        if (job.second) job.second(failure);
    }
}

}  // namespace quillet::fw
