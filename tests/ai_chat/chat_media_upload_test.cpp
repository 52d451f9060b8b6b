// upload_chat_media against the stand-in: the local checks (no request made), the size
// limits on sparse files, the multipart form the service receives and the reply rules.
#include "ai_chat/chat_media_upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/standin_fixture.hpp"

namespace ai_chat = quillet::ai_chat;
namespace standin = quillet::standin;
namespace fs = std::filesystem;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// Route key for scripting the upload reply and reading the recorded requests.
constexpr const char* kRoute = "POST /api/upload/media";

// The fixture signs in with a token padded by two spaces and a newline, so every upload also
// checks that the token is trimmed before it is sent.
class ChatMediaUploadTest : public StandinTest {
  protected:
    void SetUp() override {
        StandinTest::SetUp();
        sign_in();
    }
    void sign_in() {
        std::string token = "  " + service().issue_token("dev") + "\n";
        ASSERT_TRUE(auth.token().write([&](std::optional<std::string>& slot) { slot = token; }));
    }
    // Sizes up to 64 bytes are all 'x'. A larger file keeps 64 'x' bytes and is then extended to
    // the full size, so the limit checks see the whole length. For example, 104857601 bytes costs
    // almost no disk space.
    fs::path file(const std::string& name, std::uintmax_t size) {
        fs::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary)
            << std::string(std::min<std::uintmax_t>(size, 64), 'x');
        fs::resize_file(path, size);  // sparse beyond the first bytes
        return path;
    }
    // Answers the upload error text, or "(uploaded)" when the upload succeeds.
    std::string refusal(const fs::path& path) {
        auto result = ai_chat::upload_chat_media(clients, auth, path.string());
        return result ? "(uploaded)" : result.error();
    }

    quillet::account::AuthState auth;
    TempDir dir;
};

// Each case fails locally: a missing path, or a folder even though its name ends in .png. Others
// have no extension, an unknown one, a name that is only ".png", or a trailing dot. The last two
// are one byte over each limit: 10485761 is 10 MiB + 1 for a photo, and 104857601 is 100 MiB + 1
// for a video. ".MOV" shows the extension check ignores case.
TEST_F(ChatMediaUploadTest, RefusesBadFilesBeforeAnyRequest) {
    fs::create_directory(dir.path() / "folder.png");
    struct Case {
        fs::path path;
        const char* error;
    };
    const Case cases[] = {
        {dir.path() / "missing.png", "无法读取所选文件"},
        {dir.path() / "folder.png", "请选择照片或视频文件"},
        {file("photo.heic", 10), "不支持的照片或视频格式"},
        {file("photo", 10), "不支持的照片或视频格式"},
        {file(".png", 10), "不支持的照片或视频格式"},
        {file("photo.", 10), "不支持的照片或视频格式"},
        {file("big.jpg", 10485761), "照片不能超过 10MB"},
        {file("big.MOV", 104857601), "视频不能超过 100MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.error) << c.path;
    // None of the refused files reached the service.
    EXPECT_TRUE(service().requests_to(kRoute).empty());
}

// Without a token, the sign-in error comes before any check of the file, even for a missing one.
TEST_F(ChatMediaUploadTest, WithoutTokenRefusesFirst) {
    ASSERT_TRUE(auth.token().write([](std::optional<std::string>& slot) { slot.reset(); }));
    EXPECT_EQ(refusal(dir.path() / "missing.png"), "请先扫码登录");
}

// An upper-case ".PNG" still maps to image/png. The file holds the PNG signature, 3000 zero bytes
// and "tail", and the service must receive exactly those bytes in one form part named "pics".
TEST_F(ChatMediaUploadTest, SendsThePhotoAsTheOnlyFormPart) {
    fs::path path = dir.path() / "CAT.PNG";
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string(3000, '\0') + "tail";
    std::ofstream(path, std::ios::binary) << bytes;

    auto upload = ai_chat::upload_chat_media(clients, auth, path.string());
    ASSERT_TRUE(upload) << upload.error();
    EXPECT_EQ(upload->media_type, "image");
    EXPECT_EQ(upload->name, "CAT.PNG");
    EXPECT_EQ(upload->url, base() + "/uploads/1-CAT.PNG");
    // to_json uses the keys url, mediaType and name in that order.
    EXPECT_EQ(ai_chat::to_json(*upload).dump(),
              R"({"url":")" + upload->url + R"(","mediaType":"image","name":"CAT.PNG"})");

    auto requests = service().requests_to(kRoute);
    ASSERT_EQ(requests.size(), 1u);
    auto authorization = requests[0].header("Authorization");
    ASSERT_TRUE(authorization);
    // token_user recognises the token only if its padding was trimmed before sending.
    EXPECT_TRUE(service().token_user(requests[0])) << *authorization;  // trimmed token
    ASSERT_EQ(requests[0].form_parts.size(), 1u);
    const auto& part = requests[0].form_parts[0];
    EXPECT_EQ(part.name, "pics");
    EXPECT_EQ(part.file_name, "CAT.PNG");
    EXPECT_EQ(part.content_type, "image/png");
    EXPECT_EQ(part.content, bytes);
}

TEST_F(ChatMediaUploadTest, PhotoOfExactlyTheLimitIsUploaded) {
    limits(2s, 30s);  // 10 MiB through a loaded machine
    // Exactly 10485760 bytes, which is 10 MiB, is allowed. ".jpeg" maps to image/jpeg.
    auto upload = ai_chat::upload_chat_media(clients, auth, file("limit.jpeg", 10485760).string());
    ASSERT_TRUE(upload) << upload.error();
    auto requests = service().requests_to(kRoute);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].form_parts.size(), 1u);
    EXPECT_EQ(requests[0].form_parts[0].content.size(), 10485760u);
    EXPECT_EQ(requests[0].form_parts[0].content_type, "image/jpeg");
}

