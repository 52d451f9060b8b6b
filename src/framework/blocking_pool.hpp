#pragma once
// A fixed pool of threads for blocking work (the asynchronous commands).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::fw {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    // Lets the queued jobs finish and waits for the workers. A job may own what owns the pool,
    // so the pool can end on one of its own workers: that worker is not waited for.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues a job. A job that throws is reported through on_abnormal_end with a description,
    // never through the pool thread.
    void submit(std::function<void()> job,
                std::function<void(const std::string&)> on_abnormal_end = nullptr);

  private:
    // Shared with the workers, so that a worker outliving the pool never touches freed state.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<std::function<void()>, std::function<void(const std::string&)>>> jobs;
        bool stopping = false;
    };
    static void worker(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace quillet::fw
