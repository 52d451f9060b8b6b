/*
 * Implements the test backend over a MemoryWorld that the backend, each window it creates and the
 * test all share under one mutex. Window and tray operations log an entry, then look up a scripted
 * failure by operation name, and only then change the window's record; queries read without
 * logging. The event loop is a task queue under its own mutex: run blocks on it like a real loop,
 * while a test thread drains it with pump or pump_until, which is how call_from_page drives a page
 * call to its answer.
 */
#include "framework/memory/memory_backend.hpp"

#include <cmath>

namespace quillet::fw::memory {

namespace {

std::string pos_text(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

class MemoryWindow : public WindowBackend {
  public:
    MemoryWindow(std::shared_ptr<MemoryWorld> world, std::string label, App* app)
        : world_(std::move(world)), label_(std::move(label)), app_(app) {}

    Status show() override {
        return op("show", [](auto& w) { w.visible = true; });
    }
    Status hide() override {
        return op("hide", [](auto& w) { w.visible = false; });
    }
    Status set_focus() override {
        return op("set_focus", [](auto& w) { w.focused = true; });
    }
    Status unminimize() override {
        return op("unminimize", [](auto& w) { w.minimized = false; });
    }
    Status close() override {
        auto status = op("close", [](auto& w) {
            w.exists = false;
            w.visible = false;
        });
        // The app hears of the closing only on success, and only after op has returned and
        // released the world's mutex, so a handler that reaches the world again does not block on
        // it.
        if (status && app_) app_->window_destroyed(label_);
        return status;
    }
    Status start_dragging() override {
        return op("start_dragging", [](auto&) {});
    }
    Status set_always_on_top(bool on) override {
        return op(std::string("set_always_on_top ") + (on ? "true" : "false"),
                  [on](auto& w) { w.always_on_top = on; });
    }
    Status set_visible_on_all_workspaces(bool on) override {
        return op(std::string("set_visible_on_all_workspaces ") + (on ? "true" : "false"),
                  [on](auto& w) { w.all_workspaces = on; });
    }
    Status set_outer_position(PhysicalPosition p) override {
        return op("set_outer_position " + pos_text(p), [p](auto& w) { w.position = p; });
    }
    Status set_inner_size(PhysicalSize s) override {
        return op("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                  [s](auto& w) { w.inner = s; });
    }
    Status navigate(const std::string& url) override {
        auto status = op("navigate " + url, [url](auto& w) { w.config.url = url; });
        if (status && app_) {
            // An address with a scheme is reported as it is; any other is taken as a page of the
            // program and put below kPageOrigin, so "index.html" becomes kPageOrigin followed by
            // "/index.html".
            bool remote = url.find("://") != std::string::npos;
            app_->page_loaded(label_, remote ? url : std::string(kPageOrigin) + "/" + url);
        }
        return status;
    }
    Status set_title(const std::string& title) override {
        return op("set_title " + title, [title](auto& w) { w.title = title; });
    }

    Result<bool> is_visible() override {
        return get<bool>("is_visible", [](auto& w) { return w.visible; });
    }
    Result<PhysicalPosition> outer_position() override {
        return get<PhysicalPosition>("outer_position", [](auto& w) { return w.position; });
    }
    Result<PhysicalSize> outer_size() override {
        // Windows here have no frame, so the outer size is the inner size.
        return get<PhysicalSize>("outer_size", [](auto& w) { return w.inner; });
    }
    Result<PhysicalSize> inner_size() override {
        return get<PhysicalSize>("inner_size", [](auto& w) { return w.inner; });
    }
    Result<double> scale_factor() override {
        auto monitor = current_monitor();
        if (!monitor) return fail(monitor.error());
        // With no monitors the scale factor is 1.0; a scripted failure of current_monitor is
        // passed on as the error.
        return *monitor ? (*monitor)->scale_factor : 1.0;
    }
    Result<std::optional<Monitor>> current_monitor() override {
        std::lock_guard lock(world_->mutex);
        if (auto f = world_->failure(label_ + ".current_monitor")) return fail(*f);
        auto& w = world_->windows[label_];
        if (world_->monitors.empty()) return std::optional<Monitor>{};
        // A scripted monitor_index wins only when it names an existing monitor; an index past the
        // end falls back to finding the monitor from the window's position and size.
        if (w.monitor_index && *w.monitor_index < world_->monitors.size())
            return std::optional<Monitor>{world_->monitors[*w.monitor_index]};
        // The window has no frame here: its outer size is its inner size.
        return std::optional<Monitor>{*monitor_of_window(world_->monitors, w.position, w.inner)};
    }
    Result<std::vector<Monitor>> available_monitors() override {
        std::lock_guard lock(world_->mutex);
        if (auto f = world_->failure(label_ + ".available_monitors")) return fail(*f);
        return world_->monitors;
    }

  private:
    // The log entry keeps the arguments, but the failure is looked up by the name before the first
    // space: set_outer_position {10,20} on window main logs "main.set_outer_position 10,20" and
    // fails if "main.set_outer_position" is scripted. The entry is recorded before the check, so
    // failed operations still appear in the log.
    template <class F>
    Status op(const std::string& what, F change) {
        std::lock_guard lock(world_->mutex);
        std::string name = label_ + "." + what.substr(0, what.find(' '));
        world_->record(label_ + "." + what);
        if (auto f = world_->failure(name)) return fail(*f);
        // windows[label_] creates a fresh record for an unknown label, so an operation on a window
        // never created still succeeds.
        change(world_->windows[label_]);
        return {};
    }
    template <class T, class F>
    Result<T> get(const std::string& what, F read) {
        std::lock_guard lock(world_->mutex);
        if (auto f = world_->failure(label_ + "." + what)) return fail(*f);
        return read(world_->windows[label_]);
    }

    std::shared_ptr<MemoryWorld> world_;
    std::string label_;
    App* app_;
};

class MemoryKeys : public KeyPressSource {
  public:
    explicit MemoryKeys(std::shared_ptr<MemoryWorld> world) : world_(std::move(world)) {}
    Result<bool> start(std::function<void()> on_key_press) override {
        std::lock_guard lock(world_->mutex);
        world_->record("keys.start");
        // A scripted "keys.start" failure makes start answer false with no error, while
        // "keys.thread" answers an error; "keys.start" is checked first, and in neither case is
        // the callback stored.
        if (world_->failure("keys.start")) return false;
        if (auto f = world_->failure("keys.thread")) return fail(*f);
        world_->key_press = std::move(on_key_press);
        return true;
    }

  private:
    std::shared_ptr<MemoryWorld> world_;
};

}  // namespace

MemoryBackend::MemoryBackend(std::shared_ptr<MemoryWorld> world)
    : world_(std::move(world)), paths_(world_), loop_thread_(std::this_thread::get_id()) {}

MemoryBackend::~MemoryBackend() = default;

Result<std::filesystem::path> MemoryBackend::Paths::resolve(BaseFolder folder) const {
    std::lock_guard lock(world_->mutex);
    // Log resolves below the local folder, as does any folder other than Roaming.
    const auto& base = folder == BaseFolder::Roaming ? world_->roaming : world_->local;
    if (!base) return fail("unknown path");
    if (folder == BaseFolder::Log) return *base / "logs";
    return *base;
}

Result<std::unique_ptr<WindowBackend>> MemoryBackend::create_window(const WindowConfig& config) {
    {
        std::lock_guard lock(world_->mutex);
        world_->record("create_window " + config.label);
        if (auto f = world_->failure("create_window " + config.label)) return fail(*f);
        auto& record = world_->windows[config.label];
        // Creating a window whose label already has a record replaces that record whole, dropping
        // its received messages and any scripted monitor_index.
        record = MemoryWorld::WindowRecord{};
        record.config = config;
        record.visible = config.visible;
        record.always_on_top = config.always_on_top;
        record.title = config.title;
        // The configured size is rounded to whole pixels: 300.6 by 199.4 becomes 301 by 199.
        record.inner = {static_cast<uint32_t>(std::lround(config.inner_size.width)),
                        static_cast<uint32_t>(std::lround(config.inner_size.height))};
    }
    // The page load is reported after the world's mutex is released, with the same address rule as
    // navigate.
    if (app_) {
        bool remote = config.url.find("://") != std::string::npos;
        app_->page_loaded(config.label,
                          remote ? config.url : std::string(kPageOrigin) + "/" + config.url);
    }
    return std::unique_ptr<WindowBackend>(
        std::make_unique<MemoryWindow>(world_, config.label, app_));
}

int MemoryBackend::run(std::function<void()> on_start) {
    adopt_loop_thread();
    if (on_start) on_start();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue_mutex_);
            // quit is checked before the queue, so tasks still queued when quit is called never
            // run.
            queue_wake_.wait(lock, [this] { return quit_code_ || !queue_.empty(); });
            if (quit_code_) return *quit_code_;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Tasks run outside the queue mutex, so a task can post more tasks or call quit.
        task();
    }
}

void MemoryBackend::quit(int code) {
    {
        std::lock_guard lock(queue_mutex_);
        // The first code wins: quit(1) then quit(2) leaves 1, though both "exit 1" and "exit 2"
        // are logged.
        if (!quit_code_) quit_code_ = code;
    }
    {
        std::lock_guard lock(world_->mutex);
        world_->record("exit " + std::to_string(code));
    }
    queue_wake_.notify_all();
}

void MemoryBackend::post(std::function<void()> task) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    queue_wake_.notify_all();
}

