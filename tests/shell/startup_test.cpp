#include "shell/startup.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "account/auth_state.hpp"
#include "ai_chat/chat_state.hpp"
#include "config/app_config.hpp"
#include "framework/memory/memory_backend.hpp"
#include "framework/threads.hpp"
#include "shell/dock_state.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"
#include "support/program_values.hpp"

namespace quillet {
namespace {

using quillet::testing_support::connect_loopback;
using quillet::testing_support::eventually;
using quillet::testing_support::free_port;
using quillet::testing_support::loopback;
using quillet::testing_support::TempDir;

// The program on the memory backend, on a thread of its own.
struct Instance {
    std::shared_ptr<fw::memory::MemoryWorld> world = std::make_shared<fw::memory::MemoryWorld>();
    TempDir roaming;
    fw::memory::MemoryBackend* backend = nullptr;
    std::promise<fw::AppHandle> built;
    fw::AppHandle app;
    std::thread thread;
    std::atomic<int> code{-1};
    SetupOptions setup;

    RunOptions options(uint16_t port) {
        world->roaming = roaming.path();
        RunOptions o;
        o.port = port;
        o.setup = setup;
        o.make_backend = [this] {
            auto b = std::make_unique<fw::memory::MemoryBackend>(world);
            backend = b.get();
            return b;
        };
        o.build_context = [] { return config::create_app_context(); };
        o.setup.media_server.port = 0;
        o.on_app_built = [this](const fw::AppHandle& a) { built.set_value(a); };
        return o;
    }

    void start(uint16_t port) {
        auto o = options(port);
        auto future = built.get_future();
        thread = std::thread([this, o] { code = run(o); });
        app = future.get();
        ASSERT_TRUE(eventually([&] { return count("pet-chat.hide") == 1; })) << "setup did not end";
    }

