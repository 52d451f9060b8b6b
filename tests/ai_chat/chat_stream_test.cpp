/*
 * Tests the streaming chat request. start_pet_ai_with_sink checks sign-in, the conversation id and
 * the request table, then records the request id in AiChatState. A worker started through the
 * Spawner POSTs the question to /chat and turns each server-sent-event line of the reply into a
 * delta, evidence, done or error event for the sink. The worker removes its own entry when it
 * ends. Tests therefore wait for the id to vanish and then compare the events in order through
 * Events' summary. The cases cover line rules, a byte order mark, the line bound, HTTP and
 * transport failures, gap limits, cancelling, reuse of an id, a failing spawner, TLS, stored
 * history, and emitting to every window.
 */
#include "ai_chat/chat_stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "ai_chat/pet_conversations.hpp"
#include "framework/memory/memory_backend.hpp"
#include "framework/threads.hpp"
#include "support/eventually.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace ai_chat = quillet::ai_chat;
namespace fw = quillet::fw;
namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::eventually;
using quillet::testing_support::StandinTest;

namespace {

// Route key for scripting chat replies and reading the recorded requests.
constexpr const char* kChat = "POST /chat";

// Events a worker emitted, in order.
class Events {
  public:
    // The sink is called on the worker thread. The lock guards the list, and the notify wakes
    // wait_for. It captures this, so an Events object must outlive any worker using it.
    ai_chat::EventSink sink() {
        return [this](std::string_view name, const ojson& payload) {
            std::lock_guard lock(mutex_);
            list_.emplace_back(std::string(name), payload);
            changed_.notify_all();
        };
    }
    // Answers false if fewer than count events arrived before the timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return list_.size() >= count; });
    }
    // "delta:x", "evidence:<json>", "done", "error:text" for one request.
    std::vector<std::string> summary() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, p] : list_) {
            // Events with other names are left out of the summary.
            if (name == ai_chat::kDeltaEvent)
                out.push_back("delta:" + p["delta"].get<std::string>());
            if (name == ai_chat::kEvidenceEvent) out.push_back("evidence:" + p["evidence"].dump());
            if (name == ai_chat::kDoneEvent) out.push_back("done");
            if (name == ai_chat::kErrorEvent)
                out.push_back("error:" + p["error"].get<std::string>());
        }
        return out;
    }
    std::vector<std::pair<std::string, ojson>> all() {
        std::lock_guard lock(mutex_);
        return list_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, ojson>> list_;
};

class ChatStream : public StandinTest {
  protected:
    account::AuthState auth;
    std::shared_ptr<ai_chat::AiChatState> state = std::make_shared<ai_chat::AiChatState>();
    std::string token;

    void SetUp() override {
        StandinTest::SetUp();
        // A token the service issued for device "dev".
        token = service().issue_token("dev");
        sign_in(token);
    }
    fw::Spawner spawner;  // the worker's
    // Writes straight into the token slot, bypassing the device check in accept_login_token;
    // nullopt signs out.
    void sign_in(std::optional<std::string> t) {
        ASSERT_TRUE(auth.token().write([&](std::optional<std::string>& slot) { slot = t; }));
    }
    // Defaults to request "r1", conversation "conv-1", the fixed message and "ctx", with no media.
    quillet::Status start(Events& events, const std::string& id = "r1",
                          const std::string& conversation = "conv-1",
                          std::optional<std::string> media_url = {},
                          std::optional<std::string> media_type = {}) {
        return ai_chat::start_pet_ai_with_sink(clients, spawner, events.sink(), auth, state, id,
                                               "你好", conversation, "ctx", media_url, media_type);
    }
    // Runs one request against a scripted reply and answers its event summary once it ended.
    std::vector<std::string> run_with(const standin::Reply& reply) {
        service().script(kChat, reply);
        Events events;
        EXPECT_TRUE(start(events));
        // The worker removes its entry only after its last event, so the summary is complete once
        // the id is gone.
        EXPECT_TRUE(eventually([&] { return !state->contains("r1"); })) << "worker did not end";
        return events.summary();
    }
};

