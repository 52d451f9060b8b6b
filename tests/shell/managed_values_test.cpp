#include "shell/managed_values.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "support/program_values.hpp"
#include "support/shell_harness.hpp"

namespace quillet {
namespace {

// The harness's application holds what start-up's does, through the same function.
TEST(ManagedValues, TheShellHarnessManagesEveryProgramValue) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto setup = testing_support::distinct_setup(started);
    testing_support::ShellHarness h(config::create_app_context(), setup);
    testing_support::expect_program_values(*h.app, setup, started);
    // The managed sign-in shares the harness's slots and the dock is the harness's.
    h.auth.token().write([](std::optional<std::string>& slot) { slot = "tok"; });
    EXPECT_EQ(h.app->state<account::AuthState>()->token().read(), "tok");
    EXPECT_EQ(h.app->state<DockState>(), h.dock);
}

}  // namespace
}  // namespace quillet
