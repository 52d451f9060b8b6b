/*
 * Tests current_desktop_user, which calls GET /api/user with the stored token as a Bearer header
 * and answers an object with logged_in, uid, nickname and avatar. SetUp signs in for real: it
 * gives the state a temporary folder, creates a device id, has the test service issue a token for
 * it, and accepts that token. answer() flattens the result into compact JSON, or into "!" followed
 * by the error, so each case is a single string comparison. The cases cover the default nickname,
 * the logged-out answer sent without a request, and clearing a rejected token only while it is
 * still current. They also cover error texts, hostile reply bodies, and tokens that cannot be put
 * into a header.
 */
#include "account/user_profile.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "account/token_store.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;

namespace {

// Route key used both to script replies and to look up the recorded requests.
constexpr const char* kUser = "GET /api/user";

class UserProfile : public StandinTest {
  protected:
    TempDir temp;
    // Held by shared_ptr because current_desktop_user and logout_desktop take the shared state.
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();
    std::string token;

    void SetUp() override {
        StandinTest::SetUp();
        account::set_auth_storage_dir(*auth, temp.path());
        auto device = account::ensure_device_id(*auth);
        ASSERT_TRUE(device);
        token = service().issue_token(*device, "windows", "u-1");
        ASSERT_TRUE(account::accept_login_token(*auth, token));
    }
    // Errors get a "!" prefix so they can never be confused with a JSON answer.
    std::string answer() {
        auto r = account::current_desktop_user(clients, auth);
        return r ? net::dump_compact(*r) : "!" + r.error();
    }
    std::filesystem::path file() const { return temp.path() / "desktop-auth.json"; }
};

// The answer whenever no usable token is held: logged_in is false and every text is empty.
const std::string kLoggedOut = R"({"logged_in":false,"uid":"","nickname":"","avatar":""})";

}  // namespace

