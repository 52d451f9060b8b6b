// The stand-in behaves as the services do where the program and its pages rely on it: media by
// byte ranges, typing-care lines and greetings in the history, a port held by one server, and
// issued tokens that a later stand-in with the same token file still accepts.
#include "standin.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "issued_tokens.hpp"
#include "pets_routes.hpp"
#include "support/files.hpp"

namespace standin = quillet::standin;
using standin::ojson;

namespace {

// Only the Range header is set; the range reply reads nothing else from the request.
standin::LoggedRequest with_range(std::string value) {
    standin::LoggedRequest req;
    req.headers = {{"Range", std::move(value)}};
    return req;
}

TEST(StandinByteRanges, AnswersOneRangeAsAMediaHostDoes) {
    const std::string body = "0123456789";
    struct Case {
        const char* range;  // "" for no Range header
        int status;
        const char* content_range;  // "" for none
        const char* bytes;
    };
    for (const Case& c : {
             Case{"", 200, "", "0123456789"},
             Case{"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
             Case{"bytes=2-4", 206, "bytes 2-4/10", "234"},
             Case{"bytes=7-99", 206, "bytes 7-9/10", "789"},
             Case{"bytes=-3", 206, "bytes 7-9/10", "789"},
             Case{"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
             Case{"bytes=10-", 416, "bytes */10", ""},
             Case{"bytes=-0", 416, "bytes */10", ""},
             Case{"bytes=5-2", 200, "", "0123456789"},
             Case{"bytes=0-1,4-5", 200, "", "0123456789"},
             Case{"items=0-1", 200, "", "0123456789"},
             Case{"bytes=x-", 200, "", "0123456789"},
         }) {
        SCOPED_TRACE(c.range);
        auto reply = standin::byte_range_reply(
            *c.range ? with_range(c.range) : standin::LoggedRequest{}, body, "video/mp4");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.bytes);
        EXPECT_EQ(reply.content_type, "video/mp4");
        std::string content_range;
        bool accepts = false;
        for (const auto& [name, value] : reply.headers) {
            if (name == "Content-Range") content_range = value;
            if (name == "Accept-Ranges") accepts = value == "bytes";
        }
        EXPECT_EQ(content_range, c.content_range);
        // Accept-Ranges: bytes is checked in every case, including the 200 and 416 replies.
        EXPECT_TRUE(accepts);
    }
}

// Each test gets a freshly started service and one issued token. client() attaches that token to
// every request, and the routes used here are called with it.
class StandinService : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = std::make_unique<standin::Standin>(standin::Standin::Options{});
        ASSERT_TRUE(service_->start());
        token_ = service_->issue_token("device-1", "windows", "user-1");
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", service_->port());
        c.set_default_headers({{"Authorization", "Bearer " + token_}});
        return c;
    }
    // Records a failure when there is no 200 reply and then returns an empty value, so the caller
    // still gets something to index.
    ojson history(const std::string& conversation) {
        auto got = client().Get("/session?conversation_id=" + conversation);
        EXPECT_TRUE(got && got->status == 200);
        return got ? ojson::parse(got->body) : ojson();
    }

    std::unique_ptr<standin::Standin> service_;
    std::string token_;
};

