/*
 * Starts POSIX threads with a name and an optional stack size, handing the body to the new thread
 * in a heap record; failures come back as the system's error text. spawn_detached detaches what
 * start_thread created. run_and_join runs a body through the Spawner's own start and blocks until
 * the body finishes.
 */
#include "framework/threads.hpp"

#include <pthread.h>

#include <future>
#include <memory>

#include "base/posix_io.hpp"

namespace quillet::fw {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* raw) {
    // From here the new thread owns the record and frees it when the body returns.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

Result<pthread_t> start_thread(std::string name, std::function<void()> body,
                               std::size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size > 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return fail(base::errno_text(rc));
        }
    }
    auto* start = new ThreadStart{std::move(name), std::move(body)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so the record is still this function's to free.
        delete start;
        return fail(base::errno_text(rc));
    }
    return thread;
}

}  // namespace

Status spawn_detached(std::string name, std::function<void()> body, std::size_t stack_size) {
    auto thread = start_thread(std::move(name), std::move(body), stack_size);
    if (!thread) return fail(thread.error());
    pthread_detach(*thread);
    return {};
}

Status Spawner::run_and_join(std::string name, std::function<void()> body,
                             std::size_t stack_size) const {
    std::promise<void> ended;
    auto done = ended.get_future();
    auto started = start(
        std::move(name),
        [&] {
            body();
            ended.set_value();
        },
        stack_size);
    if (!started) return started;
    // Waiting here keeps body and ended alive for the lambda, which holds both by reference.
    done.wait();
    return {};
}

}  // namespace quillet::fw
