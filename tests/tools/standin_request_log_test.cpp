// The stand-in's request log is a file a developer keeps: it names every request but holds no
// credential, while the requests the tests read keep theirs.
#include <gtest/gtest.h>

#include <sstream>

#include "account/token_store.hpp"
#include "account/user_profile.hpp"
#include "net/standin_fixture.hpp"

namespace account = quillet::account;
namespace standin = quillet::standin;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;

namespace {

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
    EXPECT_EQ(req.logged(),
              "POST /api/x?a=1 HTTP/1.1\r\n"
              "authorization: Bearer (hidden)\r\n"
              "Cookie: (hidden)\r\n"
              "Proxy-Authorization: Basic (hidden)\r\n"
              "Content-Type: application/json\r\n"
              "\r\n"
              R"({"x":1})");
    EXPECT_NE(req.raw().find("abc.def.ghi"), std::string::npos);
}

class LoggingStandin : public StandinTest {
  protected:
    void SetUp() override {
        standin::Standin::Options options;
        options.log = &log;
        start_service(false, options);
    }
    std::ostringstream log;
};

TEST_F(LoggingStandin, ASignedInRequestIsLoggedWithoutItsToken) {
    TempDir temp;
    auto auth = std::make_shared<account::AuthState>();
    account::set_auth_storage_dir(*auth, temp.path());
    auto device = account::ensure_device_id(*auth);
    ASSERT_TRUE(device);
    std::string token = service().issue_token(*device, "windows", "u-1");
    ASSERT_TRUE(account::accept_login_token(*auth, token));
    ASSERT_TRUE(account::current_desktop_user(auth));
    ASSERT_TRUE(service().wait_for_requests("GET /api/user", 1));

    EXPECT_EQ(service().requests_to("GET /api/user").back().header("Authorization"),
              "Bearer " + token);
    std::string text = log.str();
    EXPECT_NE(text.find("--- GET /api/user\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: Bearer (hidden)\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
}

}  // namespace
