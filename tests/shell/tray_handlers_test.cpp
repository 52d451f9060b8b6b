#include "shell/tray_handlers.hpp"

#include <gtest/gtest.h>

#include "support/shell_harness.hpp"

namespace quillet {
namespace {

using quillet::testing_support::ShellHarness;
using Log = std::vector<std::string>;

struct TrayHarness : ShellHarness {
    fw::TrayConfig tray;
    TrayHarness() {
        create_windows();
        tray = tray_config(*app, config::default_window_icon(), auth);
        world->log.clear();
    }
    void click(fw::MouseButton button, fw::MouseButtonState state,
               fw::TrayIconEvent::Kind kind = fw::TrayIconEvent::Kind::Click) {
        fw::TrayIconEvent event;
        event.kind = kind;
        event.button = button;
        event.button_state = state;
        tray.on_icon_event(event);
    }
};

TEST(Tray, MenuAndIconSettings) {
    TrayHarness h;
    const auto& entries = h.tray.menu.entries;
    ASSERT_EQ(entries.size(), 6u);
    using Kind = fw::MenuEntry::Kind;
    std::vector<std::tuple<Kind, std::string, std::string>> seen;
    for (const auto& e : entries) {
        EXPECT_TRUE(e.enabled);
        seen.emplace_back(e.kind, e.id, e.text);
    }
    EXPECT_EQ(seen, (std::vector<std::tuple<Kind, std::string, std::string>>{
                        {Kind::Item, "show_hide", "显示/隐藏桌宠"},
                        {Kind::Separator, "", ""},
                        {Kind::Item, "simulate_all", "测试全部事件（临时）"},
                        {Kind::Separator, "", ""},
                        {Kind::Item, "reset_position", "移到右下角"},
                        {Kind::Item, "quit", "退出"},
                    }));
    EXPECT_EQ(h.tray.tooltip, "Quillet");
    EXPECT_EQ(h.tray.title, "Quillet");
    EXPECT_TRUE(h.tray.icon_as_template);
    EXPECT_TRUE(h.tray.show_menu_on_left_click);
    ASSERT_TRUE(h.tray.icon);
    EXPECT_TRUE(h.tray.icon->valid());
}

TEST(Tray, LeftReleaseTogglesThePetAndNothingElseDoes) {
    TrayHarness h;
    using B = fw::MouseButton;
    using S = fw::MouseButtonState;
    using K = fw::TrayIconEvent::Kind;
    // Presses, other buttons, double clicks and pointer moves leave the pet alone.
    h.click(B::Left, S::Down);
    h.click(B::Right, S::Up);
    h.click(B::Middle, S::Up);
    h.click(B::Left, S::Up, K::DoubleClick);
    h.click(B::Left, S::Up, K::Enter);
    h.click(B::Left, S::Up, K::Move);
    h.click(B::Left, S::Up, K::Leave);
    EXPECT_TRUE(h.log().empty());

    h.click(B::Left, S::Up);  // hidden: shown and focused
    EXPECT_EQ(h.log(), (Log{"main.show", "main.set_focus"}));
    EXPECT_TRUE(h.window("main").visible);
    h.click(B::Left, S::Up);  // visible: hidden
    EXPECT_FALSE(h.window("main").visible);
}

TEST(Tray, ShowHideToggles) {
    TrayHarness h;
    h.tray.on_menu_event("show_hide");
    h.tray.on_menu_event("show_hide");
    EXPECT_EQ(h.log(), (Log{"main.show", "main.set_focus", "main.hide"}));
    h.tray.on_menu_event("show_hide");
    EXPECT_TRUE(h.window("main").visible);
    EXPECT_TRUE(h.window("main").focused);
}

TEST(Tray, AFailedVisibilityQuestionCountsAsHidden) {
    TrayHarness h;
    ASSERT_TRUE(h.app->get_window("main")->show());
    h.world->failures["main.is_visible"] = "no answer";
    h.world->failures["main.show"] = "refused";
    h.world->log.clear();
    toggle_main_window(*h.app);
    EXPECT_EQ(h.log(), (Log{"main.show", "main.set_focus"}));  // the failed show is ignored
}

TEST(Tray, SimulateAllAsksForSignInWhenNobodyIsSignedIn) {
    TrayHarness h;
    h.tray.on_menu_event("simulate_all");
    EXPECT_EQ(h.log_with_prefix("main."), (Log{"main.show", "main.set_focus"}));
    for (const char* label : {"main", "live", "pet-chat"})
        EXPECT_EQ(h.event_names(label), Log{"open-login"}) << label;
    EXPECT_TRUE(fw::memory::events_received(*h.world, "main")[0].second.is_null());
}

TEST(Tray, SimulateAllSimulatesTheEightEventsWhenSignedIn) {
    TrayHarness h;
    h.auth.token().write([](auto& v) { v = "token"; });
    h.tray.on_menu_event("simulate_all");
    auto names = h.event_names("main");
    EXPECT_EQ(names, Log(8, "pet-event"));
}

TEST(Tray, ResetPositionPlacesThePetBottomRight) {
    TrayHarness h;
    h.tray.on_menu_event("reset_position");
    EXPECT_EQ(h.log(), Log{"main.set_outer_position 1616,736"});
    h.world->failures["main.set_outer_position"] = "refused";
    h.tray.on_menu_event("reset_position");  // a failure is ignored
}

TEST(Tray, QuitEndsWithCodeZeroAndUnknownIdsDoNothing) {
    TrayHarness h;
    for (const char* id : {"Quit", "quit ", "", "show-hide"}) h.tray.on_menu_event(id);
    EXPECT_TRUE(h.log().empty());
    EXPECT_FALSE(h.app->exit_requested());
    h.tray.on_menu_event("quit");
    EXPECT_EQ(h.app->exit_requested(), 0);
    EXPECT_EQ(h.log(), Log{"exit 0"});
}

TEST(Tray, HandlersWithoutThePetWindowDoNothing) {
    auto context = config::create_app_context();
    context.windows.erase(context.windows.begin());
    ShellHarness h(context);
    h.create_windows();
    auto tray = tray_config(*h.app, std::nullopt, h.auth);
    h.world->log.clear();
    tray.on_menu_event("show_hide");
    tray.on_menu_event("reset_position");
    fw::TrayIconEvent click;
    tray.on_icon_event(click);
    EXPECT_TRUE(h.log().empty());
    EXPECT_FALSE(tray.icon);
}

}  // namespace
}  // namespace quillet
