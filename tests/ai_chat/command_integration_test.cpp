// The cloud commands driven through the command bridge as a page would, against the stand-in:
// sign in by QR, restore the saved sign-in as a restart would, ask the pet and receive the
// streamed answer as events, and cancel a second question mid-stream.
#include <gtest/gtest.h>

#include "account/qr_login.hpp"
#include "account/token_store.hpp"
#include "account/user_profile.hpp"
#include "ai_chat/chat_stream.hpp"
#include "framework/memory/memory_backend.hpp"
#include "shell/command_bridge.hpp"
#include "shell/managed_values.hpp"
#include "support/colliding_keys.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace ai_chat = quillet::ai_chat;
namespace bridge = quillet::bridge;
namespace fw = quillet::fw;
namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;

namespace {

// One run of the program: an app on the memory backend with the program's managed values on the
// test's client profiles, whose start-up restores the saved sign-in from folder.
struct ProgramRun {
    // The constructor replaces this with the MemoryApp's world. The initializer only gives the
    // field a value until then.
    std::shared_ptr<fw::memory::MemoryWorld> world = std::make_shared<fw::memory::MemoryWorld>();
    // Non-owning pointer to the MemoryApp's backend. It is used to pump the event loop and to
    // carry page calls.
    fw::memory::MemoryBackend* loop = nullptr;
    std::shared_ptr<fw::App> app;
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();
    // Taken from app->state after manage_program_values, so the test can see which request ids are
    // still held while in flight.
    std::shared_ptr<ai_chat::AiChatState> chat;  // the managed one

    ProgramRun(const std::filesystem::path& folder, const net::ClientProfiles& clients) {
        fw::AppContext context;
        // The account commands are called from "main" and the pet commands from "pet-chat", so
        // both labels go into the window list and into permission_windows.
        for (auto [label, url] :
             {std::pair{"main", "index.html"}, std::pair{"pet-chat", "chat.html"}}) {
            context.windows.push_back(fw::memory::hidden_window(label, url));
            context.permission_windows.push_back(label);
        }
        fw::memory::MemoryApp memory(std::move(context));
        world = memory.world;
        loop = memory.backend;
        app = memory.app;
        quillet::SetupOptions setup;
        setup.clients = clients;
        quillet::manage_program_values(*app, *auth, setup);
        chat = app->state<ai_chat::AiChatState>();

        // Every page call goes through dispatch_invoke, the same handler a page's invoke reaches,
        // including its argument checks.
        app->set_command_handler(bridge::dispatch_invoke);
        EXPECT_EQ(app->window_labels().size(), 2u);
        account::set_auth_storage_dir(*auth, folder);
        auth->mark_restore_started();
        // The restore runs on a detached thread over a copy of *auth, so the constructor returns
        // without waiting for it.
        std::thread([copy = *auth] { account::restore_local_auth(copy); }).detach();
    }

    fw::memory::PageAnswer call(const std::string& label, const std::string& name,
                                const ojson& args) {
        // Runs the named command as if sent from the window with this label, using loop to carry
        // the call and its answer.
        return fw::memory::call_from_page(*app, *loop, label, name, args);
    }
    // Keeps only the events received by the pet-chat window whose object payload carries this
    // requestId. Payloads that are not objects are skipped.
    std::vector<std::pair<std::string, ojson>> chat_events(const std::string& request_id) {
        std::vector<std::pair<std::string, ojson>> out;
        for (auto& e : fw::memory::events_received(*world, "pet-chat")) {
            if (e.second.is_object() && e.second.value("requestId", "") == request_id)
                out.push_back(e);
        }
        return out;
    }
};

class CommandIntegration : public StandinTest {
  protected:
    TempDir data;
};

}  // namespace

