/*
 * Builds the fixed application context from build-time macros and constant tables. The three
 * window builders are each passed through common. The CSP and the updater address are composed
 * from the configured hosts and addresses. Window labels must agree in three places: the builders,
 * the permission list and the updater's window list.
 */
#include "config/app_config.hpp"

#include "config/embedded_assets.hpp"
#include "config/semantic_version.hpp"
#include "net/service_address.hpp"

namespace quillet::config {

// 4096 bytes is 32 × 32 pixels × 4 bytes of RGBA, the size default_window_icon declares.
extern const uint8_t kDefaultIconRgba[4096];

namespace {

// The version comes from a build macro; the static_assert makes a build with a non-semantic
// version fail to compile.
constexpr std::string_view kVersion = QUILLET_VERSION;
static_assert(parse_semantic_version(kVersion).has_value(),
              "the project version must be a semantic version");

constexpr std::string_view kMediaBaseUrl = QUILLET_MEDIA_BASE_URL;
constexpr std::string_view kWebHost = QUILLET_WEB_HOST;
constexpr std::string_view kUpdaterPubkey = QUILLET_UPDATER_PUBKEY;
constexpr std::string_view kReleaseBaseUrl = QUILLET_RELEASE_BASE_URL;

// The AI service host is that of the built-in AI service base address.
std::string_view ai_host() {
    // A function-local static is computed once, on first call, with initialisation safe across
    // threads; the returned view points into that static, so it stays valid.
    static const std::string host = net::builtin_ai_service_host();
    return host;
}

// The media service host is that of the media service's base address.
std::string_view media_host() {
    // Same pattern as ai_host: the host is taken once from the media base address and kept in a
    // static.
    static const std::string host = net::host_of_address(kMediaBaseUrl);
    return host;
}

// Scheme and host only, with no trailing slash, as a CSP source expects.
std::string https(std::string_view host) { return "https://" + std::string(host); }

// The pet window, the camera window and the chat window, in this order. All are created at
// start-up, hidden; the setup hook and the commands show them.
fw::WindowConfig pet_window() {
    fw::WindowConfig w;
    // "main" must match the label in permission_windows and in the updater's window list.
    w.label = "main";
    w.url = "index.html";
    w.title = "Quillet";
    w.inner_size = {280, 280};
    w.min_inner_size = fw::LogicalSize{220, 220};
    // These settings make the pet a small floating figure: transparent, without a frame, shadow or
    // taskbar entry, and kept above other windows.
    w.transparent = true;
    w.decorations = false;
    w.resizable = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    w.accept_first_mouse = true;
    return w;
}

fw::WindowConfig camera_window() {
    fw::WindowConfig w;
    w.label = "live";
    w.url = "live.html";
    w.title = "Quillet · 看看宠物";
    w.inner_size = {820, 640};
    w.min_inner_size = fw::LogicalSize{720, 560};
    return w;
}

fw::WindowConfig chat_window() {
    fw::WindowConfig w;
    w.label = "pet-chat";
    w.url = "chat.html";
    w.title = "Quillet · 问问宠物";
    w.inner_size = {430, 620};
    w.min_inner_size = fw::LogicalSize{360, 480};
    return w;
}

// Settings the three windows share.
fw::WindowConfig common(fw::WindowConfig w) {
    // common runs after each builder and sets none of the fields the builders set, so a field
    // added to both would take common's value.
    w.max_inner_size.reset();
    w.center = false;
    w.create_at_start = true;
    // Together with create_at_start, every window exists from start-up but stays hidden until
    // shown.
    w.visible = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.focus = true;
    w.focusable = true;
    w.drag_drop_enabled = true;
    w.fullscreen = false;
    w.maximized = false;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.hidden_title = false;
    w.zoom_hotkeys_enabled = false;
    w.browser_extensions_enabled = false;
    w.incognito = false;
    w.javascript_disabled = false;
    w.use_https_scheme = false;
    return w;
}

// Built-in commands a page of the configured windows may call, "<area>.<op>".
constexpr std::string_view kGrantedBuiltins[] = {
    // application
    "app.version",
    "app.name",
    "app.framework_version",
    "app.identifier",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    "app.supports_multiple_windows",
    // events
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.create_default",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_help_menu",
    "menu.set_as_window_list_menu",
    // paths
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resource.close",
    // tray
    "tray.new",
    "tray.get_by_id",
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
    // webviews
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // windows, read only
    "window.list",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.title",
    "window.theme",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.activity_name",
    "window.scene_identifier",
    "window.internal_toggle_maximize",
    // windows, changing
    "window.set_focus",
    "window.set_position",
    "window.start_dragging",
    // dialogs, process, updater
    "dialog.open",
    "process.restart",
    "updater.check",
    "updater.download",
    "updater.install",
    "updater.download_and_install",
};

}  // namespace

// The order is media, ai, web, matching the field order of ServiceHosts.
ServiceHosts service_hosts() { return {media_host(), ai_host(), kWebHost}; }

std::string_view media_service_base_url() { return kMediaBaseUrl; }

std::vector<fw::WindowConfig> configured_windows() {
    // The order is pet, camera, chat, as the builders' comment states.
    return {common(pet_window()), common(camera_window()), common(chat_window())};
}

std::string content_security_policy() {
    const std::string asset_sources =
        "asset: " + std::string(kAssetHttpOrigin) + " " + std::string(kMediaServerOrigin);
    // img-src allows https to the media, AI and web hosts, while media-src allows only the media
    // and AI hosts plus blob:. Scripts come only from 'self', and inline styles are allowed.
    return "default-src 'self'; img-src 'self' data: " + asset_sources + " " + https(media_host()) +
           " " + https(ai_host()) + " " + https(kWebHost) +
           "; media-src 'self' blob: data: " + asset_sources + " " + https(media_host()) + " " +
           https(ai_host()) + "; style-src 'self' 'unsafe-inline'; script-src 'self'";
}

std::vector<std::string> asset_scope() {
    // The program's own folders only: its local folder and the roaming animation cache.
    return {"$LOCALDATA/**", "$APPDATA/pet-animations/**"};
}

std::set<std::string> granted_builtin_commands() {
    // The set drops duplicate names and keeps them sorted.
    return {std::begin(kGrantedBuiltins), std::end(kGrantedBuiltins)};
}

fw::UpdaterConfig updater_config() {
    fw::UpdaterConfig u;
    // The Linux release file, at the release base address (by default the media service's; a
    // test build's may carry a port).
    std::string base(kReleaseBaseUrl);
    while (base.ends_with('/')) base.pop_back();
    u.endpoints = {base + "/downloads/latest-linux.json"};
    u.pubkey = std::string(kUpdaterPubkey);
    u.windows_install_mode = "passive";
    // Only the pet window drives the updater.
    u.windows = {"main"};
    return u;
}

fw::RgbaImage default_window_icon() {
    // The icon is 32 by 32, with its 4096 bytes copied from the embedded table.
    return {32, 32, std::vector<uint8_t>(std::begin(kDefaultIconRgba), std::end(kDefaultIconRgba))};
}

fw::AppContext create_app_context() {
    fw::AppContext ctx;
    ctx.product_name = "Quillet";
    ctx.version = std::string(kVersion);
    ctx.identifier = "app.quillet.pet";
    ctx.package_name = "velinka-desktop-pet";
    ctx.package_authors = "Quillet";
    ctx.package_description = "Quillet桌面宠物";
    ctx.windows = configured_windows();
    ctx.csp = content_security_policy();
    ctx.asset_scope = asset_scope();
    // These must be the labels the three builders set: main, live and pet-chat.
    ctx.permission_windows = {"main", "live", "pet-chat"};
    ctx.granted_builtins = granted_builtin_commands();
    ctx.updater = updater_config();
    ctx.default_icon = default_window_icon();
    // The pages the windows load are served from the embedded table.
    ctx.assets = embedded_asset_table();
    return ctx;
}

}  // namespace quillet::config
