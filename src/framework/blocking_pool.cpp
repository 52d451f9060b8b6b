#include "framework/blocking_pool.hpp"

#include <exception>

namespace quillet::fw {

BlockingPool::BlockingPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void BlockingPool::submit(std::function<void()> job,
                          std::function<void(const std::string&)> on_abnormal_end) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(job), std::move(on_abnormal_end));
    }
    wake_.notify_one();
}

void BlockingPool::worker() {
    for (;;) {
        std::pair<std::function<void()>, std::function<void(const std::string&)>> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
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
