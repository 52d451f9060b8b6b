#pragma once
// A pool of threads for blocking work (the asynchronous commands). It keeps a few threads and
// grows on demand: a job submitted while every thread is busy gets a thread of its own, up to a
// ceiling, so work that waits on a slow peer never holds back a job that could run now. Threads
// above the few it keeps end after a spell without work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillet::fw {

class BlockingPool {
  public:
    // kept: threads that stay for the life of the pool (made as jobs need them); most: the
    // ceiling, past which jobs wait in order for a free thread; idle: how long a thread above
    // the kept ones waits for work before it ends.
    explicit BlockingPool(std::size_t kept, std::size_t most = 0,
                          std::chrono::milliseconds idle = std::chrono::seconds(10));
    // Lets the queued jobs finish and waits for the workers. A job may own what owns the pool,
    // so the pool can end on one of its own workers: that worker is not waited for.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues a job. A job that throws is reported through on_abnormal_end with a description,
    // never through the pool thread.
    void submit(std::function<void()> job,
                std::function<void(const std::string&)> on_abnormal_end = nullptr);

    // Threads alive now (for tests and diagnostics).
    std::size_t threads() const;

  private:
    using Job = std::pair<std::function<void()>, std::function<void(const std::string&)>>;
    // Shared with the workers, which are detached, so that a worker outliving the pool never
    // touches freed state.
    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;  // a worker ended
        std::deque<Job> jobs;
        std::size_t kept = 1;
        std::size_t most = 1;
        std::chrono::milliseconds idle{0};
        std::size_t live = 0;  // workers alive
        std::size_t idle_workers = 0;
        bool stopping = false;
    };
    static void worker(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace quillet::fw
