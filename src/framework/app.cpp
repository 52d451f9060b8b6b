/*
 * Wires a backend to the rest of the framework. App owns the backend, the configuration, a
 * blocking thread pool and the updater's commands. run() builds the start windows and then hands
 * control to the backend's loop, which runs the setup hook once it starts. The backend reports
 * back through page_loaded, window_destroyed and handle_page_message. A call must pass the size
 * and JSON checks, then is_own_page, then for built-ins the permission set and the updater's
 * window list; any other call goes to the registered command handler. windows_ and page_origins_
 * share windows_mutex_, and emit reads page_origins_ to choose which pages hear an event.
 */
#include "framework/app.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "framework/builtin_commands.hpp"
#include "framework/origin.hpp"
#include "framework/updater.hpp"
#include "net/json_read.hpp"

namespace quillet::fw {

namespace {

// The blocking pool's ceiling: far above what the pages ask at once (a handful of pictures and
// lists at start), low enough that a flood of calls cannot exhaust the process's threads.
constexpr std::size_t kMostBlockingThreads = 64;

// Shared wording of every permission refusal in this file.
std::string not_allowed(const std::string& name) {
    return "Command " + name + " not allowed by ACL";
}

}  // namespace

// The pool and the updater are built before attach, so the backend is handed an App whose members
// are all in place. hardware_concurrency() answers 0 when it is unknown; max still gives the pool
// 4 in that case.
App::App(std::unique_ptr<Backend> backend, AppContext context)
    : backend_(std::move(backend)), context_(std::move(context)) {
    // A few threads kept, more while calls wait on the network, so that a slow service never
    // holds back local work.
    pool_ = std::make_unique<BlockingPool>(std::max(4u, std::thread::hardware_concurrency()),
                                           kMostBlockingThreads);
    // The updater gets a copy of the configuration with its User-Agent replaced, so product
    // "Notes" sends "Notes-updater", while context_.updater keeps the default.
    UpdaterConfig updater = context_.updater;
    updater.user_agent = context_.product_name + "-updater";
    updater_ = std::make_unique<UpdaterCommands>(Updater(std::move(updater), context_.version));
    backend_->attach(*this);
}

App::~App() = default;

// The first start window that fails to build ends run() with 101 before the loop starts, so the
// setup hook never runs; windows built before it stay in windows_.
int App::run() {
    // This process holds the single-instance guard by now, so no install of another is running.
    if (auto program = backend_->program_path()) remove_update_leftovers(*program);
    for (const auto& config : context_.windows) {
        if (!config.create_at_start) continue;
        auto created = build_window(config);
        if (!created) {
            std::fprintf(stderr, "error while running %s: %s\n", context_.product_name.c_str(),
                         created.error().c_str());
            return 101;
        }
    }
    // The hook is skipped when exit() came before the loop started. A failure is reported as fatal
    // only when the hook did not itself ask to exit, so an exit code chosen inside the hook is
    // kept.
    return backend_->run([this] {
        if (!setup_hook_) return;
        if (exit_requested()) return;
        auto status = setup_hook_(*this);
        if (!status && !exit_requested()) {
            fatal("Failed to setup app: error encountered during setup hook: " + status.error());
        }
    });
}

WindowPtr App::get_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    // windows_ compares with std::less<>, so the string_view label is looked up without building a
    // std::string.
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

// This runs on the loop thread, and every insertion into windows_ in this file happens here, so
// the duplicate check and the insert cannot interleave with another build. The lock is taken again
// only for the insert, because get_window takes it itself.
Result<WindowPtr> App::build_window(const WindowConfig& config) {
    return run_on_loop<Result<WindowPtr>>([this, config]() -> Result<WindowPtr> {
        if (get_window(config.label)) {
            return fail("a window with label `" + config.label + "` already exists");
        }
        auto native = backend_->create_window(config);
        if (!native) return fail(native.error());
        auto window = std::make_shared<Window>(*this, config.label, std::move(*native));
        std::lock_guard lock(windows_mutex_);
        windows_[config.label] = window;
        return window;
    });
}

// A label with no entry, such as a second report for the same window, is ignored. mark_destroyed
// comes before the erase so that any WindowPtr still held elsewhere sees the window as gone. The
// origin is dropped as well, so emit stops targeting the label.
void App::window_destroyed(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->mark_destroyed();
    windows_.erase(it);
    page_origins_.erase(label);
}

// Each navigation overwrites the entry, so emit follows the origin of the page now shown, not the
// first one loaded.
void App::page_loaded(const std::string& label, const std::string& url) {
    std::lock_guard lock(windows_mutex_);
    page_origins_[label] = origin_of(url);
}

// Targets are gathered under the lock but sent after it is released, so send_to_page never runs
// while windows_mutex_ is held. From another thread delivery is posted, and emit returns success
// before any page has the event.
Status App::emit(std::string_view event, const ojson& payload) {
    ojson message{{"event", event}, {"payload", payload}};
    auto deliver = [this, message = std::move(message)] {
        std::vector<std::string> targets;
        {
            std::lock_guard lock(windows_mutex_);
            for (const auto& [label, origin] : page_origins_)
                if (is_own_page(label, origin)) targets.push_back(label);
        }
        for (const auto& label : targets) backend_->send_to_page(label, message);
    };
    if (on_loop_thread()) {
        deliver();
    } else {
        post(std::move(deliver));
    }
    return {};
}

// The first code asked for is kept: exit(0) followed by fatal() leaves exit_requested() at 0, yet
// backend_->quit runs on every call, with 101 the second time.
void App::exit(int code) {
    {
        std::lock_guard lock(exit_mutex_);
        if (!exit_code_) exit_code_ = code;
    }
    backend_->quit(code);
}

void App::fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // Flushed before quitting, so the message is written out before the loop is told to stop.
    std::fflush(stderr);
    exit(101);
}

