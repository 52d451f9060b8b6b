#pragma once
// The application handle: windows by label, events to every page, managed states, the command
// transport with its permission checks, the tray, paths, the blocking pool and exit.
#include <any>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "framework/app_context.hpp"
#include "framework/backend.hpp"
#include "framework/blocking_pool.hpp"
#include "framework/commands.hpp"
#include "framework/updater_commands.hpp"
#include "framework/window.hpp"

namespace quillet::fw {

// The origin of the pages served by the asset protocol, and the form of local-file addresses.
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kLocalFileOrigin = "asset://localhost";

// Name of the framework's own event that tells a page its native move-drag ended.
inline constexpr std::string_view kDragEndedEvent = "fw:drag-ended";
// Name of the framework's own event that tells a page its window gained or lost the focus.
inline constexpr std::string_view kFocusChangedEvent = "fw:focus-changed";

// Largest call message a page may send.
inline constexpr std::size_t kMaxCallMessageBytes = 16 * 1024 * 1024;

// A call as the backend receives it from a page.
struct PageCall {
    std::string window_label;
    std::string origin;  // origin_of the calling page's address
    std::string name;
    std::optional<ojson> args;  // absent when the call carried raw bytes
};

class App : public std::enable_shared_from_this<App> {
  public:
    using CommandHandler = std::function<bool(App&, Invoke&)>;
    using SetupHook = std::function<Status(App&)>;

    App(std::unique_ptr<Backend> backend, AppContext context);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }

    // Registrations, made before run().
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
    void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }

    // The managed state of type T, or null when it was never registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // Creates the configured windows, runs the setup hook when the loop starts and runs the
    // loop. Returns the exit code. A failing setup hook writes its message to standard error
    // and ends with 101.
    int run();

    // Windows. get_window answers null when no window has the label.
    WindowPtr get_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    // Builds a window at run time (on the loop thread; from another thread the call waits).
    Result<WindowPtr> build_window(const WindowConfig& config);

    // Sends an event to every page served by the program's own asset protocol.
    Status emit(std::string_view event, const ojson& payload);

    // Ends the event loop; run() then returns code.
    void exit(int code);
    // A fatal failure: writes message to standard error and ends the loop with code 101.
    void fatal(const std::string& message);
    // The exit code asked for, once exit() or fatal() was called.
    std::optional<int> exit_requested() const;

    // Any thread.
    void post(std::function<void()> task);
    bool on_loop_thread() const;

    // Runs op on the loop thread and waits for its result (runs at once on the loop thread).
    template <class T>
    T run_on_loop(std::function<T()> op);

    Status create_tray(TrayConfig config);
    const PathService& paths() const;
    std::unique_ptr<KeyPressSource> key_press_source();
    BlockingPool& blocking_pool() { return *pool_; }
    Backend& backend() { return *backend_; }

    // Entries of the backend. A page finished loading url in the window.
    void page_loaded(const std::string& label, const std::string& url);
    // A raw call message from a page: JSON {"cmd": name, "args": value} (or "bytes": true).
    void handle_page_message(const std::string& label, const std::string& origin,
                             std::string_view message, Responder responder);
    void handle_page_call(PageCall call, Responder responder);
    // The backend saw the native window close.
    void window_destroyed(const std::string& label);

    // Whether a page from origin in window label may use built-in command name.
    bool builtin_allowed(const std::string& label, const std::string& origin,
                         const std::string& name) const;

  private:
    // Whether a page from origin is the program's own, shown in one of the configured windows
    // (a window built at run time, such as the event video's, is not).
    bool is_own_page(std::string_view label, std::string_view origin) const;
    void handle_builtin(const PageCall& call, const Responder& responder);

    std::unique_ptr<Backend> backend_;
    AppContext context_;
    std::unique_ptr<BlockingPool> pool_;
    std::unique_ptr<UpdaterCommands> updater_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;

    mutable std::mutex states_mutex_;
    std::map<std::type_index, std::any> states_;

    mutable std::mutex exit_mutex_;
    std::optional<int> exit_code_;

    mutable std::mutex windows_mutex_;
    std::map<std::string, WindowPtr, std::less<>> windows_;
    std::map<std::string, std::string, std::less<>> page_origins_;  // label -> origin of its page
};

using AppHandle = std::shared_ptr<App>;

template <class T>
T App::run_on_loop(std::function<T()> op) {
    if (on_loop_thread()) return op();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, op = std::move(op)] { promise->set_value(op()); });
    return future.get();
}

}  // namespace quillet::fw
