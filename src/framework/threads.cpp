#include "framework/threads.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace quillet::fw {

namespace {

std::mutex g_fail_mutex;
int g_fail_count = 0;
std::string g_fail_text;

std::optional<std::string> injected_failure() {
    std::lock_guard lock(g_fail_mutex);
    if (g_fail_count <= 0) return std::nullopt;
    --g_fail_count;
    return g_fail_text;
}

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

Result<pthread_t> start_thread(std::string name, std::function<void()> body,
                               std::size_t stack_size) {
    if (auto text = injected_failure()) return fail(*text);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size > 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return fail(std::strerror(rc));
        }
    }
    auto* start = new ThreadStart{std::move(name), std::move(body)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return fail(std::strerror(rc));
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

Status run_on_thread_and_join(std::string name, std::function<void()> body,
                              std::size_t stack_size) {
    auto thread = start_thread(std::move(name), std::move(body), stack_size);
    if (!thread) return fail(thread.error());
    pthread_join(*thread, nullptr);
    return {};
}

void fail_next_thread_spawns(int n, std::string text) {
    std::lock_guard lock(g_fail_mutex);
    g_fail_count = n;
    g_fail_text = std::move(text);
}

}  // namespace quillet::fw