bool MemoryBackend::on_loop_thread() const {
    std::lock_guard lock(queue_mutex_);
    return std::this_thread::get_id() == loop_thread_;
}

void MemoryBackend::adopt_loop_thread() {
    std::lock_guard lock(queue_mutex_);
    loop_thread_ = std::this_thread::get_id();
}

std::size_t MemoryBackend::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue_mutex_);
            // Tasks posted by a running task run in this same call, so pump returns only once it
            // finds the queue empty.
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++ran;
    }
}

bool MemoryBackend::pump_until(const std::function<bool()>& pred,
                               std::chrono::milliseconds timeout) {
    // With a zero timeout the queue is pumped and pred checked twice, with no wait in between.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (pred()) return true;
        std::unique_lock lock(queue_mutex_);
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Waits at most 5 ms at a time, so pred is checked again even when no task arrives, as
        // when it depends on another thread.
        queue_wake_.wait_until(
            lock,
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
            [this] { return !queue_.empty(); });
    }
    pump();
    return pred();
}

void MemoryBackend::send_to_page(const std::string& label, const ojson& message) {
    std::lock_guard lock(world_->mutex);
    // Only messages that carry an event are logged, as "emit <event> -> <label>"; a message to an
    // unknown label is dropped after any logging.
    if (message.contains("event"))
        world_->record("emit " + message["event"].get<std::string>() + " -> " + label);
    auto it = world_->windows.find(label);
    if (it != world_->windows.end()) it->second.received.push_back(message);
}

