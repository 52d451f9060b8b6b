#include "account/qr_login.hpp"

#include <gtest/gtest.h>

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

// Route keys as the service records them; the exchange key matches any session id in the {id}
// segment, as the path-segment test relies on.
constexpr const char* kCreate = "POST /api/desktop-login/sessions";
constexpr const char* kExchange = "POST /api/desktop-login/sessions/{id}/exchange";

// Create-reply data with every key in the order the client returns it; tests delete or retype
// single keys to make the reply invalid.
ojson session_data() {
    return {{"session_id", "s1"}, {"poll_token", "p1"},       {"display_code", "123456"},
            {"device_name", "n"}, {"expires_at", 1700000000}, {"qr_content", "q"}};
}

class QrLogin : public StandinTest {
  protected:
    TempDir temp;
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();
    // The base retry pause; the pauses grow from it, so three failed attempts wait at least 20 +
    // 40 ms.
    const account::LoginRetry retry{20ms};

    // Storage goes into the temporary folder, so the device id and the token land there and a
    // second AuthState pointed at it sees them.
    void SetUp() override {
        StandinTest::SetUp();
        account::set_auth_storage_dir(*auth, temp.path());
    }
    // Polls with an exchange reply scripted as given.
    quillet::Result<ojson> poll_with(const ojson& reply) {
        service().script(kExchange, standin::json_reply(reply));
        return account::poll_qr_login(clients, retry, "s1", "p1", auth);
    }
};

}  // namespace

TEST_F(QrLogin, SignsInByQrEndToEnd) {
    auto session = account::start_qr_login(clients, retry, auth);
    ASSERT_TRUE(session) << session.error();
    // Checks that the returned session keeps the six keys in this fixed order.
    std::vector<std::string> keys;
    for (auto& [k, _] : session->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "poll_token", "display_code",
                                              "device_name", "expires_at", "qr_content"}));
    auto device = auth->device_id().read();
    ASSERT_TRUE(device);
    auto create = service().requests_to(kCreate);
    ASSERT_EQ(create.size(), 1u);
    // The create body carries the saved device id, the fixed device name and the platform; no
    // Authorization header is sent because nobody is signed in yet.
    EXPECT_EQ(create[0].body, R"({"device_id":")" + *device +
                                  R"(","device_name":"Quillet桌面宠物","platform":"windows"})");
    EXPECT_FALSE(create[0].header("Authorization"));

    std::string id = (*session)["session_id"], poll = (*session)["poll_token"];
    auto pending = account::poll_qr_login(clients, retry, id, poll, auth);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ((*pending)["status"], "pending");
    EXPECT_EQ((*pending)["uid"], nullptr);
    // Approving the session for user-7 makes the next exchange authorize it.
    ASSERT_TRUE(service().approve_session(id, "user-7"));
    auto done = account::poll_qr_login(clients, retry, id, poll, auth);
    ASSERT_TRUE(done) << done.error();
    // The authorized answer takes expires_time from the session's expires_at and gives the
    // approving uid.
    EXPECT_EQ(net::dump_compact(*done),
              R"({"status":"authorized","expires_time":)" +
                  std::to_string((*session)["expires_at"].get<long long>()) +
                  R"(,"uid":"user-7"})");
    EXPECT_TRUE(account::current_token(*auth));
    auto exchange = service().requests_to(kExchange);
    // One exchange request per poll.
    ASSERT_EQ(exchange.size(), 2u);
    EXPECT_EQ(exchange[0].body,
              R"({"device_id":")" + *device + R"(","poll_token":")" + poll + "\"}");
    EXPECT_FALSE(exchange[0].header("Authorization"));

    // A fresh AuthState over the same folder restores the same token, which shows the authorized
    // poll saved it.
    account::AuthState restarted;
    account::set_auth_storage_dir(restarted, temp.path());
    account::restore_local_auth(restarted);
    EXPECT_EQ(account::current_token(restarted), account::current_token(*auth));
}

TEST_F(QrLogin, TheCreateReplysOwnStatusFailsWithItsMessage) {
    // A non-200 status inside the envelope is the service's own refusal: its msg, even an empty
    // one, becomes the error.
    service().script(kCreate, standin::envelope_reply(400, "设备已被禁用", session_data()));
    EXPECT_EQ(account::start_qr_login(clients, retry, auth).error(), "设备已被禁用");
    service().script(kCreate, standin::envelope_reply(400, "", session_data()));
    EXPECT_EQ(account::start_qr_login(clients, retry, auth).error(), "");
    EXPECT_EQ(service().requests_to(kCreate).size(), 2u);  // not retried
}