// Lets the expected summaries be written as brace lists.
std::vector<std::string> lines(std::initializer_list<std::string> l) { return l; }

}  // namespace

// Sign-in is checked before the conversation id. A conversation of only spaces and U+3000 counts
// as none, and a broken state gives the state error. None of these adds an entry or reaches the
// service.
TEST_F(ChatStream, ChecksSignInThenThePetBeforeStarting) {
    Events events;
    sign_in(std::nullopt);
    EXPECT_EQ(start(events, "r1", " \u3000").error(), "请先扫码登录");
    sign_in(token);
    EXPECT_EQ(start(events, "r1", " \u3000").error(), "请先选择要对话的宠物");
    EXPECT_EQ(state->size(), 0u);
    state->mark_broken();
    EXPECT_EQ(start(events).error(), "AI 请求状态异常");
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(ChatStream, PostsTheQuestionAndStreamsTheAnswerAsEvents) {
    // The padded token is trimmed for the header, while the conversation id " conv-1 " is sent
    // untrimmed.
    sign_in(" " + token + "\n");  // trimmed for this call
    service().set_chat_answer({"喵", "～"}, ojson{{"events", ojson::array({{{"kind", "eat"}}})}});
    Events events;
    ASSERT_TRUE(start(events, "r1", " conv-1 ", std::nullopt, std::nullopt));
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));
    EXPECT_EQ(events.summary(),
              lines({"delta:喵", "delta:～", R"(evidence:{"events":[{"kind":"eat"}]})", "done"}));
    auto all = events.all();
    // A delta payload carries the requestId with an empty error. done reuses that shape with both
    // texts empty.
    EXPECT_EQ(net::dump_compact(all[0].second), R"({"requestId":"r1","delta":"喵","error":""})");
    EXPECT_EQ(net::dump_compact(all[2].second),
              R"({"requestId":"r1","evidence":{"events":[{"kind":"eat"}]}})");
    EXPECT_EQ(net::dump_compact(all[3].second), R"({"requestId":"r1","delta":"","error":""})");

    auto seen = service().requests_to(kChat);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(seen[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    auto body = net::parse_json(seen[0].body);
    ASSERT_TRUE(body);
    std::vector<std::string> keys;
    for (auto& [k, _] : body->items()) keys.push_back(k);
    // The body holds exactly these eight keys. Missing media is sent as empty strings, and the
    // scene is fixed.
    EXPECT_EQ(keys, lines({"client_message_id", "conversation_id", "desktop_context", "image",
                           "media_type", "message", "prompt_style", "scene"}));
    EXPECT_TRUE((*body)["client_message_id"].get<std::string>().starts_with("desktop-"));
    EXPECT_EQ((*body)["conversation_id"], " conv-1 ");
    EXPECT_EQ((*body)["image"], "");
    EXPECT_EQ((*body)["media_type"], "");
    EXPECT_EQ((*body)["message"], "你好");
    EXPECT_EQ((*body)["prompt_style"], "");
    EXPECT_EQ((*body)["scene"], "desktop_pet");
}

// As the cases show, blank lines, ":" comments and "event:" lines are ignored. Only "data: [DONE]"
// exactly, after a trailing CR is dropped, ends with done, and lines after it are not read. Data
// that is not JSON is skipped. A string error ends the answer with the prefixed error, while a
// null or non-string error is ignored. An empty delta or any evidence counts as content, so a
// stream ending without [DONE] is interrupted. With no content at all, it is reported as no
// content.
TEST_F(ChatStream, ReadsEachLineByTheStreamRules) {
    using standin::chat_delta_line;
    struct Case {
        std::vector<std::string> body_lines;
        std::vector<std::string> events;
    };
    const std::string ended = "error:AI 连接意外中断，可重试继续提问";
    const std::string empty = "error:AI 没有返回内容";
    const std::vector<Case> cases = {
        {{chat_delta_line("a"), "", ": comment", "event: x", chat_delta_line("b"), "data: [DONE]",
          R"(data: {"error":"late"})"},
         {"delta:a", "delta:b", "done"}},
        {{"data:[DONE]"}, {empty}},
        {{"data: [DONE] "}, {empty}},
        {{chat_delta_line("a") + "\r", "data: [DONE]\r"}, {"delta:a", "done"}},
        {{"data: not json", "data: ", "data:", chat_delta_line("x"), "data: [DONE]"},
         {"delta:x", "done"}},
        {{R"(data: {"error":"额度不足","choices":[{"delta":{"content":"a"}}]})"},
         {"error:AI 回答失败：额度不足"}},
        {{R"(data: {"error":null,"choices":[{"delta":{"content":"a"}}]})",
          R"(data: {"error":{"m":1}})", "data: [DONE]"},
         {"delta:a", "done"}},
        {{chat_delta_line("")}, {"delta:", ended}},
        {{R"(data: {"petEventEvidence":null})"}, {"evidence:null", ended}},
        {{R"(data: {"choices":[{"delta":{"content":"a"}}],"petEventEvidence":[1]})",
          "data: [DONE]"},
         {"delta:a", "evidence:[1]", "done"}},
        {{R"(data: {"choices":[{"delta":{"content":7}}]})", R"(data: {"choices":{"0":{}}})"},
         {empty}},
        {{chat_delta_line("a"), chat_delta_line("b")}, {"delta:a", "delta:b", ended}},
        {{}, {empty}},
        {{chat_delta_line("a"), "data: \"\xff\"", "data: [DONE]"}, {"delta:a", ended}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_with(standin::stream_reply(c.body_lines)), c.events)
            << ::testing::PrintToString(c.body_lines);
    }
}

TEST_F(ChatStream, ADeeplyNestedLineIsSkippedAndAnEndlessLineEndsTheAnswer) {
    const std::string ended = "error:AI 连接意外中断，可重试继续提问";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A data line nested 100,000 deep is skipped like any unreadable line, and later lines are
    // still read.
    EXPECT_EQ(run_with(standin::stream_reply({standin::chat_delta_line("a"),
                                              R"(data: {"petEventEvidence":)" + deep + "}",
                                              standin::chat_delta_line("b"), "data: [DONE]"})),
              lines({"delta:a", "delta:b", "done"}));

    // A line that never ends, sent faster than any wait limit: ended by the line bound at once.
    limits(2s, 60s);
    // After one delta, a "data: " line continues with 'x' and never ends. The line bound stops it
    // at once, without waiting for a timeout.
    EXPECT_EQ(run_with(quillet::testing_support::endless_reply(
                  standin::chat_delta_line("a") + "\ndata: ", 'x')),
              lines({"delta:a", ended}));
}

// A single byte order mark at the very start is skipped, even when it arrives split over three
// pieces 20 ms apart. A mark on a later line, or a second mark, makes that line unreadable, so its
// delta is lost.
TEST_F(ChatStream, SkipsOneByteOrderMarkAtTheStartOfTheAnswer) {
    using standin::chat_delta_line;
    const std::string bom = "\xEF\xBB\xBF";
    // The body in these pieces, each sent apart from the one before.
    auto pieces = [](std::vector<std::string> parts) {
        return standin::stream_pieces_reply(std::move(parts), 20ms);
    };
    struct Case {
        standin::Reply reply;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {standin::stream_reply({bom + chat_delta_line("你好"), "data: [DONE]"}),
         {"delta:你好", "done"}},
        {pieces({"\xEF", "\xBB", "\xBF" + chat_delta_line("你好") + "\n", "data: [DONE]\n"}),
         {"delta:你好", "done"}},
        {standin::stream_reply({bom, chat_delta_line("a"), "data: [DONE]"}), {"delta:a", "done"}},
        // Only at the very start, and only one.
        {standin::stream_reply({chat_delta_line("a"), bom + chat_delta_line("b"), "data: [DONE]"}),
         {"delta:a", "done"}},
        {standin::stream_reply({bom + bom + chat_delta_line("a"), "data: [DONE]"}), {"done"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run_with(cases[i].reply), cases[i].events) << "case " << i;
}

// A line of exactly clients.chat.line_limit bytes is read whole. A trailing CR or a leading byte
// order mark does not count toward the bound. One byte more ends the answer as interrupted, and
// later lines are dropped. An over-long line that is not a data line is only skipped, so with no
// content it ends as no content.
TEST_F(ChatStream, ADataLineOverTheLineBoundEndsTheAnswerAsInterrupted) {
    using standin::chat_delta_line;
    const std::string ended = "error:AI 连接意外中断，可重试继续提问";
    const std::string empty = "error:AI 没有返回内容";
    const std::size_t bound = clients.chat.line_limit;
    // A content line of exactly size bytes.
    auto content_line = [](std::size_t size) {
        // frame is the length of a delta line with empty content, so padding the content to size
        // minus frame makes the whole line exactly size bytes.
        const std::size_t frame = chat_delta_line("").size();
        return chat_delta_line(std::string(size - frame, 'x'));
    };
    // Long pieces by their length, so that a failure prints readably.
    auto brief = [](std::vector<std::string> events) {
        for (auto& e : events)
            if (e.size() > 64) e = e.substr(0, 6) + "<" + std::to_string(e.size() - 6) + " bytes>";
        return events;
    };
    const std::string full_piece =
        "delta:<" + std::to_string(bound - chat_delta_line("").size()) + " bytes>";
    struct Case {
        std::vector<std::string> body_lines;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {{content_line(bound), "data: [DONE]"}, {full_piece, "done"}},
        {{content_line(bound) + "\r", "data: [DONE]"}, {full_piece, "done"}},
        {{content_line(bound + 1), chat_delta_line("b"), "data: [DONE]"}, {ended}},
        {{"\xEF\xBB\xBF" + content_line(bound), "data: [DONE]"}, {full_piece, "done"}},
        {{"\xEF\xBB\xBF" + content_line(bound + 1)}, {ended}},
        {{chat_delta_line("a"), content_line(bound + 1)}, {"delta:a", ended}},
        // A line over the bound that is no data line is a failed read like any other.
        {{": " + std::string(bound, 'x'), chat_delta_line("b")}, {empty}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(brief(run_with(standin::stream_reply(cases[i].body_lines))), cases[i].events)
            << "case " << i;
}

// HTTP error statuses report the status text with the request url. A 204 counts as no content, and
// a body cut after its chunks is interrupted. A token holding a newline is never sent and is
// reported as a failure to connect. A stopped service is reported the same way, in a single event.
TEST_F(ChatStream, HttpAndTransportFailuresHaveTheirTexts) {
    EXPECT_EQ(run_with(standin::json_reply({{"msg", "x"}}, 500)),
              lines({"error:AI 服务返回错误：HTTP status server error (500 Internal Server Error) "
                     "for url (" +
                     base() + "/chat)"}));
    EXPECT_EQ(run_with(standin::json_reply({{"msg", "x"}}, 404)),
              lines({"error:AI 服务返回错误：HTTP status client error (404 Not Found) for url (" +
                     base() + "/chat)"}));
    standin::Reply no_content;
    no_content.status = 204;
    EXPECT_EQ(run_with(no_content), lines({"error:AI 没有返回内容"}));
    standin::Reply cut = standin::stream_reply({standin::chat_delta_line("a")});
    cut.cut_after_chunks = true;
    EXPECT_EQ(run_with(cut), lines({"delta:a", "error:AI 连接意外中断，可重试继续提问"}));

    sign_in("bad\ntoken");  // a token that cannot go into a header is not sent
    EXPECT_EQ(run_with(standin::stream_reply({"data: [DONE]"})),
              lines({"error:AI 服务暂时无法连接"}));
    service().clear_scripts();
    sign_in(token);
    service().stop();
    Events events;
    ASSERT_TRUE(start(events));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.summary(), lines({"error:AI 服务暂时无法连接"}));
}

// The limit applies to each gap between lines. Gaps of 290 ms under the 400 ms limit go on. A 620
// ms gap after the first delta interrupts the answer, and a 620 ms delay before the headers is a
// failure to connect.
TEST_F(ChatStream, LongGapsUnderTheLimitGoOnAndOneOverItEnds) {
    limits(2s, 400ms);  // 400 ms stands for the chat profile's 30 s
    using standin::chat_delta_line;
    EXPECT_EQ(run_with(standin::stream_reply({chat_delta_line("a"), chat_delta_line("b"),
                                              chat_delta_line("c"), "data: [DONE]"},
                                             290ms)),
              lines({"delta:a", "delta:b", "delta:c", "done"}));
    EXPECT_EQ(run_with(standin::stream_reply({chat_delta_line("a"), "data: [DONE]"}, 620ms)),
              lines({"delta:a", "error:AI 连接意外中断，可重试继续提问"}));
    standin::Reply late = standin::stream_reply({"data: [DONE]"});
    late.head_delay = 620ms;
    EXPECT_EQ(run_with(late), lines({"error:AI 服务暂时无法连接"}));
}

// Cancelling twice and cancelling an unknown id are both harmless. The worker notices the cancel
// at its next line and leaves without a done or error event.
TEST_F(ChatStream, CancelEndsTheRequestSilentlyAtTheNextLine) {
    using standin::chat_delta_line;
    service().script(kChat, standin::stream_reply({chat_delta_line("a"), chat_delta_line("b"),
                                                   chat_delta_line("c"), "data: [DONE]"},
                                                  600ms));
    Events events;
    ASSERT_TRUE(start(events));
    ASSERT_TRUE(events.wait_for(1));
    ai_chat::cancel_pet_ai(state, "r1");
    ai_chat::cancel_pet_ai(state, "r1");
    ai_chat::cancel_pet_ai(state, "unknown");
    EXPECT_TRUE(state->contains("r1"));  // only the worker removes it
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));
    EXPECT_EQ(events.summary(), lines({"delta:a"}));
}

// The server goes quiet after one line. Cancelling must end the worker without the gap timeout
// ever being reported. The 50 ms sleep gives a late event time to appear, and release_hangs frees
// the held connection.
TEST_F(ChatStream, CancelOnAQuietServerNeverReportsTheTimeOut) {
    limits(2s, 300ms);
    standin::Reply quiet = standin::stream_reply({standin::chat_delta_line("a")});
    quiet.hang_after_chunks = true;
    service().script(kChat, quiet);
    Events events;
    ASSERT_TRUE(start(events));
    ASSERT_TRUE(events.wait_for(1));
    ai_chat::cancel_pet_ai(state, "r1");
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events.summary(), lines({"delta:a"}));
    service().release_hangs();
}

// The two scripted replies are served in order. A second start with the same id while the first
// runs replaces the entry. The first worker's finish must not remove the newer entry, and cancel
// then stops the second worker after at most its first delta.
TEST_F(ChatStream, ASecondStartWithTheSameIdReplacesTheEntryAndStaysCancellable) {
    using standin::chat_delta_line;
    service().script(kChat,
                     standin::stream_reply({chat_delta_line("first"), "data: [DONE]"}, 50ms));
    service().script(
        kChat, standin::stream_reply(
                   {chat_delta_line("second"), chat_delta_line("more"), "data: [DONE]"}, 400ms));
    Events one, two;
    ASSERT_TRUE(start(one));
    ASSERT_TRUE(service().wait_for_requests(kChat, 1));
    ASSERT_TRUE(start(two));
    ASSERT_TRUE(one.wait_for(2));  // the first ends with its done...
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(state->contains("r1"));  // ...and leaves the newer entry in place
    ai_chat::cancel_pet_ai(state, "r1");
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));
    EXPECT_EQ(one.summary(), lines({"delta:first", "done"}));
    auto second = two.summary();
    EXPECT_TRUE(second.empty() || second == lines({"delta:second"}))
        << ::testing::PrintToString(second);
}

