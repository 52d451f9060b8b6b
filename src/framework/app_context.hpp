#pragma once
// What the framework needs to build the application: the configuration and the asset table.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/asset_table.hpp"
#include "framework/tray.hpp"
#include "framework/window_config.hpp"
#include "net/client_reach.hpp"

namespace quillet::fw {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public key file
    std::string windows_install_mode = "passive";
    // Windows whose pages may call the updater's built-in commands.
    std::vector<std::string> windows;
    // How the release downloads reach their host (the extra CA bundle trusted beside the
    // system's, connection redirections): as the service clients do.
    net::ClientReach reach;
    // The requests' User-Agent; the app sets it from the product's name.
    std::string user_agent = "updater";
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string package_authors;
    std::string package_description;
    std::vector<WindowConfig> windows;
    std::string csp;
    // Glob patterns of local files the asset protocol may serve ("$LOCALDATA/**",
    // "$APPDATA/pet-animations/**"); matched against canonical paths.
    std::vector<std::string> asset_scope;
    // Window labels the built-in permission set applies to, and the granted built-in commands.
    std::vector<std::string> permission_windows;
    std::set<std::string> granted_builtins;
    UpdaterConfig updater;
    std::optional<RgbaImage> default_icon;
    std::shared_ptr<const AssetTable> assets;
};

}  // namespace quillet::fw
