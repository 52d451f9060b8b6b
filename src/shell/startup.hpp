#pragma once
// Process start-up: the single-instance guard on the loopback address, the managed states, the
// setup hook and command handler, the application context built on a thread with an 8 MiB
// stack, and the event loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/app_context.hpp"
#include "framework/backend.hpp"
#include "shell/setup_app.hpp"

namespace quillet {

inline constexpr uint16_t kSingleInstancePort = 47843;
inline constexpr std::string_view kShowMessage = "show";
inline constexpr int kSingleInstanceBacklog = 128;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The bound single-instance listener: an owned socket, closed on destruction.
class InstanceListener {
  public:
    explicit InstanceListener(int fd) : fd_(fd) {}
    ~InstanceListener();
    InstanceListener(InstanceListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceListener& operator=(InstanceListener&& other) noexcept;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    int fd() const { return fd_; }
    // The port it is bound to (useful when bound to port 0).
    uint16_t port() const;

  private:
    int fd_ = -1;
};

// Binds a listener on 127.0.0.1:port, backlog 128. Address reuse is on so that a restart is
// not refused while an earlier connection lingers in TIME_WAIT (a second live listener is still
// refused), and the socket is closed on exec. The error text is the system's.
Result<InstanceListener> bind_single_instance(uint16_t port);

// The second-instance path: connects to 127.0.0.1:port, writes "show" and closes. Every
// failure is silent.
void notify_running_instance(uint16_t port);

// Body of the listener thread: for every accepted connection, shows and focuses the window
// "main" when it exists and closes the connection unread. Never returns.
[[noreturn]] void run_single_instance_listener(fw::AppHandle app, InstanceListener listener);

struct RunOptions {
    uint16_t port = kSingleInstancePort;
    // Creates the platform backend; called only once this process holds the guard.
    std::function<std::unique_ptr<fw::Backend>()> make_backend;
    // Builds the application context; runs on the 8 MiB configuration thread.
    std::function<Result<fw::AppContext>()> build_context;
    SetupOptions setup;
    // Called with the application once it is built, before the event loop runs.
    std::function<void(const fw::AppHandle&)> on_app_built;
};

// Runs the program; answers the process's exit code: 0 for every normal end (the second
// instance included), 101 for a fatal failure, whose message went to standard error.
int run(RunOptions options);

}  // namespace quillet
