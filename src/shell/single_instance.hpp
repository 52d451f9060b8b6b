#pragma once
// The single-instance guard on the loopback address: the bound listener, the second start's
// "show", and the listener that brings the pet forward for it. Only a connection that sends
// exactly "show" and ends counts, read with a short deadline and at most once a second, so
// other programs and web pages that connect to the port change nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/posix_io.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr uint16_t kSingleInstancePort = 47843;
inline constexpr std::string_view kShowMessage = "show";
inline constexpr int kSingleInstanceBacklog = 128;

// The bound single-instance listener: an owned socket, closed on destruction.
class InstanceListener {
  public:
    // Takes over the descriptor (-1: none).
    explicit InstanceListener(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    // The port it is bound to (useful when bound to port 0).
    uint16_t port() const;

  private:
    base::Fd fd_;
};

// Binds a listener on 127.0.0.1:port, backlog 128. Address reuse is on so that a restart is
// not refused while an earlier connection lingers in TIME_WAIT (a second live listener is still
// refused), and the socket is closed on exec. The error text is the system's.
Result<InstanceListener> bind_single_instance(uint16_t port);

// The second-instance path: connects to 127.0.0.1:port, writes "show" and closes. Every
// failure is silent.
void notify_running_instance(uint16_t port);

// How the listener reads its connections.
struct ShowRequestLimits {
    // A connection must have sent "show" and ended within this time after it was accepted.
    std::chrono::milliseconds read_deadline{500};
    // After a show, further requests are dropped for this long, however many arrive.
    std::chrono::milliseconds show_interval{1000};
    // Connections read at once; past this the oldest is closed to make room, so that a flood
    // of silent peers never keeps a later one waiting.
    std::size_t max_pending = 64;
};

// The listener's reading and deciding, apart from the window: accepts connections, reads each
// without blocking (at most 16 bytes a read) and calls on_show for a connection that sent
// exactly "show" and then ended, unless a show was made less than show_interval ago. Anything
// else (no bytes, other bytes, more bytes, a peer still open at its deadline) is closed
// without an answer. Everything runs on the thread that calls serve_for.
class ShowRequestReader {
  public:
    // Takes over the listener's socket (it is made non-blocking).
    ShowRequestReader(InstanceListener listener, ShowRequestLimits limits,
                      std::function<void()> on_show);

    // Handles what arrives for up to wait, then returns.
    void serve_for(std::chrono::milliseconds wait);

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        base::Fd fd;
        Clock::time_point deadline;
        std::string received;
    };
    void accept_all(Clock::time_point now);
    // Reads what the connection has; answers whether it is still open.
    bool read_from(Connection& connection, Clock::time_point now);
    void show(Clock::time_point now);

    InstanceListener listener_;
    ShowRequestLimits limits_;
    std::function<void()> on_show_;
    std::vector<Connection> pending_;  // oldest first
    std::optional<Clock::time_point> last_show_;
    Clock::time_point accept_paused_until_{};
};

// Body of the listener thread: shows and focuses the window "main" (when it exists) for each
// request ShowRequestReader accepts; the window requests are queued to the event loop. Never
// returns.
[[noreturn]] void run_single_instance_listener(fw::AppHandle app, InstanceListener listener,
                                               ShowRequestLimits limits = {});

}  // namespace quillet
