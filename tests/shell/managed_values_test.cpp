#include "shell/managed_values.hpp"

#include <gtest/gtest.h>

#include "shell/support/program_values.hpp"
#include "shell/support/shell_harness.hpp"

namespace quillet {
namespace {

// The harness's application holds what start-up's does, through the same function.
TEST(ManagedValues, TheShellHarnessManagesEveryProgramValue) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto setup = testing::distinct_setup(started);
    testing::ShellHarness h(testing::shell_test_context(), setup);
    testing::expect_program_values(*h.app, setup, started);
    // The managed sign-in shares the harness's slots and the dock is the harness's.
    h.auth.token().write([](std::optional<std::string>& slot) { slot = "tok"; });
    EXPECT_EQ(h.app->state<account::AuthState>()->token().read(), "tok");
    EXPECT_EQ(h.app->state<DockState>(), h.dock);
}

}  // namespace
}  // namespace quillet
