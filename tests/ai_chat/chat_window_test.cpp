// open_pet_chat_window on the memory backend: the sign-in check, the order of the window
// operations and the refresh event, the first failing step, and a window built anew.
#include "ai_chat/chat_window.hpp"

#include <gtest/gtest.h>

#include "framework/memory/memory_backend.hpp"

namespace ai_chat = quillet::ai_chat;
namespace fw = quillet::fw;

namespace {

// Each test starts with two hidden windows, "main" and "pet-chat", a token in the auth state, and
// an empty operation log. Because of this, only the call under test shows up in the log.
struct ChatWindowTest : ::testing::Test {
    static fw::AppContext context() {
        fw::AppContext ctx;
        ctx.windows = {fw::memory::hidden_window("main", "index.html"),
                       fw::memory::hidden_window("pet-chat", "chat.html")};
        return ctx;
    }
    void SetUp() override {
        ASSERT_TRUE(auth->token().write([](std::optional<std::string>& t) { t = "token"; }));
        // The log is cleared after the token write, so it holds only what open_pet_chat_window
        // itself records.
        run.world->log.clear();
    }
    std::vector<std::string> log() {
        // Copies the log while holding the world's mutex, so each comparison works on a snapshot
        // and not on the live vector.
        std::lock_guard lock(run.world->mutex);
        return run.world->log;
    }

    fw::memory::MemoryApp run{context()};
    std::shared_ptr<quillet::account::AuthState> auth =
        std::make_shared<quillet::account::AuthState>();
};

TEST_F(ChatWindowTest, SignedOutIsRefused) {
    ASSERT_TRUE(auth->token().write([](std::optional<std::string>& t) { t.reset(); }));
    auto status = ai_chat::open_pet_chat_window(run.app, auth);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "请先扫码登录");
    // An empty log shows the refusal comes before any window operation or refresh event.
    EXPECT_TRUE(log().empty());
}

TEST_F(ChatWindowTest, ShowsRestoresFocusesThenRefreshesEveryPage) {
    run.world->windows["pet-chat"].minimized = true;
    ASSERT_TRUE(ai_chat::open_pet_chat_window(run.app, auth));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "pet-chat.show", "pet-chat.unminimize", "pet-chat.set_focus",
                         "emit pet-chat-refresh -> main", "emit pet-chat-refresh -> pet-chat"}));
    EXPECT_FALSE(run.world->windows["pet-chat"].minimized);
}

TEST_F(ChatWindowTest, FirstFailingStepEndsTheCommand) {
    run.world->failures["pet-chat.unminimize"] = "window gone";
    auto status = ai_chat::open_pet_chat_window(run.app, auth);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "window gone");
    // Nothing after the failed unminimize is logged: no set_focus and no refresh events.
    EXPECT_EQ(log(), (std::vector<std::string>{"pet-chat.show", "pet-chat.unminimize"}));
}

TEST_F(ChatWindowTest, BuildsTheWindowWhenItIsGone) {
    // Closing removes the window, so the next open must take the create path. The log is cleared
    // again to drop the close entry.
    ASSERT_TRUE(run.app->get_window("pet-chat")->close());
    run.world->log.clear();
    ASSERT_TRUE(ai_chat::open_pet_chat_window(run.app, auth));
    EXPECT_EQ(log(), (std::vector<std::string>{"create_window pet-chat"}));
    const auto& config = run.world->windows["pet-chat"].config;
    EXPECT_EQ(config.url, "chat.html");
    EXPECT_EQ(config.title, "Quillet · 问问宠物");
    EXPECT_EQ(config.inner_size.width, 430);
    EXPECT_EQ(config.inner_size.height, 620);
    ASSERT_TRUE(config.min_inner_size);
    EXPECT_EQ(config.min_inner_size->width, 360);
    EXPECT_EQ(config.min_inner_size->height, 480);
    EXPECT_TRUE(config.visible && config.decorations && config.resizable);

    // Second half: creation is scripted to fail, and the backend's message comes back unchanged as
    // the command's error.
    run.world->failures["create_window pet-chat"] = "no display";
    ASSERT_TRUE(run.app->get_window("pet-chat")->close());
    auto status = ai_chat::open_pet_chat_window(run.app, auth);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no display");
}

}  // namespace