// A nickname that is null, absent or blank after trimming, including U+3000, gets the default
// nickname. A non-blank nickname is passed through untrimmed, as " Mimi " shows. An avatar that is
// null or absent becomes an empty string.
TEST_F(UserProfile, AnswersTheProfileWithTheDefaultNicknameWhenItHasNone) {
    struct Case {
        ojson nickname;  // discarded: absent
        ojson avatar;
        std::string answer;
    };
    for (
        const Case& c : {
            Case{
                "Mimi", "https://img/a.png",
                R"({"logged_in":true,"uid":"u-1","nickname":"Mimi","avatar":"https://img/a.png"})"},
            Case{" Mimi ", "", R"({"logged_in":true,"uid":"u-1","nickname":" Mimi ","avatar":""})"},
            Case{nullptr, nullptr,
                 R"({"logged_in":true,"uid":"u-1","nickname":"velinka用户","avatar":""})"},
            Case{"", ojson::value_t::discarded,
                 R"({"logged_in":true,"uid":"u-1","nickname":"velinka用户","avatar":""})"},
            Case{"\u3000 ", nullptr,
                 R"({"logged_in":true,"uid":"u-1","nickname":"velinka用户","avatar":""})"},
        }) {
        ojson data{{"uid", "u-1"}};
        // A discarded value leaves the key out of data altogether.
        if (!c.nickname.is_discarded()) data["nickname"] = c.nickname;
        if (!c.avatar.is_discarded()) data["avatar"] = c.avatar;
        service().script(kUser, standin::envelope_reply(200, "ok", data));
        EXPECT_EQ(answer(), c.answer);
    }
    // The request carried the token exactly as it was accepted.
    EXPECT_EQ(service().requests_to(kUser).back().header("Authorization"), "Bearer " + token);
    // The default nickname also applies when the test service answers from its own user record
    // with no nickname set.
    service().set_user("u-1", std::nullopt, "a.png");  // the stand-in's own model
    EXPECT_EQ(answer(),
              R"({"logged_in":true,"uid":"u-1","nickname":"velinka用户","avatar":"a.png"})");
}

// After logout, the answer is logged out and no request reaches the service.
TEST_F(UserProfile, NoTokenMeansLoggedOutWithoutARequest) {
    ASSERT_TRUE(account::logout_desktop(auth));
    EXPECT_EQ(answer(), kLoggedOut);
    EXPECT_TRUE(service().requests_to(kUser).empty());
}

TEST_F(UserProfile, ARejectedTokenIsClearedOnce) {
    // Both kinds of rejection, an HTTP 401 and a rejecting envelope status inside a normal reply,
    // clear the token and delete the file but keep the device id. The next answer is logged out
    // and is given without a request.
    for (bool envelope : {false, true}) {
        // Calling SetUp again signs in afresh, so each kind of rejection starts from a stored
        // token and file.
        SetUp();
        service().reject_token(token, envelope);  // 401, or the envelope status 110002
        EXPECT_EQ(answer(), kLoggedOut);
        EXPECT_FALSE(account::current_token(*auth));
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_TRUE(auth->device_id().read());
        service().clear_requests();
        EXPECT_EQ(answer(), kLoggedOut);
        EXPECT_TRUE(service().requests_to(kUser).empty());
    }
}

// The 401 is held back 300 ms. In that time, another thread sees the request arrive and accepts a
// newer token. The late rejection must not clear the newer sign-in, so the answer is a retry error
// and the newer token and its file stay.
TEST_F(UserProfile, ANewerSignInIsLeftAloneWhenTheOlderTokenIsRejected) {
    standin::Reply rejected = standin::json_reply({{"status", 401}}, 401);
    rejected.head_delay = 300ms;
    service().script(kUser, rejected);
    std::string newer = service().issue_token(*auth->device_id().read(), "windows", "u-2");
    std::thread signer([&] {
        service().wait_for_requests(kUser, 1);
        ASSERT_TRUE(account::accept_login_token(*auth, newer));
    });
    EXPECT_EQ(answer(), "!登录状态已更新，正在重试");
    signer.join();
    EXPECT_EQ(account::current_token(*auth), newer);
    EXPECT_TRUE(std::filesystem::exists(file()));
}

// Failures that are not rejections keep the token. A blank msg falls back to a fixed text, and a
// non-blank msg is passed through. Bodies that are not JSON, are cut short, lack uid, or hold a
// wrong field type give the invalid-response prefix. An envelope status 110002 whose data is null
// is also read as invalid, not as a rejection. Only the prefix is pinned, because the detail after
// it varies.
TEST_F(UserProfile, FailuresCarryTheirTexts) {
    struct Case {
        standin::Reply reply;
        std::string answer;
    };
    standin::Reply not_json;
    not_json.status = 502;
    not_json.body = "<html>bad gateway</html>";
    standin::Reply cut = standin::envelope_reply(200, "ok", {{"uid", "u"}});
    cut.cut_after = 5;
    for (const Case& c : std::vector<Case>{
             {standin::envelope_reply(500, "  ", {{"uid", "u"}}, 500), "!用户资料服务暂时不可用"},
             {standin::envelope_reply(500, "维护中", {{"uid", "u"}}, 500), "!维护中"},
             {standin::envelope_reply(110002, "expired", nullptr), "!登录状态响应无效："},
             {not_json, "!登录状态响应无效："},
             {cut, "!登录状态响应无效："},
             {standin::envelope_reply(200, "ok", {{"nickname", "n"}}),
              "!登录状态响应无效：missing field \"uid\""},
             {standin::envelope_reply(200, "ok", {{"uid", 5}}), "!登录状态响应无效："},
             {standin::envelope_reply(200, "ok", {{"uid", "u"}, {"avatar", 1}}),
              "!登录状态响应无效："},
         }) {
        service().script(kUser, c.reply);
        // The answer must begin with the expected text; the detail after it varies.
        EXPECT_TRUE(answer().starts_with(c.answer)) << answer() << " for " << c.reply.body;
        EXPECT_EQ(account::current_token(*auth), token);  // nothing cleared
    }
}

TEST_F(UserProfile, AHostileReplyFailsAtOnceAndManyKeysAreReadQuickly) {
    // 100,000 nested arrays exceed the 128-level nesting limit. An endless body exceeds the
    // 4194304-byte limit, which is 4 MiB. Both must fail at once instead of parsing on.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    standin::Reply nested = standin::envelope_reply(200, "ok", {{"uid", "u"}});
    nested.body = R"({"status":200,"msg":"ok","data":{"uid":"u","x":)" + deep + "}}";
    standin::Reply endless = quillet::testing_support::endless_reply("{");
    // 200,000 keys beside the three read: ignored, in time linear in the reply.
    standin::Reply wide = standin::envelope_reply(200, "ok", {{"uid", "u"}});
    std::string keys;
    // Each pass adds a key such as "k7":0 to the object. uid comes last, so it is found only after
    // all 200,000 unread keys.
    for (int i = 0; i < 200000; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
    wide.body = R"({"status":200,"msg":"ok","data":{)" + keys + R"("uid":"u-wide"}})";
    struct Case {
        standin::Reply reply;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{
             {nested, "!登录状态响应无效：arrays and objects nest deeper than 128 levels"},
             {endless, "!登录状态响应无效：the answer's body is longer than 4194304 bytes"},
             {wide, R"({"logged_in":true,"uid":"u-wide","nickname":"velinka用户","avatar":""})"},
         }) {
        service().script(kUser, c.reply);
        EXPECT_EQ(answer(), c.answer);
    }
}

TEST_F(UserProfile, TheTokenIsSentExactlyAsStoredAndNeverWithALineBreak) {
    // The token is sent byte for byte: " padded" after "Bearer " gives two spaces.
    ASSERT_TRUE(auth->token().write([](std::optional<std::string>& t) { t = " padded"; }));
    (void)answer();
    EXPECT_EQ(service().requests_to(kUser).back().header("Authorization"), "Bearer  padded");

    ASSERT_TRUE(
        auth->token().write([&](std::optional<std::string>& t) { t = token + "\r\nX-Evil: 1"; }));
    service().clear_requests();
    EXPECT_TRUE(answer().starts_with("!登录状态验证失败："));
    EXPECT_TRUE(service().requests().empty());

    service().stop();
    // A stopped service gives the same verification-failed prefix.
    EXPECT_TRUE(answer().starts_with("!登录状态验证失败："));
}
