#include "shell/setup_app.hpp"

#include <filesystem>
#include <optional>

#include "account/token_store.hpp"
#include "framework/threads.hpp"
#include "shell/dock_state.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup_worker.hpp"
#include "shell/tray_handlers.hpp"
#include "shell/typing_monitor.hpp"
#include "shell/window_motion.hpp"
#include "shell/window_position.hpp"

namespace quillet {

namespace {

// A fatal failure: its own message on standard error, exit 101. The hook answers the same text
// as a failure so that it stops; the framework does not report it a second time.
Status fatal(fw::App& app, std::string message) {
    app.fatal(message);
    return fail(std::move(message));
}

Status spawn(fw::App& app, const fw::Spawner& spawner, std::string name,
             std::function<void()> body) {
    auto started = spawner.detached(std::move(name), std::move(body));
    if (!started) return fatal(app, std::string(kFailedToSpawnThread) + ": " + started.error());
    return {};
}

// Hides a secondary window (when configured) and turns its close into a hide.
Status wire_secondary_window(fw::App& app, std::string_view label) {
    auto window = app.get_window(label);
    if (!window) return {};
    if (auto hidden = window->hide(); !hidden) return hidden;
    std::weak_ptr<fw::Window> weak = window;
    window->on_window_event([weak](fw::WindowEvent& event) {
        if (auto w = weak.lock()) handle_secondary_window_event(*w, event);
    });
    return {};
}

}  // namespace

Status setup_app(fw::App& app, const account::AuthState& auth, InstanceListener listener,
                 const SetupOptions& options) {
    auto handle = app.shared_from_this();

    // 1. The data folder for the sign-in file, and the media server over its animations.
    if (auto roaming = app.paths().resolve(fw::BaseFolder::Roaming)) {
        account::set_auth_storage_dir(auth, *roaming);
        auto root = *roaming / "pet-animations";
        auto media = options.media_server;
        if (auto s = spawn(app, options.spawner, "media-server",
                           [root, media] { media::media_server_thread(root, media); });
            !s)
            return s;
    }

    // 2. The single-instance listener.
    auto owned = std::make_shared<InstanceListener>(std::move(listener));
    if (auto s =
            spawn(app, options.spawner, "instance-guard",
                  [handle, owned] { run_single_instance_listener(handle, std::move(*owned)); });
        !s)
        return s;

    // 3-4. The tray menu and icon.
    const auto& icon = app.context().default_icon;
    if (!icon) return fatal(app, kApplicationIcon);
    if (auto s = app.create_tray(tray_config(app, icon, auth)); !s) return s;

    // 5. The pet window, on top on every workspace.
    auto main = app.get_window(kPetWindowLabel);
    if (!main) return fatal(app, kMainWindowMustBeConfigured);
    if (auto s = main->set_always_on_top(true); !s) return s;
    if (auto s = main->set_visible_on_all_workspaces(true); !s) return s;

    // 6. Its saved place, or the bottom-right corner. The size it has now, before the page
    // sizes it, is what every saved place is reckoned by.
    std::optional<fw::PhysicalSize> start_size;
    if (auto size = main->outer_size()) start_size = *size;
    std::optional<std::filesystem::path> position_path;
    if (auto roaming = app.paths().resolve(fw::BaseFolder::Roaming))
        position_path = window_position_path(*roaming);
    if (!position_path || !restore_window_position(*main, *position_path)) {
        if (auto s = place_pet_at_bottom_right(*main); !s) return s;
    }

    // 7. Shown.
    if (auto s = main->show(); !s) return s;

    // 8-9. No dock from an earlier run.
    remove_window_dock_file(app);
    if (auto dock = app.state<DockState>()) dock->clear();

    // 10. The typing monitor.
    if (auto s = start_typing_monitor(app, {}, options.spawner); !s) return fatal(app, s.error());

    // 11. The start-up worker. Commands that read the sign-in wait (briefly) until it is back.
    auth.mark_restore_started();
    if (auto s = spawn(app, options.spawner, "startup-worker",
                       [handle, auth, spawner = options.spawner, clients = options.clients] {
                           run_startup_worker(handle, auth, spawner, clients);
                       });
        !s) {
        auth.mark_restore_finished();
        return s;
    }

    // 12. Every move of the pet window is saved; a close hides it.
    std::weak_ptr<fw::Window> weak_main = main;
    std::shared_ptr<PetPlaceSaver> saver;
    if (position_path) saver = std::make_shared<PetPlaceSaver>(*position_path, start_size);
    main->on_window_event([weak_main, saver](fw::WindowEvent& event) {
        if (auto w = weak_main.lock()) handle_main_window_event(*w, saver.get(), event);
    });

    // 13-14. The camera and chat windows stay hidden until opened; a close hides them.
    if (auto s = wire_secondary_window(app, "live"); !s) return s;
    if (auto s = wire_secondary_window(app, "pet-chat"); !s) return s;

    // 15.
    return {};
}

}  // namespace quillet