TEST_F(StandinService, AnUploadedVideoIsServedByByteRanges) {
    std::string video(100'000, '\0');
    // Byte i is i*31 mod 251, and 251 is prime, so a slice read from an offset that is wrong by
    // anything other than a multiple of 251 differs from the expected bytes.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 31 % 251);
    httplib::MultipartFormDataItems form{{"pics", video, "clip.mp4", "video/mp4"}};
    auto uploaded = client().Post("/api/upload/media", form);
    ASSERT_TRUE(uploaded && uploaded->status == 200);
    std::string url = ojson::parse(uploaded->body)["data"]["url"];
    // Keeps the path from /uploads/ onward and requests it through the same client, whatever host
    // the URL names.
    std::string path = url.substr(url.find("/uploads/"));

    auto c = client();
    auto part = c.Get(path, {{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // 1000-1999 is inclusive, 1000 bytes out of 100000.
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1999/100000");
    EXPECT_EQ(part->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(part->body, video.substr(1000, 1000));
    // A start equal to the size lies past the last byte, so the reply is 416 with no body.
    auto past = c.Get(path, {{"Range", "bytes=100000-"}});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */100000");
    auto whole = c.Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole->body, video);
}

// Before any turn the greeting is sent in its own field and not among the messages. Once there is
// a turn, the field is empty and the greeting is stored as an assistant message right after the
// seeded ones. The care line's surrounding spaces are trimmed. set_chat_answer sets what /chat
// replies.
TEST_F(StandinService, TypingCareLinesAreKeptAndTheGreetingKeepsItsPlace) {
    // Before anything is said the greeting comes as the reply's greeting, after the messages.
    ojson fresh = history("conv-tuanzi");
    EXPECT_EQ(fresh["greeting"], "你回来啦，我刚刚还在想你。");
    const std::size_t seeded = fresh["messages"].size();

    auto cared =
        client().Post("/api/chat/conversations/conv-tuanzi/typing-care",
                      R"({"content":"  歇一会儿吧 ","trigger_id":"t-1"})", "application/json");
    ASSERT_TRUE(cared && cared->status == 200);
    EXPECT_EQ(ojson::parse(cared->body)["data"]["content"], "歇一会儿吧");
    service_->set_chat_answer({"好的"});
    auto chat = client().Post("/chat", R"({"conversation_id":"conv-tuanzi","message":"在吗"})",
                              "application/json");
    ASSERT_TRUE(chat && chat->status == 200);

    // At every load: the seeded messages, the greeting, then the care line and the turn.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        ojson later = history("conv-tuanzi");
        EXPECT_EQ(later["greeting"], "");
        const ojson& messages = later["messages"];
        // Four more messages: the greeting, the care line, the user's message and the reply. A
        // second load must not add the greeting again.
        ASSERT_EQ(messages.size(), seeded + 4) << messages.dump();
        EXPECT_EQ(messages[seeded]["content"], "你回来啦，我刚刚还在想你。");
        EXPECT_EQ(messages[seeded]["role"], "assistant");
        EXPECT_EQ(messages[seeded + 1]["content"], "歇一会儿吧");
        EXPECT_EQ(messages[seeded + 1]["role"], "assistant");
        EXPECT_EQ(messages[seeded + 2]["content"], "在吗");
        EXPECT_EQ(messages[seeded + 3]["content"], "好的");
    }
    // Another pet's history is its own.
    EXPECT_EQ(history("conv-doudou")["greeting"], "汪！今天也要一起散步吗？");
}

TEST_F(StandinService, ASecondStandinOnTheSamePortSaysItIsTaken) {
    standin::Standin::Options options;
    options.port = service_->port();
    // Binds the port the running fixture service already holds, so start has to fail.
    standin::Standin second(options);
    auto started = second.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "port " + std::to_string(service_->port()) +
                                   " on 127.0.0.1 is taken (is another stand-in running?)");
}

standin::LoggedRequest bearing(const std::string& token) {
    standin::LoggedRequest req;
    req.headers = {{"Authorization", "Bearer " + token}};
    return req;
}

// kIssuedTokensKept + 3 tokens are issued, so the file keeps only the newest ones: tokens 0 to 2
// are refused and every later one maps to its user. The block ends the first service's lifetime
// before the file is checked and read again.
TEST(StandinTokenFile, ALaterStandinAcceptsTheNewestTokensIssued) {
    quillet::testing_support::TempDir dir;
    standin::Standin::Options options;
    options.token_file = dir.path() / "tokens.json";
    std::vector<std::string> issued;
    {
        standin::Standin first(options);
        for (std::size_t i = 0; i < standin::kIssuedTokensKept + 3; ++i)
            issued.push_back(first.issue_token("device-1", "windows", "user-" + std::to_string(i)));
    }
    struct stat st {};
    ASSERT_EQ(::stat(options.token_file.c_str(), &st), 0);
    // Only the owner may read or write the file (0600), since it holds bearer tokens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    standin::Standin again(options);
    for (std::size_t i = 0; i < issued.size(); ++i) {
        SCOPED_TRACE(i);
        auto uid = again.token_user(bearing(issued[i]));
        if (i < 3)
            EXPECT_FALSE(uid);
        else
            EXPECT_EQ(uid, "user-" + std::to_string(i));
    }
    // Without the file, nothing is kept.
    EXPECT_FALSE(standin::Standin(standin::Standin::Options{}).token_user(bearing(issued.back())));
}

TEST(StandinTokenFile, AFileThatCannotBeReadIsAsNone) {
    quillet::testing_support::TempDir dir;
    // Each case is unreadable in a different way: not JSON, an object rather than an array, an
    // entry without a uid, a token that is not a string, and a file one byte over
    // kIssuedTokensFileBytes.
    const std::vector<std::string> contents = {
        "not json", R"({"token":"a","uid":"b"})", R"([{"token":"a"}])",
        R"([{"token":1,"uid":"b"}])", std::string(standin::kIssuedTokensFileBytes + 1, ' ')};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 30));
        auto file = dir.path() / "tokens.json";
        // Opening the stream truncates the file, so each case starts from this content alone.
        std::ofstream(file) << content;
        std::ostringstream log;
        standin::Standin::Options options;
        options.token_file = file;
        options.log = &log;
        standin::Standin service(options);
        EXPECT_NE(log.str().find("starting without its tokens"), std::string::npos) << log.str();
        EXPECT_FALSE(service.token_user(bearing("a")));
        // The next token issued writes the file anew.
        auto token = service.issue_token("device-1");
        EXPECT_EQ(standin::Standin(options).token_user(bearing(token)), "user-1");
    }
}

}  // namespace
