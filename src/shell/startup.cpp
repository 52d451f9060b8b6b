#include "shell/startup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "account/auth_state.hpp"
#include "ai_chat/chat_state.hpp"
#include "framework/threads.hpp"
#include "shell/command_bridge.hpp"
#include "shell/dock_state.hpp"

namespace quillet {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

InstanceListener::~InstanceListener() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

uint16_t InstanceListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

Result<InstanceListener> bind_single_instance(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_error(errno));
    InstanceListener listener(fd);
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail(system_error(errno));
    auto address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(system_error(errno));
    if (::listen(fd, kSingleInstanceBacklog) != 0) return fail(system_error(errno));
    return listener;
}

void notify_running_instance(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    InstanceListener connection(fd);  // closes the socket on every path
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

void run_single_instance_listener(fw::AppHandle app, InstanceListener listener) {
    for (;;) {
        int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // Failures are ignored. One that persists (no free descriptor) would otherwise turn
            // this loop into a busy spin.
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (auto window = app->get_window("main")) {
            (void)window->show();
            (void)window->set_focus();
        }
        ::close(connection);
    }
}

int run(RunOptions options) {
    // 1-2. The guard. Any bind failure means another holder: pass the word on and end.
    auto listener = bind_single_instance(options.port);
    if (!listener) {
        notify_running_instance(options.port);
        return 0;
    }

    // 3. The sign-in slots, empty; the setup hook and the commands share them.
    account::AuthState auth;

    // 5. The application context, on a thread of its own with an 8 MiB stack.
    std::optional<Result<fw::AppContext>> built;
    auto started = options.setup.spawner.run_and_join(
        "app-context",
        [&] {
            try {
                built = options.build_context();
            } catch (const std::exception& e) {
                built = fail(e.what());
            }
        },
        kContextThreadStack);
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     started.error().c_str());
        return 101;
    }
    if (!built || !*built) {
        std::fprintf(stderr, "failed to build the application context%s%s\n", built ? ": " : "",
                     built ? built->error().c_str() : "");
        return 101;
    }

    // 4, 6. The application with its registrations, then the event loop.
    fw::AppHandle app;
    try {
        auto backend = options.make_backend();
        if (!backend) {
            std::fprintf(stderr,
                         "error while running Quillet: the window system is not available\n");
            return 101;
        }
        app = std::make_shared<fw::App>(std::move(backend), std::move(**built));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Quillet: %s\n", e.what());
        return 101;
    }
    app->manage(std::make_shared<account::AuthState>(auth));
    app->manage(std::make_shared<ai_chat::AiChatState>());
    app->manage(std::make_shared<DockState>());
    app->manage(std::make_shared<net::ClientProfiles>(options.setup.clients));
    app->manage(std::make_shared<account::LoginRetry>(options.setup.login_retry));
    app->manage(std::make_shared<media::InstallLimits>(options.setup.install_limits));
    app->manage(std::make_shared<fw::Spawner>(options.setup.spawner));
    // The hook runs once; it hands the listener on to the listener thread.
    auto guard = std::make_shared<std::optional<InstanceListener>>(std::move(*listener));
    app->set_setup_hook([auth, guard, setup = options.setup](fw::App& app) -> Status {
        if (!*guard) return fail("setup already ran");
        InstanceListener owned = std::move(**guard);
        guard->reset();
        return setup_app(app, auth, std::move(owned), setup);
    });
    app->set_command_handler(bridge::dispatch_invoke);
    if (options.on_app_built) options.on_app_built(app);

    try {
        return app->run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Quillet: %s\n", e.what());
        return 101;
    }
}

}  // namespace quillet
