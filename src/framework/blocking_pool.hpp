#pragma once
// A fixed pool of threads for blocking work (the asynchronous commands).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::fw {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues a job. A job that throws is reported through on_abnormal_end with a description,
    // never through the pool thread.
    void submit(std::function<void()> job,
                std::function<void(const std::string&)> on_abnormal_end = nullptr);

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, std::function<void(const std::string&)>>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quillet::fw