std::optional<int> App::exit_requested() const {
    std::lock_guard lock(exit_mutex_);
    return exit_code_;
}

void App::post(std::function<void()> task) { backend_->post(std::move(task)); }
bool App::on_loop_thread() const { return backend_->on_loop_thread(); }
Status App::create_tray(TrayConfig config) { return backend_->create_tray(std::move(config)); }
const PathService& App::paths() const { return backend_->paths(); }
std::unique_ptr<KeyPressSource> App::key_press_source() { return backend_->key_press_source(); }

void App::handle_page_message(const std::string& label, const std::string& origin,
                              std::string_view message, Responder responder) {
    // The size is checked before parsing, so a message over the 16 MiB limit is refused without
    // being read.
    if (message.size() > kMaxCallMessageBytes) {
        responder.reject(std::string("invalid call message: too large"));
        return;
    }
    // Read as every outside JSON is: nesting bounded (a deep message would otherwise overflow
    // the stack of whatever walks it later) and in time linear in its size.
    auto read = net::parse_json(message);
    if (!read || !read->is_object() || !read->contains("cmd") || !(*read)["cmd"].is_string()) {
        responder.reject(std::string("invalid call message"));
        return;
    }
    ojson& parsed = *read;
    PageCall call{label, origin, parsed["cmd"].get<std::string>(), std::nullopt};
    auto bytes = parsed.find("bytes");
    // When "bytes" is true, args stays absent, which marks a raw-bytes call. Otherwise a missing
    // "args" becomes an empty object, so {"cmd":"ping"} carries args {}.
    if (bytes == parsed.end() || *bytes != true) {
        auto args = parsed.find("args");
        call.args = args == parsed.end() ? ojson::object() : *args;
    }
    handle_page_call(std::move(call), std::move(responder));
}

bool App::builtin_allowed(const std::string& label, const std::string& origin,
                          const std::string& name) const {
    // All three must hold: the page's own origin, a label listed in permission_windows, and the
    // name in granted_builtins.
    if (origin != kPageOrigin) return false;
    if (std::ranges::find(context_.permission_windows, label) == context_.permission_windows.end())
        return false;
    return context_.granted_builtins.contains(name);
}

// Checked against the configured windows, not windows_. A window built at run time never
// qualifies, even when it loads a page from kPageOrigin.
bool App::is_own_page(std::string_view label, std::string_view origin) const {
    return origin == kPageOrigin &&
           std::ranges::any_of(context_.windows, [&](const auto& w) { return w.label == label; });
}

// Every call must first come from an own page. Built-ins then need the permission grant. Only
// names that are not built-in reach command_handler_, and an unset handler or one answering false
// gives "not found".
void App::handle_page_call(PageCall call, Responder responder) {
    if (!is_own_page(call.window_label, call.origin)) {
        responder.reject(not_allowed(call.name));
        return;
    }
    if (is_builtin_command(call.name)) {
        if (!builtin_allowed(call.window_label, call.origin, call.name)) {
            responder.reject(not_allowed(call.name));
            return;
        }
        handle_builtin(call, responder);
        return;
    }
    Invoke invoke{call.name, std::move(call.args), call.window_label, responder};
    bool handled = command_handler_ && command_handler_(*this, invoke);
    if (!handled) responder.reject("Command " + call.name + " not found");
}

void App::handle_builtin(const PageCall& call, const Responder& responder) {
    const std::string& name = call.name;
    // Raw-bytes calls reach built-ins with an empty object as args.
    auto args = call.args.value_or(ojson::object());
    if (UpdaterCommands::handles(name)) {
        const auto& allowed = context_.updater.windows;
        // Only names starting with "updater." are limited to updater.windows; other names that
        // UpdaterCommands handles need only the built-in grant.
        if (name.starts_with("updater.") &&
            std::ranges::find(allowed, call.window_label) == allowed.end())
            return responder.reject(not_allowed(name));
        return updater_->handle(*this, call.window_label, name, args, responder);
    }
    auto window = get_window(call.window_label);
    // Only "window." commands require a live window; other built-ins receive a null window when
    // the label has none.
    if (name.starts_with("window.") && !window)
        return responder.reject(std::string("window not found"));
    auto handler = builtin_handler(name);
    if (!handler) return responder.reject("Command " + name + " not found");
    handler(BuiltinCall{*this, call.window_label, std::move(window), args, responder});
}

}  // namespace quillet::fw
