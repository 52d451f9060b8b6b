#pragma once
// The application configuration, fixed at build time: product and package information, the
// three windows, the content security policy, the asset scope, the built-in command
// permissions, the updater settings, the default window icon and the embedded pages.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.hpp"

namespace quillet::config {

// The origin under which the webview addresses the asset protocol in its http form.
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost";
// The local media server's origin, admitted for images and media.
inline constexpr std::string_view kMediaServerOrigin = "http://127.0.0.1:47844";

struct ServiceHosts {
    std::string_view media;
    std::string_view ai;
    std::string_view web;
};

// The service hosts this build was configured with: the media and AI hosts are those of the
// built-in base addresses.
ServiceHosts service_hosts();

// The media service's base address, a build setting fixed for the program's life.
std::string_view media_service_base_url();

// The pieces of the context.
std::vector<fw::WindowConfig> configured_windows();
std::string content_security_policy();
std::vector<std::string> asset_scope();
std::set<std::string> granted_builtin_commands();
fw::UpdaterConfig updater_config();
fw::RgbaImage default_window_icon();

// The whole application context, with the embedded asset table.
fw::AppContext create_app_context();

}  // namespace quillet::config
