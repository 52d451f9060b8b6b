#include "ai_chat/typing_care.hpp"

#include <gtest/gtest.h>

#include "net/http_status.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace ai_chat = quillet::ai_chat;
namespace net = quillet::net;
namespace standin = quillet::standin;
using quillet::testing_support::StandinTest;

namespace {

constexpr const char* kRoute = "POST /api/chat/conversations/{id}/typing-care";

class TypingCare : public StandinTest {
  protected:
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();
    std::string token;

    void SetUp() override {
        StandinTest::SetUp();
        token = service().issue_token("dev");
        sign_in(token);
    }
    // Writes the token slot directly, so nullopt signs out; a failed ASSERT here ends only this
    // helper, not the calling test.
    void sign_in(std::optional<std::string> t) {
        ASSERT_TRUE(auth->token().write([&](std::optional<std::string>& slot) { slot = t; }));
    }
    quillet::Result<std::string> persist(const std::string& conversation = "conv-1",
                                         const std::string& content = "歇一会儿吧") {
        // The trigger id "171-abc" reaches the request body unchanged, as the body check in the
        // second test shows.
        return ai_chat::persist_typing_care_message(clients, auth, conversation, content,
                                                    "171-abc");
    }
    // The error text (or "ok:<text>") of one call against a scripted reply.
    std::string outcome_with(const standin::Reply& reply) {
        service().script(kRoute, reply);
        auto result = persist();
        // The "ok:" prefix keeps a success with empty content ("ok:") apart from a failure whose
        // message is empty (""); the reply table holds both.
        return result ? "ok:" + *result : result.error();
    }
};

}  // namespace

TEST_F(TypingCare, NeedsSignInAndAConversationBeforeSending) {
    sign_in(std::nullopt);
    EXPECT_EQ(persist().error(), "请先扫码登录");
    sign_in(token);
    // These three blanks are an ASCII space, the ideographic space U+3000 and a tab, so all of
    // them are trimmed before the id is judged empty.
    EXPECT_EQ(persist(" \u3000\t").error(), "请先选择要对话的宠物");
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(TypingCare, PostsToTheTrimmedConversationAndAnswersTheStoredText) {
    // The token is stored with blanks around it; the Authorization header below shows it is
    // trimmed before use.
    sign_in(" " + token + "\n");
    // The stand-in stores the text without its surrounding blanks: the stored text is answered.
    auto stored = persist(" conv/1 ", " 喝口水也好呀。 ");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, "喝口水也好呀。");

    auto seen = service().requests_to(kRoute);
    ASSERT_EQ(seen.size(), 1u);
    // "conv/1" is trimmed, then its slash is percent-encoded as %2F, so the id stays one path
    // segment.
    EXPECT_EQ(seen[0].path, "/api/chat/conversations/conv%2F1/typing-care");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Keys sorted, content sent as given (blanks and all).
    EXPECT_EQ(seen[0].body, R"({"content":" 喝口水也好呀。 ","trigger_id":"171-abc"})");
}

TEST_F(TypingCare, ReadsTheReplyByItsStatusAndContent) {
    struct Case {
        standin::Reply reply;
        std::string want;
    };
    const std::string not_found =
        "保存键盘关怀消息失败：" +
        net::status_failure_text(
            404, service().base_url() + "/api/chat/conversations/conv-1/typing-care");
    standin::Reply not_json;
    not_json.body = "not json";
    // Success needs a numeric status of 200 and a string content. A missing or non-string content
    // gives the missing-content text, a string "200" is not success, and 200.0 counts as failure
    // with its msg as the error. A failure's msg is returned even when empty, and with no msg the
    // generic save-failure text is used. An HTTP 404 wins over a 200 envelope, and a body that is
    // not JSON gives the format error.
    const std::vector<Case> cases{
        {standin::envelope_reply(200, "ok", {{"content", "另一句"}}), "ok:另一句"},
        {standin::envelope_reply(200, "ok", {{"content", ""}}), "ok:"},
        {standin::json_reply({{"status", 200}, {"msg", "ok"}}), "键盘关怀消息内容缺失"},
        {standin::envelope_reply(200, "ok", {{"content", 5}}), "键盘关怀消息内容缺失"},
        {standin::envelope_reply(500, "会话不存在", nullptr), "会话不存在"},
        {standin::envelope_reply(500, "", nullptr), ""},
        {standin::json_reply({{"status", 500}}), "键盘关怀消息保存失败"},
        {standin::json_reply({{"status", "200"}, {"data", {{"content", "x"}}}}),
         "键盘关怀消息保存失败"},
        {standin::json_reply({{"status", 200.0}, {"msg", "浮点"}, {"data", {{"content", "x"}}}}),
         "浮点"},
        {standin::envelope_reply(200, "ok", {{"content", "x"}}, 404), not_found},
        {not_json, "键盘关怀消息返回格式错误"},
    };
    // Printing the body names the failing case.
    for (const auto& c : cases) EXPECT_EQ(outcome_with(c.reply), c.want) << c.reply.body;
}

TEST_F(TypingCare, AnUnreachableServiceCannotStoreTheMessage) {
    service().stop();
    EXPECT_EQ(persist().error(), "无法保存键盘关怀消息");
}
