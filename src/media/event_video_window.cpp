/*
 * Opens the event-video window on a media-service address. The address is parsed and must pass the
 * https-and-host trust check, and the window is then given the parser's serialisation. An open
 * window is navigated, shown and focused; otherwise a new one is built from a fixed configuration.
 */
#include "media/event_video_window.hpp"

namespace quillet::media {

Status open_event_video_window(fw::App& app, const std::string& media_host,
                               const std::string& url) {
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("视频地址无效");
    if (!is_trusted_url(*parsed, {media_host})) return fail("视频来源不受信任");
    // The window loads the address as the parser serialised it, the one that was checked.
    std::string address = parsed->href();
    // A window already holding this label is reused, so repeated calls never build a second one.
    // The first failing step's status is answered and the later steps are skipped.
    if (auto window = app.get_window(kEventVideoWindow)) {
        if (auto s = window->navigate(address); !s) return s;
        if (auto s = window->show(); !s) return s;
        return window->set_focus();
    }
    fw::WindowConfig config;
    config.label = std::string(kEventVideoWindow);
    config.url = address;
    config.title = "Quillet · 事件视频";
    config.inner_size = {800, 520};
    config.min_inner_size = fw::LogicalSize{480, 320};
    config.resizable = true;
    config.center = true;
    config.create_at_start = false;
    auto built = app.build_window(config);
    if (!built) return fail(built.error());
    return {};
}

Status open_event_video_window(const fw::AppHandle& app, const std::string& url) {
    return open_event_video_window(*app, builtin_trusted_hosts().media, url);
}

}  // namespace quillet::media
