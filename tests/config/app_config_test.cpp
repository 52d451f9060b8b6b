/*
 * Tests the app context built by config::create_app_context: product identity and icon, the three
 * windows, the content security policy, updater settings, the asset scope and the built-in
 * commands pages may call. The service hosts are compared with the built-in addresses, and the
 * updater key is base64-decoded twice to check its layout. A memory backend runs real page calls
 * through the access rules. The semantic version parser is tested last.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/semantic_version.hpp"
#include "framework/app.hpp"
#include "framework/builtin_commands.hpp"
#include "framework/memory/memory_backend.hpp"
#include "net/service_address.hpp"

namespace config = quillet::config;
namespace fw = quillet::fw;
namespace net = quillet::net;

namespace {

// EVP_DecodeBlock always yields three bytes per four characters, padding included, so each
// trailing '=' takes one byte back off; a final group ending in "==" yields 3 bytes of which 1 is
// kept. Invalid input gives an empty string.
std::string base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        --n;
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

// Looks a window up by label; a missing label throws, which gtest reports as a failure of the
// calling test.
const fw::WindowConfig& window(const fw::AppContext& ctx, std::string_view label) {
    for (const auto& w : ctx.windows)
        if (w.label == label) return w;
    throw std::runtime_error("no window " + std::string(label));
}

}  // namespace

TEST(AppConfig, ProductAndPackage) {
    auto ctx = config::create_app_context();
    EXPECT_EQ(ctx.product_name, "Quillet");
    EXPECT_EQ(ctx.version, "0.1.26");
    EXPECT_EQ(ctx.identifier, "app.quillet.pet");
    EXPECT_EQ(ctx.package_name, "velinka-desktop-pet");
    EXPECT_EQ(ctx.package_authors, "Quillet");
    EXPECT_EQ(ctx.package_description, "Quillet桌面宠物");
    ASSERT_TRUE(ctx.assets);
    ASSERT_TRUE(ctx.default_icon);
    EXPECT_TRUE(ctx.default_icon->valid());
    EXPECT_EQ(ctx.default_icon->width, 32u);
    // 4096 bytes is 32 × 32 pixels at four RGBA bytes each.
    EXPECT_EQ(ctx.default_icon->rgba.size(), 4096u);
}

TEST(AppConfig, ThreeHiddenWindowsWithTheirSettings) {
    auto ctx = config::create_app_context();
    ASSERT_EQ(ctx.windows.size(), 3u);
    EXPECT_EQ(ctx.windows[0].label, "main");
    EXPECT_EQ(ctx.windows[1].label, "live");
    EXPECT_EQ(ctx.windows[2].label, "pet-chat");
    // Every window is created at start but kept hidden, and all share these flags; only the
    // settings checked below differ.
    for (const auto& w : ctx.windows) {
        EXPECT_TRUE(w.create_at_start) << w.label;
        EXPECT_FALSE(w.visible) << w.label;
        EXPECT_FALSE(w.max_inner_size) << w.label;
        EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_bottom ||
                     w.visible_on_all_workspaces || w.content_protected || w.hidden_title ||
                     w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.incognito ||
                     w.javascript_disabled || w.use_https_scheme)
            << w.label;
        EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focus && w.focusable &&
                    w.drag_drop_enabled)
            << w.label;
    }

    // The pet window is frameless, transparent, always on top, kept off the taskbar and accepts
    // the first mouse click, with no resizing or shadow.
    const auto& pet = window(ctx, "main");
    EXPECT_EQ(pet.url, "index.html");
    EXPECT_EQ(pet.title, "Quillet");
    EXPECT_EQ(pet.inner_size.width, 280);
    EXPECT_EQ(pet.min_inner_size->height, 220);
    EXPECT_TRUE(pet.transparent && pet.always_on_top && pet.skip_taskbar && pet.accept_first_mouse);
    EXPECT_FALSE(pet.decorations || pet.resizable || pet.shadow);

    const auto& live = window(ctx, "live");
    EXPECT_EQ(live.url, "live.html");
    EXPECT_EQ(live.title, "Quillet · 看看宠物");
    EXPECT_EQ(live.inner_size.width, 820);
    EXPECT_EQ(live.inner_size.height, 640);
    EXPECT_EQ(live.min_inner_size->width, 720);
    EXPECT_EQ(live.min_inner_size->height, 560);

    const auto& chat = window(ctx, "pet-chat");
    EXPECT_EQ(chat.url, "chat.html");
    EXPECT_EQ(chat.title, "Quillet · 问问宠物");
    EXPECT_EQ(chat.inner_size.width, 430);
    EXPECT_EQ(chat.min_inner_size->height, 480);
    // The two ordinary windows get frames, resizing and a shadow, and none of the pet window's
    // special flags.
    for (const auto* w : {&live, &chat}) {
        EXPECT_TRUE(w->decorations && w->resizable && w->shadow) << w->label;
        EXPECT_FALSE(w->transparent || w->always_on_top || w->skip_taskbar || w->accept_first_mouse)
            << w->label;
    }
}

TEST(AppConfig, TheTrustedAiAndMediaHostsAreTheHostsOfTheBuiltInAddresses) {
    EXPECT_EQ(config::service_hosts().ai, net::host_of_address(net::builtin_ai_base_url()));
    EXPECT_FALSE(config::service_hosts().ai.empty());
    EXPECT_EQ(config::service_hosts().media,
              net::host_of_address(config::media_service_base_url()));
    EXPECT_FALSE(config::service_hosts().media.empty());
}

TEST(AppConfig, SecurityPolicyTextInItsOrder) {
    auto hosts = config::service_hosts();
    std::string media(hosts.media), ai(hosts.ai), web(hosts.web);
    EXPECT_EQ(config::create_app_context().csp,
              "default-src 'self'; "
              "img-src 'self' data: asset: http://asset.localhost http://127.0.0.1:47844 https://" +
                  media + " https://" + ai + " https://" + web +
                  "; media-src 'self' blob: data: asset: http://asset.localhost "
                  "http://127.0.0.1:47844 https://" +
                  media + " https://" + ai +
                  "; style-src 'self' 'unsafe-inline'; script-src 'self'");
}

TEST(AppConfig, UpdaterSettings) {
    auto ctx = config::create_app_context();
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    // The Linux release file at the media service's base address (a build setting).
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://")) << ctx.updater.endpoints[0];
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/downloads/latest-linux.json"))
        << ctx.updater.endpoints[0];
    // Only the main window takes part in updates, and installing runs in passive mode.
    EXPECT_EQ(ctx.updater.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(ctx.updater.windows_install_mode, "passive");

    // The key is the base64 of a minisign public key file: a comment line, then the base64 of
    // "Ed", the 8-byte key id and the 32-byte Ed25519 key.
    ASSERT_EQ(ctx.updater.pubkey.size(), 152u);
    // 152 base64 characters decode to at most 114 bytes of key file.
    std::string file = base64_decode(ctx.updater.pubkey);
    ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
    auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string key_line = file.substr(nl + 1);
    // The file ends with a newline, which is dropped before the key line is decoded.
    ASSERT_TRUE(key_line.ends_with("\n"));
    key_line.pop_back();
    std::string key = base64_decode(key_line);
    // 2 + 8 + 32 = 42 bytes; base64 of 42 bytes is 56 characters with no padding.
    EXPECT_EQ(key.size(), 42u);
    EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(AppConfig, AssetScopeIsTheProgramsOwnFolders) {
    EXPECT_EQ(config::create_app_context().asset_scope,
              (std::vector<std::string>{"$LOCALDATA/**", "$APPDATA/pet-animations/**"}));
}

TEST(AppConfig, BuiltinPermissions) {
    // The memory world and backend let permission checks and page calls run without a real
    // windowing system; mem stays a raw pointer because ownership of the backend moves into the
    // App.
    auto world = std::make_shared<fw::memory::MemoryWorld>();
    auto backend = std::make_unique<fw::memory::MemoryBackend>(world);
    auto* mem = backend.get();
    auto app = std::make_shared<fw::App>(std::move(backend), config::create_app_context());
    const std::string own(fw::kPageOrigin);

    // Every built-in the pages call is granted, in every configured window.
    for (const char* name :
         {"app.version", "app.name", "window.outer_position", "window.scale_factor",
          "window.set_position", "window.start_dragging", "window.set_focus", "dialog.open",
          "process.restart", "updater.check", "updater.download_and_install"}) {
        for (const char* label : {"main", "live", "pet-chat"})
            EXPECT_TRUE(app->builtin_allowed(label, own, name)) << label << " " << name;
    }
    // Window-management commands are denied to pages even in the main window.
    for (const char* name : {"window.set_title", "window.set_size", "window.show", "window.hide",
                             "window.close", "window.create", "webview.create"})
        EXPECT_FALSE(app->builtin_allowed("main", own, name)) << name;
    // Every granted name must be a command the framework knows.
    for (const auto& name : config::granted_builtin_commands())
        EXPECT_TRUE(fw::is_builtin_command(name)) << name << " is no built-in of the framework";
    // An unconfigured window label and a foreign page origin are both refused, even for a granted
    // command.
    EXPECT_FALSE(app->builtin_allowed("event-video", own, "window.set_focus"));
    EXPECT_FALSE(app->builtin_allowed("main", "https://media.example", "window.set_focus"));

    // Real calls through the memory backend: a granted command returns the configured version, and
    // a denied one fails with the ACL text.
    auto version = fw::memory::call_from_page(*app, *mem, "main", "app.version", nullptr);
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.value, "0.1.26");
    auto title =
        fw::memory::call_from_page(*app, *mem, "main", "window.set_title", {{"title", "x"}});
    EXPECT_FALSE(title.ok);
    EXPECT_EQ(title.value, "Command window.set_title not allowed by ACL");
}

TEST(SemanticVersion, Parses) {
    auto v = config::parse_semantic_version("0.1.26");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->patch, 26u);
    auto pre = config::parse_semantic_version("1.2.3-rc.1+build.05");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->pre_release, "rc.1");
    EXPECT_EQ(pre->build, "build.05");
    // Rejected inputs: missing or extra parts, a leading zero in a number or a numeric pre-release
    // identifier, and a letter in a number. So are an empty pre-release or build after its sign
    // and an empty identifier between dots. "build.05" above shows build metadata may keep leading
    // zeros.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                            "1..3", "1.2.3-a..b"})
        EXPECT_FALSE(config::parse_semantic_version(bad)) << bad;
}