TEST_F(QrLogin, InvalidCreateRepliesAreRetriedThreeTimes) {
    auto no_key = session_data();
    no_key.erase("qr_content");
    auto text_expiry = session_data();
    text_expiry["expires_at"] = "1700000000";
    // Null data, a missing qr_content and a text expiry each make a reply invalid; three such
    // replies are scripted and all three are used.
    for (const ojson& data : {ojson(nullptr), no_key, text_expiry}) {
        service().clear_requests();
        service().script(kCreate, standin::envelope_reply(200, "ok", data), 3);
        auto result = account::start_qr_login(clients, retry, auth);
        ASSERT_FALSE(result);
        EXPECT_TRUE(
            result.error().starts_with("cannot connect to login service: invalid login response: "))
            << result.error();
        EXPECT_EQ(service().requests_to(kCreate).size(), 3u);
    }
}

TEST_F(QrLogin, HttpErrorsAreRetriedWithGrowingPauses) {
    standin::Reply busy = standin::json_reply({{"x", 1}}, 503);
    service().script(kCreate, busy, 3);
    auto start = std::chrono::steady_clock::now();
    auto result = account::start_qr_login(clients, retry, auth);
    EXPECT_EQ(result.error(),
              "cannot connect to login service: login service unavailable (HTTP 503 Service "
              "Unavailable)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);  // 20 + 40 with the test unit
    EXPECT_EQ(service().requests_to(kCreate).size(), 3u);

    // 499 has no standard reason phrase, so the error shows it as unknown.
    service().script(kCreate, standin::json_reply({{"x", 1}}, 299 + 200), 3);
    EXPECT_EQ(account::start_qr_login(clients, retry, auth).error(),
              "cannot connect to login service: login service unavailable (HTTP 499 <unknown "
              "status code>)");
}

TEST_F(QrLogin, ALateFirstAttemptIsForgottenWhenTheSecondSucceeds) {
    limits(300ms, 2s);
    standin::Reply late = standin::envelope_reply(200, "ok", session_data());
    // The first reply's head is sent 800 ms late; that attempt is dropped and the second one
    // succeeds, so two creates are recorded.
    late.head_delay = 800ms;
    service().script(kCreate, late);
    auto result = account::start_qr_login(clients, retry, auth);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(service().requests_to(kCreate).size(), 2u);

    standin::Reply cut = standin::envelope_reply(200, "ok", session_data());
    // Every reply is cut off after cut_after, so all three attempts fail while reading the
    // response.
    cut.cut_after = 10;
    service().script(kCreate, cut, 3);
    EXPECT_TRUE(account::start_qr_login(clients, retry, auth)
                    .error()
                    .starts_with("cannot connect to login service: cannot read login response: "));
}

TEST_F(QrLogin, TransportFailuresAreEnglish) {
    // With the service stopped, the error ends in the transport library's own English message.
    service().stop();
    auto result = account::start_qr_login(clients, retry, auth);
    ASSERT_FALSE(result);
    EXPECT_TRUE(
        result.error().starts_with("cannot connect to login service: Couldn't connect to server"))
        << result.error();
    EXPECT_TRUE(auth->device_id().read());  // made and saved before any request
}

TEST_F(QrLogin, ExchangeRepliesAreReadByTheirRules) {
    struct Case {
        ojson reply;
        std::string answer;  // compact result, or "!" followed by the error text
    };
    const std::vector<Case> cases = {
        {{{"status", 200}, {"data", ojson::object()}},
         R"({"status":"pending","expires_time":null,"uid":null})"},
        {{{"status", 200}, {"data", {{"expires_time", nullptr}, {"expires_at", 5}}}},
         R"({"status":"pending","expires_time":null,"uid":null})"},
        {{{"status", 200}, {"data", {{"expires_at", 5}, {"uid", "u"}}}},
         R"({"status":"pending","expires_time":5,"uid":"u"})"},
        {{{"status", 200}, {"data", {{"expires_time", 1.5}}}},
         R"({"status":"pending","expires_time":null,"uid":null})"},
        {{{"status", 200}, {"data", {{"expires_time", "7"}, {"uid", 3}}}},
         R"({"status":"pending","expires_time":null,"uid":null})"},
        {{{"status", 200}, {"data", {{"expires_time", -4}, {"status", "expired"}}}},
         R"({"status":"expired","expires_time":-4,"uid":null})"},
        {{{"status", 200}, {"data", {{"status", "Authorized"}, {"token", "t"}}}},
         R"({"status":"Authorized","expires_time":null,"uid":null})"},
        {{{"status", 200}, {"data", {{"status", "authorized"}, {"token", nullptr}}}},
         "!登录授权缺少令牌"},
        {{{"status", 200}, {"data", {{"status", "authorized"}, {"token", ""}}}},
         "!登录令牌与本机设备不匹配，请重新扫码"},
        {{{"status", 200.0}, {"msg", "m"}}, "!m"},
        {{{"status", "200"}}, "!登录服务暂时不可用"},
        {{{"status", 500}, {"msg", ""}}, "!"},
        {ojson::array({1}), "!登录服务暂时不可用"},
        {{{"status", 200}, {"data", ojson::array()}}, "!登录服务响应缺少数据"},
        {{{"status", 200}}, "!登录服务响应缺少数据"},
    };
    for (const auto& c : cases) {
        auto result = poll_with(c.reply);
        std::string got = result ? net::dump_compact(*result) : "!" + result.error();
        EXPECT_EQ(got, c.answer) << c.reply.dump();
        // No case here stores a token.
        EXPECT_FALSE(account::current_token(*auth));
    }
    // Nothing is scripted now, so the service answers from its model, where session s1 is unknown.
    auto huge =
        account::poll_qr_login(clients, retry, "s1", "p1", auth);  // the model: unknown session
    EXPECT_EQ(huge.error(), "登录会话不存在");
    service().script(kExchange, [] {
        standin::Reply r;
        // 2^63 is outside the signed 64-bit range, so expires_time reads as null while uid is
        // kept.
        r.body = R"({"status":200,"data":{"expires_time":9223372036854775808,"uid":"u"}})";
        return r;
    }());
    EXPECT_EQ(net::dump_compact(*account::poll_qr_login(clients, retry, "s1", "p1", auth)),
              R"({"status":"pending","expires_time":null,"uid":"u"})");
}

TEST_F(QrLogin, AnotherDevicesTokenIsRefusedAndTheSignInKept) {
    // A token issued for this device is accepted first, so the refusal below can be checked
    // against an existing sign-in.
    ASSERT_TRUE(account::ensure_device_id(*auth));
    std::string mine = service().issue_token(*auth->device_id().read());
    ASSERT_TRUE(account::accept_login_token(*auth, mine));
    auto result = poll_with(
        {{"status", 200},
         {"data", {{"status", "authorized"}, {"token", service().issue_token("other-device")}}}});
    EXPECT_EQ(result.error(), "登录令牌与本机设备不匹配，请重新扫码");
    EXPECT_EQ(account::current_token(*auth), mine);
}

TEST_F(QrLogin, SessionIdsStayInsideTheirPathSegment) {
    // Each id is percent-encoded inside its own segment, dots included, so "/", "?", "." and ".."
    // cannot change the path; UTF-8 bytes and the space are encoded as well.
    for (auto [id, raw] :
         std::vector<std::pair<std::string, std::string>>{{"a/b?c", "a%2Fb%3Fc"},
                                                          {"..", "%2E%2E"},
                                                          {".", "%2E"},
                                                          {"会话 1", "%E4%BC%9A%E8%AF%9D%201"}}) {
        service().clear_requests();
        (void)account::poll_qr_login(clients, retry, id, "p", auth);
        auto seen = service().requests_to(kExchange);
        ASSERT_EQ(seen.size(), 1u) << id;
        EXPECT_EQ(seen[0].target, "/api/desktop-login/sessions/" + raw + "/exchange");
    }
}

TEST_F(QrLogin, WorksOverTls) {
    standin::Standin::Options options;
    options.approve_qr = true;
    // Here the service runs over TLS and approves QR sessions on its own.
    start_service(true, options);
    auto session = account::start_qr_login(clients, retry, auth);
    ASSERT_TRUE(session) << session.error();
    std::string id = (*session)["session_id"], poll = (*session)["poll_token"];
    EXPECT_EQ((*account::poll_qr_login(clients, retry, id, poll, auth))["status"],
              "pending");  // approved at the first poll
    EXPECT_EQ((*account::poll_qr_login(clients, retry, id, poll, auth))["status"], "authorized");
    // A third poll of the same session reports it as consumed, and the stored token stays.
    EXPECT_EQ((*account::poll_qr_login(clients, retry, id, poll, auth))["status"], "consumed");
    EXPECT_TRUE(account::current_token(*auth));
}
