/*
 * Lists every built-in command name and maps the few carried out here to handlers. Both tables are
 * sorted and checked at compile time, so lookups are binary searches. is_builtin_command answers
 * membership of the full list; builtin_handler finds the handler, or null for a built-in name this
 * table does not carry. Each handler reads its arguments from BuiltinCall, calls the window, app
 * context or backend, and answers through the Responder. The two answer helpers turn a Result or
 * Status into resolve or reject.
 */
#include "framework/builtin_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "framework/app.hpp"

namespace quillet::fw {

namespace {

// Sorted, for the binary search below.
constexpr auto kBuiltinCommands = std::to_array<std::string_view>({
    "app.bundle_type",
    "app.default_window_icon",
    "app.fetch_data_store_identifiers",
    "app.framework_version",
    "app.hide",
    "app.identifier",
    "app.name",
    "app.register_listener",
    "app.remove_data_store",
    "app.remove_listener",
    "app.set_app_theme",
    "app.set_dock_visibility",
    "app.show",
    "app.supports_multiple_windows",
    "app.version",
    "dialog.ask",
    "dialog.confirm",
    "dialog.message",
    "dialog.open",
    "dialog.save",
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    "image.from_bytes",
    "image.from_path",
    "image.new",
    "image.rgba",
    "image.size",
    "menu.append",
    "menu.create_default",
    "menu.get",
    "menu.insert",
    "menu.is_checked",
    "menu.is_enabled",
    "menu.items",
    "menu.new",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.remove_at",
    "menu.set_accelerator",
    "menu.set_as_app_menu",
    "menu.set_as_help_menu",
    "menu.set_as_window_list_menu",
    "menu.set_as_window_menu",
    "menu.set_checked",
    "menu.set_enabled",
    "menu.set_icon",
    "menu.set_text",
    "menu.text",
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    "process.exit",
    "process.restart",
    "resource.close",
    "tray.get_by_id",
    "tray.new",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    "updater.check",
    "updater.download",
    "updater.download_and_install",
    "updater.install",
    "webview.clear_all_browsing_data",
    "webview.close",
    "webview.create",
    "webview.hide",
    "webview.list",
    "webview.position",
    "webview.reparent",
    "webview.set_auto_resize",
    "webview.set_background_color",
    "webview.set_focus",
    "webview.set_position",
    "webview.set_size",
    "webview.set_zoom",
    "webview.show",
    "webview.size",
    "webview.toggle_devtools",
    "window.activity_name",
    "window.available_monitors",
    "window.center",
    "window.close",
    "window.create",
    "window.current_monitor",
    "window.cursor_position",
    "window.destroy",
    "window.hide",
    "window.inner_position",
    "window.inner_size",
    "window.internal_toggle_maximize",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.list",
    "window.maximize",
    "window.minimize",
    "window.monitor_from_point",
    "window.outer_position",
    "window.outer_size",
    "window.primary_monitor",
    "window.request_user_attention",
    "window.scale_factor",
    "window.scene_identifier",
    "window.set_always_on_bottom",
    "window.set_always_on_top",
    "window.set_background_color",
    "window.set_closable",
    "window.set_content_protected",
    "window.set_cursor_grab",
    "window.set_cursor_icon",
    "window.set_cursor_position",
    "window.set_cursor_visible",
    "window.set_decorations",
    "window.set_effects",
    "window.set_enabled",
    "window.set_focus",
    "window.set_focusable",
    "window.set_fullscreen",
    "window.set_icon",
    "window.set_ignore_cursor_events",
    "window.set_max_size",
    "window.set_maximizable",
    "window.set_min_size",
    "window.set_minimizable",
    "window.set_position",
    "window.set_progress_bar",
    "window.set_resizable",
    "window.set_shadow",
    "window.set_size",
    "window.set_skip_taskbar",
    "window.set_theme",
    "window.set_title",
    "window.set_title_bar_style",
    "window.set_visible_on_all_workspaces",
    "window.show",
    "window.start_dragging",
    "window.start_resize_dragging",
    "window.theme",
    "window.title",
    "window.toggle_maximize",
    "window.unmaximize",
    "window.unminimize",
});

// Compile-time guard: a name added out of order would make binary_search miss it silently, so the
// build fails instead.
static_assert(std::ranges::is_sorted(kBuiltinCommands));

// Success answers null, since a Status carries no value; failure rejects with the error.
void answer_status(const Responder& responder, const Status& status) {
    if (status) {
        responder.resolve(nullptr);
    } else {
        responder.reject(status.error());
    }
}

// to_json turns the success value into JSON; a failed Result rejects with its error, so callers
// only supply the conversion.
template <class T, class ToJson>
void answer_result(const Responder& responder, const Result<T>& result, ToJson to_json) {
    if (result) {
        responder.resolve(to_json(*result));
    } else {
        responder.reject(result.error());
    }
}

// Reads a whole-number argument: an absent key, a non-number or a value outside the int32 range
// gives nullopt, so the cast below never overflows.
std::optional<int32_t> int_arg(const ojson& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // JSON numbers are read as double, so integer and floating values go through the same range
    // check.
    double v = it->get<double>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    // The cast drops any fraction toward zero: 12.7 gives 12, -3.5 gives -3.
    return static_cast<int32_t>(v);
}

// Shared converter for the inner and outer size answers.
ojson size_json(PhysicalSize s) { return ojson{{"width", s.width}, {"height", s.height}}; }

// The three app calls answer from the context's fields and never reject.
void app_version(const BuiltinCall& c) { c.responder.resolve(c.app.context().version); }
void app_name(const BuiltinCall& c) { c.responder.resolve(c.app.context().product_name); }
void app_identifier(const BuiltinCall& c) { c.responder.resolve(c.app.context().identifier); }

// The window calls run only while the window exists (App checks it first).
void window_outer_position(const BuiltinCall& c) {
    // Answers an object of both coordinates, e.g. a window at (100, -20) resolves to
    // {"x":100,"y":-20}.
    answer_result(c.responder, c.window->outer_position(), [](PhysicalPosition p) {
        return ojson{{"x", p.x}, {"y", p.y}};
    });
}
void window_inner_size(const BuiltinCall& c) {
    answer_result(c.responder, c.window->inner_size(), size_json);
}
void window_outer_size(const BuiltinCall& c) {
    answer_result(c.responder, c.window->outer_size(), size_json);
}
void window_scale_factor(const BuiltinCall& c) {
    answer_result(c.responder, c.window->scale_factor(), [](double f) { return ojson(f); });
}
void window_is_visible(const BuiltinCall& c) {
    answer_result(c.responder, c.window->is_visible(), [](bool v) { return ojson(v); });
}
void window_set_position(const BuiltinCall& c) {
    auto x = int_arg(c.args, "x"), y = int_arg(c.args, "y");
    // Both coordinates must pass int_arg; a missing, non-number or out-of-range x or y rejects
    // before the window is touched.
    if (!x || !y) return c.responder.reject(std::string("invalid position"));
    answer_status(c.responder, c.window->set_position({*x, *y}));
}
void window_set_focus(const BuiltinCall& c) { answer_status(c.responder, c.window->set_focus()); }
void window_start_dragging(const BuiltinCall& c) {
    answer_status(c.responder, c.window->start_dragging());
}
void window_set_title(const BuiltinCall& c) {
    // A title of any other JSON type, such as a number or null, rejects without calling the
    // window.
    auto it = c.args.find("title");
    if (it == c.args.end() || !it->is_string())
        return c.responder.reject(std::string("invalid title"));
    answer_status(c.responder, c.window->set_title(it->get<std::string>()));
}

// Options of any shape are read as far as they make sense; nothing in them fails the call.
OpenDialogOptions dialog_options(const ojson& args) {
    // Starts from the defaults (no title, one file, files not folders, no filters) and overrides
    // each one only when its key has the right type.
    OpenDialogOptions options;
    if (auto it = args.find("title"); it != args.end() && it->is_string())
        options.title = it->get<std::string>();
    if (auto it = args.find("multiple"); it != args.end() && it->is_boolean())
        options.multiple = it->get<bool>();
    if (auto it = args.find("directory"); it != args.end() && it->is_boolean())
        options.directory = it->get<bool>();
    if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
        for (const auto& f : *it) {
            // Non-object entries in filters are skipped and non-string extensions dropped, so a
            // malformed filter shrinks rather than fails.
            if (!f.is_object()) continue;
            std::vector<std::string> extensions;
            if (auto e = f.find("extensions"); e != f.end() && e->is_array())
                for (const auto& ext : *e)
                    if (ext.is_string()) extensions.push_back(ext.get<std::string>());
            // A filter without a string name is still kept, under an empty name.
            auto filter_name = f.find("name");
            options.filters.emplace_back(filter_name != f.end() && filter_name->is_string()
                                             ? filter_name->get<std::string>()
                                             : std::string(),
                                         std::move(extensions));
        }
    }
    return options;
}

void dialog_open(const BuiltinCall& c) {
    auto options = dialog_options(c.args);
    // multiple is copied out because the callback may run after this function returns and options
    // is gone.
    bool multiple = options.multiple;
    c.app.backend().open_dialog(
        c.window_label, options,
        [responder = c.responder, multiple](Result<std::vector<std::string>> chosen) {
            if (!chosen) return responder.reject(chosen.error());
            // An empty list means the dialog was cancelled: the answer is null, not an empty
            // array.
            if (chosen->empty()) return responder.resolve(nullptr);
            // With multiple, every chosen path goes back as an array; otherwise only the first
            // path, as a string.
            if (multiple) return responder.resolve(ojson(*chosen));
            responder.resolve(chosen->front());
        });
}

// A restart that goes ahead never answers: the process is replaced.
void process_restart(const BuiltinCall& c) {
    auto status = c.app.backend().restart();
    // A failure leaves the process running, so the page gets the error.
    if (!status) c.responder.reject(status.error());
}

// Sorted by name, for the binary search below.
constexpr auto kHandlers = std::to_array<std::pair<std::string_view, BuiltinHandler>>({
    {"app.identifier", app_identifier},
    {"app.name", app_name},
    {"app.version", app_version},
    {"dialog.open", dialog_open},
    {"process.restart", process_restart},
    {"window.inner_size", window_inner_size},
    {"window.is_visible", window_is_visible},
    {"window.outer_position", window_outer_position},
    {"window.outer_size", window_outer_size},
    {"window.scale_factor", window_scale_factor},
    {"window.set_focus", window_set_focus},
    {"window.set_position", window_set_position},
    {"window.set_title", window_set_title},
    {"window.start_dragging", window_start_dragging},
});

// The handler table must be sorted too, for builtin_handler's lower_bound.
static_assert(std::ranges::is_sorted(kHandlers, {},
                                     &std::pair<std::string_view, BuiltinHandler>::first));
// Every handler name must also be in the full list, so no handler sits behind a name that
// is_builtin_command would turn away.
static_assert(std::ranges::all_of(kHandlers, [](const auto& entry) {
    return std::ranges::binary_search(kBuiltinCommands, entry.first);
}));

}  // namespace

// True for any listed built-in, also those without a handler here.
bool is_builtin_command(std::string_view name) {
    return std::ranges::binary_search(kBuiltinCommands, name);
}

// lower_bound finds the first entry not before name; only an exact match counts, so
// "window.close", listed as a built-in but absent here, gives null.
BuiltinHandler builtin_handler(std::string_view name) {
    auto it = std::ranges::lower_bound(kHandlers, name, {},
                                       &std::pair<std::string_view, BuiltinHandler>::first);
    return it != kHandlers.end() && it->first == name ? it->second : nullptr;
}

}  // namespace quillet::fw
