/*
 * Drives setup_app through the application's setup hook on the memory backend and checks its
 * effects. These are the ordered log of window-system operations, the window flags, the files in
 * the roaming folder, and the exit code with the captured stderr. run_setup binds a
 * single-instance listener, hands it to the hook, and ends the loop with code 0 once setup
 * succeeded, so each test inspects the state that setup left behind.
 */
#include "shell/setup_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/threads.hpp"
#include "shell/startup.hpp"
#include "support/files.hpp"
#include "support/shell_harness.hpp"

namespace quillet {
namespace {

using quillet::testing_support::read_file;
using quillet::testing_support::ShellHarness;
using Log = std::vector<std::string>;

// These hold run()'s return value and everything written to stderr during the run.
struct SetupRun {
    int code = -1;
    std::string err;
};

// Runs the application with setup_app as its hook, as start-up registers it, and ends the loop
// once the hook succeeded.
SetupRun run_setup(ShellHarness& h, fw::Spawner spawner = {}) {
    // Port 0 lets the system choose a free port.
    auto listener = bind_single_instance(0);
    EXPECT_TRUE(listener) << listener.error();
    // The listener sits in a shared box, so the lambda captures only a copyable pointer and
    // setup_app can still take the listener by move.
    auto box = std::make_shared<std::optional<InstanceListener>>(std::move(*listener));
    h.app->set_setup_hook([&h, box, spawner](fw::App& app) -> Status {
        SetupOptions options;
        options.media_server.port = 0;  // never the fixed port
        options.spawner = spawner;
        auto status = setup_app(app, h.auth, std::move(**box), options);
        // The exit is requested only on success and only if nothing asked first, so a failed hook
        // keeps its own exit code.
        if (status && !app.exit_requested()) app.exit(0);
        return status;
    });
    ::testing::internal::CaptureStderr();
    SetupRun run;
    run.code = h.app->run();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

// The event's size is left at its default, and tests set it where it matters.
fw::WindowEvent event_of(fw::WindowEventKind kind, fw::PhysicalPosition position = {}) {
    fw::WindowEvent event(kind);
    event.position = position;
    return event;
}

// All three configured windows are created before any setup step runs.
const Log kCreateWindows{"create_window main", "create_window live", "create_window pet-chat"};

Log concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default place is 24 px in from the work area's bottom-right corner: 1920 − 280 − 24 = 1616
// and 1040 − 280 − 24 = 736. A dock left from a previous run is present at the start so that its
// clearing can be checked.
TEST(SetupApp, RunsItsStepsInOrder) {
    ShellHarness h;
    std::ofstream(h.roaming.path() / "window-dock.json") << R"({"application":"editor"})";
    h.dock->set(WindowDock{"editor", "top"});

    auto run = run_setup(h);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The pet window is pinned, placed 24 px from the work area's bottom-right corner and shown;
    // the typing monitor starts; the chat and camera windows are hidden.
    EXPECT_EQ(h.log(),
              concat(kCreateWindows,
                     {"tray.create", "main.set_always_on_top true",
                      "main.set_visible_on_all_workspaces true", "main.set_outer_position 1616,736",
                      "main.show", "keys.start", "live.hide", "pet-chat.hide", "exit 0"}));
    auto main = h.window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.always_on_top);
    EXPECT_TRUE(main.all_workspaces);
    EXPECT_FALSE(h.window("live").visible);
    EXPECT_FALSE(h.window("pet-chat").visible);

    // The sign-in folder is recorded; the dock from an earlier run is gone.
    EXPECT_EQ(h.auth.storage_dir().read(), h.roaming.path());
    EXPECT_FALSE(std::filesystem::exists(h.roaming.path() / "window-dock.json"));
    EXPECT_FALSE(h.dock->current());
}

// A saved position replaces the corner placement, and every later move rewrites the file.
TEST(SetupApp, RestoresTheSavedPositionAndSavesEveryMove) {
    ShellHarness h;
    std::ofstream(h.roaming.path() / "window-position.json") << R"({"x":300,"y":200})";
    ASSERT_EQ(run_setup(h).code, 0);
    EXPECT_EQ(h.log_with_prefix("main.set_outer_position"), Log{"main.set_outer_position 300,200"});

    auto main = h.app->get_window("main");
    for (auto [x, y] : {std::pair{10, 20}, std::pair{-5, 7}}) {
        auto moved = event_of(fw::WindowEventKind::Moved, {x, y});
        main->dispatch_event(moved);
        EXPECT_EQ(read_file(h.roaming.path() / "window-position.json"),
                  "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
    }
    // The window widened around the pet (it started at 280 x 280), reported as a move at the
    // old size and then the resize: the pet's place is what ends up saved.
    const auto saved = h.roaming.path() / "window-position.json";
    auto moved = event_of(fw::WindowEventKind::Moved, {-330, -90});
    moved.size = {280, 280};
    main->dispatch_event(moved);
    EXPECT_EQ(read_file(saved), R"({"x":-330,"y":-90})");
    // The pet's place is the window's position plus its growth past 280 × 280. Here −330 + (610 −
    // 280) = 0 and −90 + (370 − 280) = 0, so {0,0} is saved.
    auto widened = event_of(fw::WindowEventKind::Resized, {-330, -90});
    widened.size = {610, 370};
    main->dispatch_event(widened);
    EXPECT_EQ(read_file(saved), R"({"x":0,"y":0})");
    // Back to the pet's square: a move and a resize that leave the place as it is.
    auto back = event_of(fw::WindowEventKind::Moved, {0, 0});
    back.size = {610, 370};
    main->dispatch_event(back);
    // At 610 × 370 the window's origin {0,0} puts the pet at 0 + 330 and 0 + 90.
    EXPECT_EQ(read_file(saved), R"({"x":330,"y":90})");
    std::filesystem::remove(saved);
    auto shrunk = event_of(fw::WindowEventKind::Resized, {0, 0});
    shrunk.size = {280, 280};
    main->dispatch_event(shrunk);
    // The file was removed first, so this write shows that the resize itself saved the place.
    EXPECT_EQ(read_file(saved), R"({"x":0,"y":0})");
    auto again = event_of(fw::WindowEventKind::Resized, {0, 0});
    again.size = {280, 280};
    std::filesystem::remove(saved);
    main->dispatch_event(again);
    EXPECT_FALSE(std::filesystem::exists(saved)) << "a resize that keeps the place is not written";
}

// A close request is turned down (dispatch answers false); the window is hidden but still exists.
TEST(SetupApp, ClosingAWindowHidesIt) {
    ShellHarness h;
    ASSERT_EQ(run_setup(h).code, 0);
    for (const char* label : {"main", "live", "pet-chat"}) {
        auto window = h.app->get_window(label);
        ASSERT_TRUE(window->show());
        auto close = event_of(fw::WindowEventKind::CloseRequested);
        EXPECT_FALSE(window->dispatch_event(close)) << label;
        EXPECT_FALSE(h.window(label).visible) << label;
        EXPECT_TRUE(h.window(label).exists) << label;
    }
}

// With no roaming folder, sign-in storage stays unset and the corner placement is used. A move
// then writes nothing.
TEST(SetupApp, WithoutARoamingFolderGoesOnWithoutStorage) {
    ShellHarness h;
    h.world->roaming.reset();
    ASSERT_EQ(run_setup(h).code, 0);
    EXPECT_FALSE(h.auth.storage_dir().read());
    EXPECT_EQ(h.log_with_prefix("main.set_outer_position"),
              Log{"main.set_outer_position 1616,736"});
    auto moved = event_of(fw::WindowEventKind::Moved, {1, 2});
    h.app->get_window("main")->dispatch_event(moved);
    EXPECT_TRUE(std::filesystem::is_empty(h.roaming.path()));
}

// Only the main window is configured, and setup still succeeds.
TEST(SetupApp, GoesOnWithoutTheCameraAndChatWindows) {
    auto context = config::create_app_context();
    context.windows.resize(1);
    ShellHarness h(context);
    auto run = run_setup(h);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(h.window("main").visible);
}

// Each case makes one operation fail. The log includes the failed attempt itself and nothing after
// it, then "exit 101", and stderr carries the failure's text. A failing "main.show" stops before
// "keys.start".
TEST(SetupApp, AFailedStepEndsStartUpWithItsText) {
    struct Case {
        std::string op;
        Log done_after;  // the changes made once the failing step was tried
    };
    const Log pinned{"tray.create", "main.set_always_on_top true"};
    const std::vector<Case> cases{
        {"tray.create", {"tray.create"}},
        {"main.set_always_on_top", pinned},
        {"main.set_visible_on_all_workspaces",
         concat(pinned, {"main.set_visible_on_all_workspaces true"})},
        {"main.set_outer_position", concat(pinned, {"main.set_visible_on_all_workspaces true",
                                                    "main.set_outer_position 1616,736"})},
        {"main.show", concat(pinned, {"main.set_visible_on_all_workspaces true",
                                      "main.set_outer_position 1616,736", "main.show"})},
        {"live.hide", concat(pinned, {"main.set_visible_on_all_workspaces true",
                                      "main.set_outer_position 1616,736", "main.show", "keys.start",
                                      "live.hide"})},
        {"pet-chat.hide", concat(pinned, {"main.set_visible_on_all_workspaces true",
                                          "main.set_outer_position 1616,736", "main.show",
                                          "keys.start", "live.hide", "pet-chat.hide"})},
    };
    for (const auto& c : cases) {
        ShellHarness h;
        h.world->failures[c.op] = "refused by the window system";
        auto run = run_setup(h);
        EXPECT_EQ(run.code, 101) << c.op;
        EXPECT_EQ(run.err,
                  "Failed to setup app: error encountered during setup hook: refused by the window "
                  "system\n")
            << c.op;
        EXPECT_EQ(h.log(), concat(concat(kCreateWindows, c.done_after), {"exit 101"})) << c.op;
    }
}

// These failures come before any setup step. They are a missing icon, a configuration without the
// main window, and a spawner that refuses threads. Each prints only its own message and exits with
// 101, and the icon and spawner cases create no tray.
TEST(SetupApp, FatalFailuresEndWithTheirOwnMessage) {
    {
        auto context = config::create_app_context();
        context.default_icon.reset();
        ShellHarness h(context);
        auto run = run_setup(h);
        EXPECT_EQ(run.code, 101);
        EXPECT_EQ(run.err, "application icon\n");
        EXPECT_TRUE(h.log_with_prefix("tray.").empty());
    }
    {
        auto context = config::create_app_context();
        context.windows.erase(context.windows.begin());
        ShellHarness h(context);
        auto run = run_setup(h);
        EXPECT_EQ(run.code, 101);
        EXPECT_EQ(run.err, "main window must be configured\n");
    }
    {
        ShellHarness h;
        fw::Spawner refusing;
        refusing.start = [](std::string, std::function<void()>, std::size_t) -> Status {
            return fail("Resource temporarily unavailable");
        };
        auto run = run_setup(h, refusing);
        EXPECT_EQ(run.code, 101);
        EXPECT_EQ(run.err, "failed to spawn thread: Resource temporarily unavailable\n");
        EXPECT_TRUE(h.log_with_prefix("tray.").empty());
    }
}

// Three bytes of pixel data cannot form an image. The tray is still created, with no icon but all
// six menu entries.
TEST(SetupApp, TheImageLessIconStillGetsItsMenu) {
    auto context = config::create_app_context();
    context.default_icon->rgba.resize(3);  // cannot be converted
    ShellHarness h(context);
    ASSERT_EQ(run_setup(h).code, 0);
    ASSERT_TRUE(h.world->tray);
    EXPECT_FALSE(h.world->tray->icon);
    EXPECT_EQ(h.world->tray->menu.entries.size(), 6u);
}

// The restore wait limit is 5 s. Returning in under 4 s shows that the worker finished the restore
// rather than the limit running out.
TEST(SetupApp, TheStartUpWorkerFinishesTheSignInRestore) {
    ShellHarness h;
    h.auth.set_restore_wait_limit(std::chrono::seconds(5));
    ASSERT_EQ(run_setup(h).code, 0);
    auto start = std::chrono::steady_clock::now();
    h.auth.wait_for_restore();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace quillet