    std::size_t count(const std::string& entry) {
        std::lock_guard lock(world->mutex);
        return std::ranges::count(world->log, entry);
    }
    fw::memory::MemoryWorld::WindowRecord window(const std::string& label) {
        std::lock_guard lock(world->mutex);
        return world->windows[label];
    }
    std::size_t log_size() {
        std::lock_guard lock(world->mutex);
        return world->log.size();
    }
    std::vector<std::string> log_since(std::size_t from) {
        std::lock_guard lock(world->mutex);
        return {world->log.begin() + from, world->log.end()};
    }
    void hide_main() {
        app->post([a = app] { (void)a->get_window("main")->hide(); });
        ASSERT_TRUE(eventually([&] { return !window("main").visible; }));
    }
    // Quits through the tray, as the user would.
    int quit() {
        app->post([this] { world->tray->on_menu_event("quit"); });
        thread.join();
        return code;
    }
};

TEST(Startup, FirstStartCreatesTheWindowsHiddenAndShowsOnlyThePet) {
    Instance first;
    first.start(free_port());
    for (const char* label : {"main", "live", "pet-chat"}) {
        auto w = first.window(label);
        EXPECT_TRUE(w.exists) << label;
        EXPECT_FALSE(w.config.visible) << label << " is created hidden";
    }
    EXPECT_TRUE(first.window("main").visible);
    EXPECT_FALSE(first.window("live").visible);
    EXPECT_FALSE(first.window("pet-chat").visible);
    EXPECT_EQ(first.quit(), 0);
}

TEST(Startup, ManagesEveryProgramValueWithTheSettingsOfItsSetup) {
    auto started = std::make_shared<std::atomic<int>>(0);
    Instance first;
    first.setup = testing_support::distinct_setup(started);
    first.start(free_port());
    testing_support::expect_program_values(*first.app, first.setup, started);
    EXPECT_EQ(first.quit(), 0);
}

TEST(Startup, SecondStartShowsTheRunningPetAndEndsWithZero) {
    auto port = free_port();
    Instance first;
    first.start(port);
    first.hide_main();  // hidden through the tray
    auto before = first.log_size();

    bool second_built_backend = false;
    RunOptions second;
    second.port = port;
    second.make_backend = [&]() -> std::unique_ptr<fw::Backend> {
        second_built_backend = true;
        return nullptr;
    };
    second.build_context = [] { return config::create_app_context(); };
    EXPECT_EQ(run(second), 0);
    EXPECT_FALSE(second_built_backend) << "a second instance creates nothing";

    ASSERT_TRUE(eventually([&] { return first.count("main.set_focus") == 1; }));
    EXPECT_TRUE(first.window("main").visible);
    EXPECT_TRUE(first.window("main").focused);
    EXPECT_EQ(first.log_since(before), (std::vector<std::string>{"main.show", "main.set_focus"}));
    EXPECT_EQ(first.quit(), 0);
}

TEST(Startup, ConnectionsThatAreNoSecondStartChangeNothing) {
    auto port = free_port();
    Instance first;
    first.start(port);
    first.hide_main();
    auto before = first.log_size();
    // A bare connection, a web page's request and a long text: each is closed, none answered.
    for (std::string bytes : {std::string(), std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                              std::string(200000, 'x')}) {
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        if (!bytes.empty())
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        char c;
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssize_t got = ::recv(fd, &c, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "not closed";
        ::close(fd);
    }
    // Whatever the connections posted to the loop has run once a task posted after them has.
    std::promise<void> drained;
    first.app->post([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(first.log_since(before), std::vector<std::string>{});
    EXPECT_FALSE(first.window("main").visible);

    notify_running_instance(port);
    ASSERT_TRUE(eventually([&] { return first.count("main.set_focus") == 1; }));
    EXPECT_TRUE(first.window("main").visible);
    EXPECT_EQ(first.quit(), 0);
}

TEST(Startup, AnotherProgramOnThePortGetsShowAndNothingStarts) {
    auto other = bind_single_instance(0);
    ASSERT_TRUE(other);
    bool built = false;
    RunOptions options;
    options.port = other->port();
    options.make_backend = [&]() -> std::unique_ptr<fw::Backend> {
        built = true;
        return nullptr;
    };
    auto result = std::async(std::launch::async, [&] { return run(options); });
    int peer = ::accept(other->fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string got;
    char buffer[16];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    ::close(peer);
    EXPECT_EQ(got, "show");
    EXPECT_EQ(result.get(), 0);
    EXPECT_FALSE(built);
}

TEST(Startup, APortHeldWithoutAListenerEndsSilentlyWithZero) {
    // Bound but not listening: the bind fails and so does the connection.
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &length);
    RunOptions options;
    options.port = ntohs(a.sin_port);
    options.make_backend = []() -> std::unique_ptr<fw::Backend> {
        ADD_FAILURE() << "nothing is created";
        return nullptr;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::close(held);
}

TEST(Startup, ContextFailuresEndWith101) {
    {
        Instance i;
        auto o = i.options(free_port());
        o.build_context = []() -> Result<fw::AppContext> { return fail("no windows configured"); };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(o), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "failed to build the application context: no windows configured\n");
        EXPECT_EQ(i.backend, nullptr);
    }
    {
        Instance i;
        auto o = i.options(free_port());
        o.setup.spawner.start = [](std::string, std::function<void()>, std::size_t) -> Status {
            return fail("Resource temporarily unavailable");
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(o), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
    }
    {
        Instance i;
        auto o = i.options(free_port());
        o.make_backend = [] { return std::unique_ptr<fw::Backend>(); };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(o), 101);
        EXPECT_EQ(
            ::testing::internal::GetCapturedStderr().rfind("error while running Quillet: ", 0), 0u);
    }
}

TEST(Startup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    Instance i;
    auto o = i.options(free_port());
    std::size_t stack = 0;
    std::thread::id caller = std::this_thread::get_id(), builder;
    o.build_context = [&]() -> Result<fw::AppContext> {
        builder = std::this_thread::get_id();
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return fail("stop here");
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(o), 101);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_NE(builder, caller);
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(SingleInstanceGuard, RefusesASecondListenerButNotALingeringConnection) {
    auto first = bind_single_instance(0);
    ASSERT_TRUE(first);
    auto port = first->port();
    EXPECT_FALSE(bind_single_instance(port)) << "a live listener holds the port";
    EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);

    // The listener's side closes first, so the port has a connection in TIME_WAIT.
    int client = connect_loopback(port);
    ASSERT_GE(client, 0);
    int served = ::accept(first->fd(), nullptr, nullptr);
    ASSERT_GE(served, 0);
    ::close(served);
    char c;
    EXPECT_EQ(::recv(client, &c, 1, 0), 0);
    ::close(client);
    *first = InstanceListener(-1);

    auto again = bind_single_instance(port);
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

}  // namespace
}  // namespace quillet
