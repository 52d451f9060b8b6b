#pragma once
// The check that an application holds every managed value of the program, its settings those
// of the given setup: start-up and the shell harness both make them through
// manage_program_values.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "account/auth_state.hpp"
#include "account/qr_login.hpp"
#include "ai_chat/chat_state.hpp"
#include "framework/app.hpp"
#include "media/install_limits.hpp"
#include "net/client_profiles.hpp"
#include "shell/dock_state.hpp"
#include "shell/setup_app.hpp"

namespace quillet::testing_support {

// A setup whose every setting differs from the defaults; its spawner counts the threads it
// starts in started.
inline SetupOptions distinct_setup(const std::shared_ptr<std::atomic<int>>& started) {
    SetupOptions setup;
    setup.clients.ai_base_url = "https://distinct.example";
    setup.clients.reach_through({"/distinct/ca.pem", {"distinct.example:443:127.0.0.1:9"}});
    setup.login_retry.unit = std::chrono::milliseconds(7);
    setup.install_limits.max_frame_side = 77;
    setup.spawner.start = [started](std::string name, std::function<void()> body,
                                    std::size_t stack) {
        ++*started;
        return fw::spawn_detached(std::move(name), std::move(body), stack);
    };
    return setup;
}

// All seven managed values are there, the settings those of setup (started counts setup's
// spawner).
inline void expect_program_values(const fw::App& app, const SetupOptions& setup,
                                  const std::shared_ptr<std::atomic<int>>& started) {
    EXPECT_TRUE(app.state<account::AuthState>());
    EXPECT_TRUE(app.state<ai_chat::AiChatState>());
    EXPECT_TRUE(app.state<DockState>());
    auto clients = app.state<net::ClientProfiles>();
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->ai_base_url, setup.clients.ai_base_url);
    EXPECT_EQ(clients->account.reach, setup.clients.account.reach);
    EXPECT_EQ(clients->animation_events.reach, setup.clients.animation_events.reach);
    auto retry = app.state<account::LoginRetry>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->unit, setup.login_retry.unit);
    auto limits = app.state<media::InstallLimits>();
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->max_frame_side, setup.install_limits.max_frame_side);
    auto spawner = app.state<fw::Spawner>();
    ASSERT_TRUE(spawner);
    const int before = *started;
    EXPECT_TRUE(spawner->detached("check", [] {}));
    EXPECT_EQ(*started, before + 1) << "the managed spawner is setup's";
}

}  // namespace quillet::testing_support
