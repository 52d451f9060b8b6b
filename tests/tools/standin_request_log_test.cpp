// The stand-in's request log is a file a developer keeps: it names every request but holds no
// credential, while the requests the tests read keep theirs.
#include <gtest/gtest.h>

#include <sstream>

#include "account/token_store.hpp"
#include "account/user_profile.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace standin = quillet::standin;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;

namespace {

// Header names are matched without regard to case ("authorization" is lowercase here). A scheme
// word such as Bearer or Basic is kept, and only what follows it is replaced, while Cookie loses
// its whole value.
TEST(StandinRequestLog, HidesCredentialHeadersButKeepsTheRest) {
    standin::LoggedRequest req;
    req.method = "POST";
    req.target = "/api/x?a=1";
    req.version = "HTTP/1.1";
    req.headers = {{"authorization", "Bearer abc.def.ghi"},
                   {"Cookie", "session=s3cret"},
                   {"Proxy-Authorization", "Basic dXNlcjpwdw=="},
                   {"Content-Type", "application/json"}};
    req.body = R"({"x":1})";
    // Logged form: the request line, each header ending in CRLF, an empty CRLF line, then the
    // body.
    EXPECT_EQ(req.logged(),
              "POST /api/x?a=1 HTTP/1.1\r\n"
              "authorization: Bearer (hidden)\r\n"
              "Cookie: (hidden)\r\n"
              "Proxy-Authorization: Basic (hidden)\r\n"
              "Content-Type: application/json\r\n"
              "\r\n"
              R"({"x":1})");
    // raw() is the unredacted request, so the token must still be in it.
    EXPECT_NE(req.raw().find("abc.def.ghi"), std::string::npos);
}

// Named fields are hidden at any depth, inside arrays too, and whatever their type: secret:1
// becomes a string. A JSON null is left as null, and an empty string in a field that is not named
// stays as it was. A body that is not JSON, or is empty, is logged unchanged. The expected text
// also fixes compact output with the keys in their original order.
TEST(StandinRequestLog, HidesCredentialFieldsAndTheUsersTextInBodies) {
    struct Case {
        const char* body;
        const char* logged;
    };
    for (
        const Case& c : {
            Case{R"j({"device_id":"d-1","poll_token":"p0ll-s3cret"})j",
                 R"j({"device_id":"d-1","poll_token":"(hidden)"})j"},
            Case{R"j({"conversation_id":"conv-1","message":"我的密码是 1234","image":""})j",
                 R"j({"conversation_id":"conv-1","message":"(hidden)","image":""})j"},
            Case{R"j({"content":"歇一会儿吧","trigger_id":"t-1"})j",
                 R"j({"content":"(hidden)","trigger_id":"t-1"})j"},
            Case{
                R"j({"data":{"token":"abc","refreshToken":"d","Password":"x","k":[{"secret":1}]}})j",
                R"j({"data":{"token":"(hidden)","refreshToken":"(hidden)","Password":"(hidden)",)j"
                R"j("k":[{"secret":"(hidden)"}]}})j"},
            Case{R"j({"message":null})j", R"j({"message":null})j"},
            Case{"plain text, not JSON", "plain text, not JSON"},
            Case{"", ""},
        }) {
        SCOPED_TRACE(c.body);
        standin::LoggedRequest req;
        req.method = "POST";
        req.target = "/x";
        req.version = "HTTP/1.1";
        req.body = c.body;
        EXPECT_EQ(req.logged(), std::string("POST /x HTTP/1.1\r\n\r\n") + c.logged);
        // raw() always carries the body exactly as sent, whatever logged() hid.
        EXPECT_EQ(req.raw(), std::string("POST /x HTTP/1.1\r\n\r\n") + c.body);
    }

    // An upload is listed part by part, without its bytes.
    standin::LoggedRequest upload;
    upload.method = "POST";
    upload.target = "/api/upload/media";
    upload.version = "HTTP/1.1";
    upload.body = "--b\r\n...\x89PNG...";
    // The part's bytes "\x89PNG\r\n" count as 6, and that count is all the log keeps; the raw body
    // text does not appear in the logged form at all.
    upload.form_parts = {{"pics", "cat.png", "image/png", "\x89PNG\r\n"}};
    EXPECT_EQ(upload.logged(),
              "POST /api/upload/media HTTP/1.1\r\n\r\n(part pics: cat.png, image/png, 6 bytes)\n");
}

// Sends the Standin's log into an in-memory stream so a test can search the text it wrote.
class LoggingStandin : public StandinTest {
  protected:
    void SetUp() override {
        standin::Standin::Options options;
        options.log = &log;
        start_service(false, options);
    }
    // A member, so it lives as long as the service that SetUp hands its address to.
    std::ostringstream log;
};

// The sign-in path runs from start to end: a device id, a token the service issues for that
// device, the token accepted as login, then a user lookup that must send GET /api/user. The
// recorded request keeps the full bearer value, and the log names the request but holds the token
// nowhere.
TEST_F(LoggingStandin, ASignedInRequestIsLoggedWithoutItsToken) {
    TempDir temp;
    auto auth = std::make_shared<account::AuthState>();
    account::set_auth_storage_dir(*auth, temp.path());
    auto device = account::ensure_device_id(*auth);
    ASSERT_TRUE(device);
    std::string token = service().issue_token(*device, "windows", "u-1");
    ASSERT_TRUE(account::accept_login_token(*auth, token));
    ASSERT_TRUE(account::current_desktop_user(clients, auth));
    ASSERT_TRUE(service().wait_for_requests("GET /api/user", 1));

    EXPECT_EQ(service().requests_to("GET /api/user").back().header("Authorization"),
              "Bearer " + token);
    std::string text = log.str();
    EXPECT_NE(text.find("--- GET /api/user\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: Bearer (hidden)\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
}

}  // namespace