// A .webm file is sent as a video. The cases show that success needs the integer envelope status
// 200, so 200.0 and "200" fail. An empty url still counts as success. A failing status reports
// msg, even an empty one, and falls back to a fixed text only when msg is absent. An HTTP 500
// fails even with an envelope status of 200. A non-JSON body and a non-string url each have their
// own texts.
TEST_F(ChatMediaUploadTest, ReadsTheReplyByItsRules) {
    auto path = file("clip.webm", 100);
    struct Case {
        int http;
        std::string body;
        std::string content_type;
        std::string expected;  // the url, or the error after "error: "
    };
    const Case cases[] = {
        {200, R"({"status":200,"msg":"ok","data":{"url":""}})", "application/json", ""},
        {200, R"({"status":401,"msg":"请重新登录"})", "application/json", "error: 请重新登录"},
        {200, R"({"status":401})", "application/json", "error: 照片或视频上传失败"},
        {200, R"({"status":401,"msg":""})", "application/json", "error: "},
        {500, R"({"status":200,"msg":"忙","data":{"url":"u"}})", "application/json", "error: 忙"},
        {500, R"({"status":200,"data":{"url":"u"}})", "application/json",
         "error: 照片或视频上传失败"},
        {502, "<html>bad gateway</html>", "text/html", "error: 上传服务返回格式异常"},
        {200, R"({"status":200.0,"data":{"url":"u"}})", "application/json",
         "error: 照片或视频上传失败"},
        {200, R"({"status":"200","data":{"url":"u"}})", "application/json",
         "error: 照片或视频上传失败"},
        {200, R"({"status":200,"data":{"url":5}})", "application/json",
         "error: 上传结果缺少文件地址"},
    };
    for (const auto& c : cases) {
        standin::Reply reply;
        reply.status = c.http;
        reply.body = c.body;
        reply.content_type = c.content_type;
        service().script(kRoute, reply);
        auto result = ai_chat::upload_chat_media(clients, auth, path.string());
        // Compares the url on success, or the error with an "error: " prefix.
        EXPECT_EQ(result ? result->url : "error: " + result.error(), c.expected) << c.body;
        if (result) {
            EXPECT_EQ(result->media_type, "video");
        }
    }
}

TEST_F(ChatMediaUploadTest, UnreachableServiceIsANetworkFailure) {
    // With the service stopped, the failure is reported as a network failure.
    auto path = file("clip.mp4", 100);
    service().stop();
    EXPECT_EQ(refusal(path), "照片或视频上传失败，请检查网络");
}

}  // namespace