TEST_F(ChatStream, AWorkerThatCannotStartLeavesNoEntry) {
    // A spawner that cannot start a thread: start must roll back its entry and report the state
    // error without sending any request.
    spawner.start = [](std::string, std::function<void()>, std::size_t) -> quillet::Status {
        return quillet::fail("Resource temporarily unavailable");
    };
    Events events;
    EXPECT_EQ(start(events).error(), "AI 请求状态异常");
    EXPECT_FALSE(state->contains("r1"));
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(ChatStream, StreamsOverTls) {
    // The service restarts over TLS, so a token must be issued and signed in again.
    start_service(true);
    token = service().issue_token("dev");
    sign_in(token);
    service().set_chat_answer({"安全", "连接"});
    Events events;
    ASSERT_TRUE(start(events));
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));
    EXPECT_EQ(events.summary(), lines({"delta:安全", "delta:连接", "done"}));
}

TEST_F(ChatStream, TheStandInKeepsEachTurnInItsUsersHistory) {
    // Loads the conversation through load_pet_conversation and writes each message as role:text,
    // followed by any media url, media type and evidence.
    auto history = [&](const std::string& conversation) {
        auto shared = std::make_shared<account::AuthState>(auth);
        auto messages = ai_chat::load_pet_conversation(clients, shared, conversation);
        EXPECT_TRUE(messages) << messages.error();
        std::vector<std::string> out;
        for (const auto& m : messages.value_or(std::vector<ai_chat::PetChatMessage>{})) {
            // Messages whose id starts with "greeting-" are left out, so only real turns are
            // compared.
            if (m.id.starts_with("greeting-")) continue;
            out.push_back(m.role + ":" + m.text + (m.media_url.empty() ? "" : " " + m.media_url) +
                          (m.media_type.empty() ? "" : " " + m.media_type) +
                          (m.pet_event_evidence ? " " + m.pet_event_evidence->dump() : ""));
        }
        return out;
    };
    auto before = history("conv-tuanzi");
    auto other = history("conv-doudou");
    service().set_chat_answer({"喵", "～"}, ojson{{"events", ojson::array()}});
    Events events;
    ASSERT_TRUE(start(events, "r1", "conv-tuanzi", "https://m/1.jpg", "image"));
    ASSERT_TRUE(eventually([&] { return !state->contains("r1"); }));

    auto after = history("conv-tuanzi");
    // One turn with an image adds exactly the user message and the joined assistant answer with
    // its evidence.
    ASSERT_EQ(after.size(), before.size() + 2);
    EXPECT_EQ(std::vector(after.end() - 2, after.end()),
              lines({"user:你好 https://m/1.jpg image", R"(assistant:喵～ {"events":[]})"}));
    // Another conversation and another user see none of it.
    EXPECT_EQ(history("conv-doudou"), other);
    // A token for another user sees that user's own history, which lacks the new turn.
    sign_in(service().issue_token("dev-2", "windows", "user-2"));
    EXPECT_EQ(history("conv-tuanzi"), before);
}

