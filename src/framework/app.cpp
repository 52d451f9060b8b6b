#include "framework/app.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "framework/builtin_commands.hpp"
#include "framework/updater.hpp"

namespace quillet::fw {

namespace {

std::string origin_of(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto host_end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, host_end));
}

std::string not_allowed(const std::string& name) {
    return "Command " + name + " not allowed by ACL";
}

json position_json(PhysicalPosition p) { return json{{"x", p.x}, {"y", p.y}}; }

}  // namespace

App::App(std::unique_ptr<Backend> backend, AppContext context)
    : backend_(std::move(backend)), context_(std::move(context)) {
    pool_ = std::make_unique<BlockingPool>(std::max(4u, std::thread::hardware_concurrency()));
    updater_ = std::make_unique<UpdaterCommands>(Updater(context_.updater, context_.version));
    backend_->attach(*this);
}

App::~App() = default;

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
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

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

void App::window_destroyed(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->mark_destroyed();
    windows_.erase(it);
    page_origins_.erase(label);
}

void App::page_loaded(const std::string& label, const std::string& url) {
    std::lock_guard lock(windows_mutex_);
    page_origins_[label] = origin_of(url);
}

Status App::emit(std::string_view event, const json& payload) {
    json message{{"event", event}, {"payload", payload}};
    auto deliver = [this, message = std::move(message)] {
        std::vector<std::string> targets;
        {
            std::lock_guard lock(windows_mutex_);
            for (const auto& [label, origin] : page_origins_) {
                bool configured = std::ranges::any_of(
                    context_.windows, [&](const WindowConfig& w) { return w.label == label; });
                if (configured && origin == kPageOrigin) targets.push_back(label);
            }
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

void App::exit(int code) {
    {
        std::lock_guard lock(exit_mutex_);
        if (!exit_code_) exit_code_ = code;
    }
    backend_->quit(code);
}

void App::fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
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
    if (message.size() > kMaxCallMessageBytes) {
        responder.reject(std::string("invalid call message: too large"));
        return;
    }
    json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
        responder.reject(std::string("invalid call message"));
        return;
    }
    PageCall call{label, origin, parsed["cmd"].get<std::string>(), std::nullopt};
    auto bytes = parsed.find("bytes");
    if (bytes == parsed.end() || *bytes != true) {
        auto args = parsed.find("args");
        call.args = args == parsed.end() ? json::object() : *args;
    }
    handle_page_call(std::move(call), std::move(responder));
}

bool App::builtin_allowed(const std::string& label, const std::string& origin,
                          const std::string& name) const {
    if (origin != kPageOrigin) return false;
    if (std::ranges::find(context_.permission_windows, label) == context_.permission_windows.end())
        return false;
    return context_.granted_builtins.contains(name);
}

void App::handle_page_call(PageCall call, Responder responder) {
    bool configured = std::ranges::any_of(
        context_.windows, [&](const WindowConfig& w) { return w.label == call.window_label; });
    if (call.origin != kPageOrigin || !configured) {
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
    auto window = get_window(call.window_label);
    auto args = call.args.value_or(json::object());
    auto answer_status = [&](const Status& s) {
        if (s) {
            responder.resolve(nullptr);
        } else {
            responder.reject(s.error());
        }
    };
    auto int_arg = [&](const char* key) -> std::optional<int32_t> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number()) return std::nullopt;
        double v = it->get<double>();
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(v);
    };

    if (name == "app.version") return responder.resolve(context_.version);
    if (name == "app.name") return responder.resolve(context_.product_name);
    if (name == "app.identifier") return responder.resolve(context_.identifier);
    if (name.starts_with("window.")) {
        if (!window) return responder.reject(std::string("window not found"));
        if (name == "window.outer_position") {
            auto p = window->outer_position();
            return p ? responder.resolve(position_json(*p)) : responder.reject(p.error());
        }
        if (name == "window.inner_size" || name == "window.outer_size") {
            auto s = name == "window.inner_size" ? window->inner_size() : window->outer_size();
            return s ? responder.resolve(json{{"width", s->width}, {"height", s->height}})
                     : responder.reject(s.error());
        }
        if (name == "window.scale_factor") {
            auto f = window->scale_factor();
            return f ? responder.resolve(*f) : responder.reject(f.error());
        }
        if (name == "window.is_visible") {
            auto v = window->is_visible();
            return v ? responder.resolve(*v) : responder.reject(v.error());
        }
        if (name == "window.set_position") {
            auto x = int_arg("x"), y = int_arg("y");
            if (!x || !y) return responder.reject(std::string("invalid position"));
            return answer_status(window->set_position({*x, *y}));
        }
        if (name == "window.set_focus") return answer_status(window->set_focus());
        if (name == "window.start_dragging") return answer_status(window->start_dragging());
        if (name == "window.set_title") {
            auto it = args.find("title");
            if (it == args.end() || !it->is_string())
                return responder.reject(std::string("invalid title"));
            return answer_status(window->set_title(it->get<std::string>()));
        }
    }
    if (name == "dialog.open") {
        OpenDialogOptions options;
        if (auto it = args.find("title"); it != args.end() && it->is_string())
            options.title = it->get<std::string>();
        if (auto it = args.find("multiple"); it != args.end() && it->is_boolean())
            options.multiple = it->get<bool>();
        if (auto it = args.find("directory"); it != args.end() && it->is_boolean())
            options.directory = it->get<bool>();
        if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
            for (const auto& f : *it) {
                if (!f.is_object()) continue;
                std::vector<std::string> extensions;
                if (auto e = f.find("extensions"); e != f.end() && e->is_array())
                    for (const auto& ext : *e)
                        if (ext.is_string()) extensions.push_back(ext.get<std::string>());
                auto filter_name = f.find("name");
                options.filters.emplace_back(filter_name != f.end() && filter_name->is_string()
                                                 ? filter_name->get<std::string>()
                                                 : std::string(),
                                             std::move(extensions));
            }
        }
        bool multiple = options.multiple;
        backend_->open_dialog(call.window_label, options,
                              [responder, multiple](Result<std::vector<std::string>> chosen) {
                                  if (!chosen) return responder.reject(chosen.error());
                                  if (chosen->empty()) return responder.resolve(nullptr);
                                  if (multiple) return responder.resolve(json(*chosen));
                                  responder.resolve(chosen->front());
                              });
        return;
    }
    if (name == "process.restart") {
        auto status = backend_->restart();
        if (!status) responder.reject(status.error());
        return;
    }
    if (UpdaterCommands::handles(name)) {
        const auto& allowed = context_.updater.windows;
        if (name.starts_with("updater.") &&
            std::ranges::find(allowed, call.window_label) == allowed.end())
            return responder.reject(not_allowed(name));
        return updater_->handle(*this, call.window_label, name, args, responder);
    }
    responder.reject("Command " + name + " not found");
}

}  // namespace quillet::fw