Status MemoryBackend::create_tray(TrayConfig config) {
    std::lock_guard lock(world_->mutex);
    world_->record("tray.create");
    if (auto f = world_->failure("tray.create")) return fail(*f);
    world_->tray = std::move(config);
    return {};
}

std::unique_ptr<KeyPressSource> MemoryBackend::key_press_source() {
    return std::make_unique<MemoryKeys>(world_);
}

void MemoryBackend::open_dialog(const std::string& label, const OpenDialogOptions&,
                                std::function<void(Result<std::vector<std::string>>)> done) {
    // The dialog options are ignored: the scripted answer, which is empty unless a test set one,
    // goes to done at once on the calling thread, after the mutex is released.
    std::vector<std::string> answer;
    {
        std::lock_guard lock(world_->mutex);
        world_->record("dialog.open " + label);
        answer = world_->dialog_answer;
    }
    done(std::move(answer));
}

Status MemoryBackend::restart() {
    std::lock_guard lock(world_->mutex);
    world_->record("restart");
    world_->restarted = true;
    return {};
}

Result<std::filesystem::path> MemoryBackend::program_path() const {
    std::lock_guard lock(world_->mutex);
    if (!world_->program_path) return fail("the program file cannot be found");
    return *world_->program_path;
}

Result<bool> MemoryBackend::set_autostart(bool enabled) {
    std::lock_guard lock(world_->mutex);
    // A scripted failure, or enabling with no program file, fails before anything is logged. With
    // autostart_refused set, the change is logged but the stored autostart is kept and the answer
    // is false.
    if (auto f = world_->failure("autostart")) return fail(*f);
    if (enabled && !world_->program_path) return fail("the program file cannot be found");
    world_->record(enabled ? "autostart on " + world_->program_path->string() : "autostart off");
    if (world_->autostart_refused) return false;
    world_->autostart = enabled ? world_->program_path : std::nullopt;
    return true;
}

MemoryApp::MemoryApp(AppContext context, bool create_windows) {
    // world is a member initialised before this body runs; the App owns the backend, and backend
    // keeps only a raw pointer to it.
    auto owned = std::make_unique<MemoryBackend>(world);
    backend = owned.get();
    app = std::make_shared<App>(std::move(owned), std::move(context));
    if (!create_windows) return;
    // Build results are dropped here; a scripted create_window failure still shows in the log.
    for (const auto& config : app->context().windows) (void)app->build_window(config);
}

WindowConfig hidden_window(std::string label, std::string url) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = std::move(url);
    config.visible = false;
    return config;
}

PageAnswer call_from_page(App& app, MemoryBackend& backend, const std::string& label,
                          const std::string& name, const ojson& args, std::string origin,
                          std::chrono::milliseconds timeout) {
    // The answer and its mutex are shared with the responder, so an answer that comes after a
    // timeout still writes into live memory.
    auto answer = std::make_shared<std::optional<PageAnswer>>();
    auto mutex = std::make_shared<std::mutex>();
    Responder responder([answer, mutex](bool ok, const ojson& value) {
        std::lock_guard lock(*mutex);
        *answer = PageAnswer{ok, value};
    });
    ojson message{{"cmd", name}, {"args", args}};
    auto text = message.dump();
    // The call runs as a queued task on this thread when pump_until drains the queue, not inside
    // post.
    backend.post([&app, label, origin, text, responder] {
        app.handle_page_message(label, origin, text, responder);
    });
    bool done = backend.pump_until(
        [&] {
            std::lock_guard lock(*mutex);
            return answer->has_value();
        },
        timeout);
    std::lock_guard lock(*mutex);
    if (!done) return PageAnswer{false, "timeout"};
    return **answer;
}

std::vector<std::pair<std::string, ojson>> events_received(MemoryWorld& world,
                                                           const std::string& label) {
    std::lock_guard lock(world.mutex);
    std::vector<std::pair<std::string, ojson>> events;
    auto it = world.windows.find(label);
    if (it == world.windows.end()) return events;
    for (const auto& m : it->second.received)
        if (m.contains("event")) events.emplace_back(m["event"].get<std::string>(), m["payload"]);
    return events;
}

}  // namespace quillet::fw::memory
