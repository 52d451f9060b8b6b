/*
 * Tests the set_autostart page command through the command table on the memory backend. Switching
 * on registers the backend's program path every time, and switching off clears it. Each change is
 * logged. A refusal by the system answers with one fixed localized text, while a missing program
 * path or another backend failure answers with its own error text.
 */
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include "shell/command_table.hpp"
#include "support/shell_harness.hpp"

namespace {

using quillet::testing_support::ShellHarness;

struct AutostartHarness : ShellHarness {
    AutostartHarness() {
        create_windows();
        app->set_command_handler(quillet::bridge::dispatch_invoke);
        // A path holding a space checks it is passed on unaltered.
        world->program_path = "/opt/My Apps/quillet";
    }
    quillet::fw::memory::PageAnswer set(bool enabled) {
        return quillet::fw::memory::call_from_page(*app, *backend, "main", "set_autostart",
                                                   {{"enabled", enabled}});
    }
};

TEST(Autostart, StartsTheBackendsProgramFileEveryTimeItIsSwitchedOn) {
    AutostartHarness h;
    // Switching on twice must register twice, so the log holds two "on" entries.
    for (int round = 0; round < 2; ++round) {
        auto on = h.set(true);
        ASSERT_TRUE(on.ok) << on.value;
        // Success answers null.
        EXPECT_EQ(on.value, nullptr);
    }
    EXPECT_EQ(h.world->autostart, "/opt/My Apps/quillet");
    auto off = h.set(false);
    ASSERT_TRUE(off.ok) << off.value;
    EXPECT_EQ(h.world->autostart, std::nullopt);
    EXPECT_EQ(h.log_with_prefix("autostart"),
              (std::vector<std::string>{"autostart on /opt/My Apps/quillet",
                                        "autostart on /opt/My Apps/quillet", "autostart off"}));
}

TEST(Autostart, RefusalGivesTheAutostartTextAndSystemErrorsTheirOwn) {
    AutostartHarness h;
    h.world->autostart_refused = true;
    // Switching on and switching off give the same text when refused.
    EXPECT_EQ(h.set(true).value, "设置开机启动失败");
    EXPECT_EQ(h.set(false).value, "设置开机启动失败");
    h.world->autostart_refused = false;

    h.world->program_path.reset();
    // With no program path known the call fails with its own text.
    auto unknown = h.set(true);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "the program file cannot be found");
    h.world->failures["autostart"] = "no configuration folder";
    EXPECT_EQ(h.set(false).value, "no configuration folder");
    // The failed switch-off leaves no autostart entry behind.
    EXPECT_EQ(h.world->autostart, std::nullopt);
}

}  // namespace
