#include "shell/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quillet {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Bytes taken from a connection in one read: "show" and a little more, never a request's worth.
constexpr std::size_t kReadBytes = 16;
// Connections accepted in one go before the pending ones are read again.
constexpr int kAcceptsPerRound = 256;
// A failure to accept that persists (no free descriptor) pauses accepting for this long, so the
// loop does not spin on a listener that stays readable.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

}  // namespace

uint16_t InstanceListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

Result<InstanceListener> bind_single_instance(uint16_t port) {
    base::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return fail(base::errno_text(errno));
    const int fd = socket.get();
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail(base::errno_text(errno));
    auto address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(base::errno_text(errno));
    if (::listen(fd, kSingleInstanceBacklog) != 0) return fail(base::errno_text(errno));
    return InstanceListener(socket.release());
}

void notify_running_instance(uint16_t port) {
    base::Fd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return;  // closed on every path below: the end of the message
    const int fd = connection.get();
    auto address = loopback(port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return;
    std::string_view rest = kShowMessage;
    while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

ShowRequestReader::ShowRequestReader(InstanceListener listener, ShowRequestLimits limits,
                                     std::function<void()> on_show)
    : listener_(std::move(listener)), limits_(limits), on_show_(std::move(on_show)) {
    limits_.max_pending = std::max<std::size_t>(limits_.max_pending, 1);
    int flags = ::fcntl(listener_.fd(), F_GETFL);
    if (flags >= 0) ::fcntl(listener_.fd(), F_SETFL, flags | O_NONBLOCK);
}

void ShowRequestReader::show(Clock::time_point now) {
    if (last_show_ && now - *last_show_ < limits_.show_interval) return;
    last_show_ = now;
    if (on_show_) on_show_();
}

bool ShowRequestReader::read_from(Connection& connection, Clock::time_point now) {
    char buffer[kReadBytes];
    for (;;) {
        ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) {
            if (connection.received == kShowMessage) show(now);
            return false;
        }
        connection.received.append(buffer, static_cast<std::size_t>(n));
        // Bytes that are not the message (an HTTP request, anything longer) end it at once.
        if (!kShowMessage.starts_with(connection.received)) return false;
    }
}

void ShowRequestReader::accept_all(Clock::time_point now) {
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until_ = now + kAcceptPause;
            return;
        }
        Connection connection{base::Fd(fd), now + limits_.read_deadline, {}};
        // A second start has usually written and closed by now: decided without waiting.
        if (!read_from(connection, now)) continue;
        if (pending_.size() >= limits_.max_pending) pending_.erase(pending_.begin());
        pending_.push_back(std::move(connection));
    }
}

void ShowRequestReader::serve_for(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    std::vector<pollfd> polled;
    for (;;) {
        auto now = Clock::now();
        std::erase_if(pending_, [&](const Connection& c) { return c.deadline <= now; });
        if (now >= end) return;

        auto wake = end;
        polled.clear();
        const bool accepting = now >= accept_paused_until_;
        polled.push_back({accepting ? listener_.fd() : -1, POLLIN, 0});
        if (!accepting) wake = std::min(wake, accept_paused_until_);
        for (const auto& connection : pending_) {
            polled.push_back({connection.fd.get(), POLLIN, 0});
            wake = std::min(wake, connection.deadline);
        }
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        int ready = ::poll(polled.data(), polled.size(),
                           static_cast<int>(std::clamp<long long>(timeout, 0, INT_MAX)));
        if (ready <= 0) continue;  // a timeout, or an interruption: deadlines are looked at again

        now = Clock::now();
        std::vector<Connection> open;
        open.reserve(pending_.size());
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto& connection = pending_[i];
            if (polled[i + 1].revents == 0 || read_from(connection, now))
                open.push_back(std::move(connection));
        }
        pending_ = std::move(open);
        if (polled[0].revents != 0) accept_all(now);
    }
}

void run_single_instance_listener(fw::AppHandle app, InstanceListener listener,
                                  ShowRequestLimits limits) {
    ShowRequestReader reader(std::move(listener), limits, [app] {
        if (auto window = app->get_window("main")) {
            (void)window->show();
            (void)window->set_focus();
        }
    });
    for (;;) reader.serve_for(std::chrono::hours(1));
}

}  // namespace quillet
