#include "shell/single_instance.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using quillet::testing_support::connect_loopback;
using quillet::testing_support::eventually;

// Whether the listener has closed its side: the peer reads the end (or a reset) within 5 s.
bool closed_by_listener(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A reader on a port of its own, served on a thread until the end of the test; shows counts
// the requests it acted on.
struct Served {
    std::atomic<int> shows{0};
    std::atomic<bool> stop{false};
    uint16_t port = 0;
    std::thread thread;

    explicit Served(ShowRequestLimits limits = {}) {
        auto listener = bind_single_instance(0);
        EXPECT_TRUE(listener);
        port = listener->port();
        thread = std::thread([this, limits, owned = std::move(*listener)]() mutable {
            ShowRequestReader reader(std::move(owned), limits, [this] { ++shows; });
            while (!stop) reader.serve_for(20ms);
        });
    }
    ~Served() {
        stop = true;
        thread.join();
    }
};

TEST(ShowRequests, OnlyShowThenTheEndCountsAndEverythingElseIsClosedUnanswered) {
    Served served;
    const std::vector<std::string> others = {
        "",  // a bare connection
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:47843\r\nOrigin: https://site.example\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nshow",
        "show / HTTP/1.1\r\n\r\n",  // a page's request with the method "show"
        "SHOW",
        "sho",
        "show\n",
        "showshow",
        std::string("\0show", 5),
        std::string(200000, 'x'),
    };
    for (const auto& bytes : others) {
        int fd = connect_loopback(served.port);
        ASSERT_GE(fd, 0);
        if (!bytes.empty())
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closed_by_listener(fd)) << bytes.substr(0, 20);
        ::close(fd);
        EXPECT_EQ(served.shows, 0) << "shown for " << bytes.substr(0, 20);
    }

    // A second start's message, also when it arrives a byte at a time.
    int slow = connect_loopback(served.port);
    ASSERT_GE(slow, 0);
    for (char c : kShowMessage) {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(::send(slow, &c, 1, MSG_NOSIGNAL), 1);
    }
    ::close(slow);
    EXPECT_TRUE(eventually([&] { return served.shows == 1; }));
}

TEST(ShowRequests, SilentPeersKeepNoLaterRequestWaiting) {
    // The silent peers would hold their connections for 20 s each.
    Served served({.read_deadline = 20s, .max_pending = 8});
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) silent.push_back(connect_loopback(served.port));
    // One that sent the message but keeps its side open has not ended it: not yet a request.
    int open = connect_loopback(served.port);
    ASSERT_EQ(::send(open, "show", 4, MSG_NOSIGNAL), 4);

    auto began = std::chrono::steady_clock::now();
    notify_running_instance(served.port);
    EXPECT_TRUE(eventually([&] { return served.shows == 1; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    // Past the bound of pending connections the oldest were closed.
    EXPECT_TRUE(closed_by_listener(silent.front()));
    for (int fd : silent) ::close(fd);
    ::close(open);
}

TEST(ShowRequests, APeerStillOpenAtItsDeadlineIsClosed) {
    Served served({.read_deadline = 100ms});
    int open = connect_loopback(served.port);
    ASSERT_EQ(::send(open, "show", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(closed_by_listener(open));
    ::close(open);
    EXPECT_EQ(served.shows, 0);
}

TEST(ShowRequests, AFloodOfShowsShowsOncePerInterval) {
    Served served({.show_interval = 1s});
    auto began = std::chrono::steady_clock::now();
    // Fewer than the listener's backlog, so that none waits for a retry of its connection
    // should the reader be kept from running for a moment.
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 30; ++i) notify_running_instance(served.port);
        });
    for (auto& s : senders) s.join();
    ASSERT_LT(std::chrono::steady_clock::now() - began, 500ms)
        << "the flood outlasted the interval";
    EXPECT_TRUE(eventually([&] { return served.shows == 1; }));
    // Every one of them has been read once a last one is closed unanswered.
    int last = connect_loopback(served.port);
    ::shutdown(last, SHUT_WR);
    EXPECT_TRUE(closed_by_listener(last));
    ::close(last);
    EXPECT_EQ(served.shows, 1);

    // The next interval takes one again.
    std::this_thread::sleep_until(began + 1100ms);
    notify_running_instance(served.port);
    EXPECT_TRUE(eventually([&] { return served.shows == 2; }));
}

}  // namespace
}  // namespace quillet