// The first run ends at the closing brace. The second run uses the same folder, so it must get the
// sign-in back only through restore_local_auth.
TEST_F(CommandIntegration, SignInRestartAskAndCancelThroughTheBridge) {
    {
        ProgramRun first(data.path(), clients);
        auto user = first.call("main", "current_desktop_user", ojson::object());
        ASSERT_TRUE(user.ok) << user.value;
        // The folder is fresh, so nothing is saved yet and the first run starts signed out.
        EXPECT_EQ(user.value["logged_in"], false);

        auto session = first.call("main", "start_qr_login", ojson::object());
        ASSERT_TRUE(session.ok) << session.value;
        ojson poll = ojson::object();
        poll["sessionId"] = session.value["session_id"];
        poll["pollToken"] = session.value["poll_token"];
        auto pending = first.call("main", "poll_qr_login", poll);
        ASSERT_TRUE(pending.ok) << pending.value;
        EXPECT_EQ(pending.value["status"], "pending");
        ASSERT_TRUE(service().approve_session());  // the phone confirms
        auto authorized = first.call("main", "poll_qr_login", poll);
        ASSERT_TRUE(authorized.ok) << authorized.value;
        EXPECT_EQ(authorized.value["status"], "authorized");
        // The authorized reply handed to the page must not contain the token text anywhere in its
        // JSON.
        EXPECT_EQ(authorized.value.dump().find("token"), std::string::npos);

        // The pollToken argument is left out, so the bridge rejects the call before
        // poll_qr_login's body runs.
        auto missing = first.call("main", "poll_qr_login", ojson{{"sessionId", "s"}});
        EXPECT_FALSE(missing.ok);  // the bridge's own argument text; the body never ran
    }

    // Same folder as the first run, so the restore finds the sign-in the first run saved.
    ProgramRun second(data.path(), clients);  // a restart: the saved sign-in comes back
    auto user = second.call("main", "current_desktop_user", ojson::object());
    ASSERT_TRUE(user.ok) << user.value;
    EXPECT_EQ(user.value["logged_in"], true);
    EXPECT_EQ(user.value["uid"], "user-1");

    service().set_chat_answer({"我在", "这里"});
    auto asked = second.call("pet-chat", "start_pet_ai",
                             ojson{{"requestId", "q1"},
                                   {"question", "你在吗"},
                                   {"conversationId", "conv-1"},
                                   {"desktopContext", ""},
                                   {"mediaUrl", nullptr}});
    ASSERT_TRUE(asked.ok) << asked.value;
    // start_pet_ai answers null at once. The answer itself arrives later as events on the pet-chat
    // window.
    EXPECT_EQ(asked.value, nullptr);
    ASSERT_TRUE(second.loop->pump_until([&] {
        auto e = second.chat_events("q1");
        return !e.empty() && e.back().first == "ai-chat-done";
    }));
    auto answer = second.chat_events("q1");
    // Three events for q1: two deltas, then the closing ai-chat-done.
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].second["delta"], "我在");
    EXPECT_EQ(answer[1].second["delta"], "这里");

    using standin::chat_delta_line;
    // Lines are 200 ms apart, so the cancel can land after the first delta and before the second.
    service().script("POST /chat",
                     standin::stream_reply({chat_delta_line("一"), chat_delta_line("二"),
                                            chat_delta_line("三"), "data: [DONE]"},
                                           200ms));
    ASSERT_TRUE(second
                    .call("pet-chat", "start_pet_ai",
                          ojson{{"requestId", "q2"},
                                {"question", "再说一个"},
                                {"conversationId", "conv-1"},
                                {"desktopContext", ""}})
                    .ok);
    ASSERT_TRUE(second.loop->pump_until([&] { return !second.chat_events("q2").empty(); }));
    ASSERT_TRUE(second.call("pet-chat", "cancel_pet_ai", ojson{{"requestId", "q2"}}).ok);
    // Waits until the chat state no longer holds q2, then pumps once more to deliver any event
    // already queued. Only after that does a count of one show that no later delta got through.
    ASSERT_TRUE(second.loop->pump_until([&] { return !second.chat->contains("q2"); }));
    second.loop->pump();
    auto cancelled = second.chat_events("q2");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].second["delta"], "一");

    // After logout, start_pet_ai's value is the sign-in refusal text, the same one
    // open_pet_chat_window gives when signed out.
    ASSERT_TRUE(second.call("main", "logout_desktop", ojson::object()).ok);
    EXPECT_EQ(second.call("main", "current_desktop_user", ojson::object()).value["logged_in"],
              false);
    EXPECT_EQ(second
                  .call("pet-chat", "start_pet_ai",
                        ojson{{"requestId", "q3"},
                              {"question", "q"},
                              {"conversationId", "c"},
                              {"desktopContext", ""}})
                  .value,
              "请先扫码登录");
}

TEST_F(CommandIntegration, AProfileOfKeysChosenToCollideReadsAsFastAsAPlainOne) {
    // Keys that share one std::hash value: a key index under a fixed, public hash reads them
    // in time quadratic in their count (60,000 took 11 s), one under the process's seeded
    // hash in linear time.
    std::string profile = R"({"status":200,"msg":"ok","data":{)";
    for (const auto& key : quillet::testing_support::colliding_keys(
             60000, quillet::testing_support::KeyBytes::Escaped))
        profile += quillet::testing_support::json_key(key) + ":0,";
    // The profile holds 60,000 generated keys, each set to 0, ahead of uid, nickname and avatar.
    // Fetching the user must still return "user-1" in under 4 s.
    profile += R"("uid":"user-1","nickname":"Mimi","avatar":""}})";
    {
        ProgramRun first(data.path(), clients);
        auto session = first.call("main", "start_qr_login", ojson::object());
        ASSERT_TRUE(session.ok) << session.value;
        ASSERT_TRUE(service().approve_session());
        auto authorized = first.call("main", "poll_qr_login",
                                     ojson{{"sessionId", session.value["session_id"]},
                                           {"pollToken", session.value["poll_token"]}});
        ASSERT_TRUE(authorized.ok) << authorized.value;
        standin::Reply reply;
        reply.body = profile;
        service().script("GET /api/user", reply);
        auto began = std::chrono::steady_clock::now();
        auto user = first.call("main", "current_desktop_user", ojson::object());
        ASSERT_TRUE(user.ok) << user.value;
        EXPECT_EQ(user.value["uid"], "user-1");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    }
}