TEST_F(ChatStream, TheCommandEmitsToEveryPage) {
    // An in-memory app with two hidden windows. start_pet_ai sends each event to every window, not
    // just the chat window.
    fw::AppContext context;
    context.windows = {fw::memory::hidden_window("main", "index.html"),
                       fw::memory::hidden_window("pet-chat", "chat.html")};
    fw::memory::MemoryApp memory(std::move(context));
    auto& world = memory.world;
    auto* loop = memory.backend;
    auto& app = memory.app;
    auto shared_auth = std::make_shared<account::AuthState>(auth);

    ASSERT_TRUE(ai_chat::start_pet_ai(clients, spawner, app, shared_auth, state, "r9", "q", "conv",
                                      "", "https://m/1.jpg", "image"));
    // Pumps the in-memory loop until the chat window has received done. Both windows must then
    // hold three events, the first a delta for request r9.
    ASSERT_TRUE(loop->pump_until([&] {
        auto got = fw::memory::events_received(*world, "pet-chat");
        return !got.empty() && got.back().first == "ai-chat-done";
    }));
    for (const char* label : {"main", "pet-chat"}) {
        auto got = fw::memory::events_received(*world, label);
        ASSERT_EQ(got.size(), 3u) << label;
        EXPECT_EQ(got[0].first, "ai-chat-delta");
        EXPECT_EQ(got[0].second["requestId"], "r9");
    }
    auto body = net::parse_json(service().requests_to(kChat).at(0).body);
    // The media url and type given to start_pet_ai are sent in the request body.
    EXPECT_EQ((*body)["image"], "https://m/1.jpg");
    EXPECT_EQ((*body)["media_type"], "image");
}
