/*
 * Uploads one local photo or video for the chat as a multipart form. upload_chat_media checks the
 * sign-in, that the path names a regular file, and that its extension is in the kind table. It
 * then enforces that kind's size limit before opening the file and sending it under the field name
 * pics, using the size taken from stat. The answer is the reply's data url, the kind's image or
 * video label and the file name; to_json renders it for the page.
 */
#include "ai_chat/chat_media_upload.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "account/token_store.hpp"
#include "base/ascii.hpp"
#include "net/envelope.hpp"
#include "net/http_client.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::ai_chat {
namespace {

// Limits are in bytes, 10 MiB and 100 MiB; a file of exactly the limit passes.
constexpr std::uint64_t kImageLimit = 10 * 1024 * 1024;
constexpr std::uint64_t kVideoLimit = 100 * 1024 * 1024;
constexpr std::string_view kImageTooLarge = "照片不能超过 10MB";
constexpr std::string_view kVideoTooLarge = "视频不能超过 100MB";

struct Row {
    std::string_view extension;
    ChatMediaKind kind;
};

// Lookups use lower case, so every extension here is lower-case; jpg and jpeg share one kind.
constexpr std::array<Row, 10> kKinds{{
    {"jpg", {"image/jpeg", "image", kImageLimit, kImageTooLarge}},
    {"jpeg", {"image/jpeg", "image", kImageLimit, kImageTooLarge}},
    {"png", {"image/png", "image", kImageLimit, kImageTooLarge}},
    {"gif", {"image/gif", "image", kImageLimit, kImageTooLarge}},
    {"bmp", {"image/bmp", "image", kImageLimit, kImageTooLarge}},
    {"webp", {"image/webp", "image", kImageLimit, kImageTooLarge}},
    {"mp4", {"video/mp4", "video", kVideoLimit, kVideoTooLarge}},
    {"mov", {"video/quicktime", "video", kVideoLimit, kVideoTooLarge}},
    {"m4v", {"video/x-m4v", "video", kVideoLimit, kVideoTooLarge}},
    {"webm", {"video/webm", "video", kVideoLimit, kVideoTooLarge}},
}};

// A content type the HTTP client can put in a part header: visible ASCII only.
bool valid_content_type(std::string_view type) {
    if (type.empty()) return false;
    for (unsigned char c : type) {
        // Accepts 0x21 through 0x7E only, which rejects space, control characters and non-ASCII;
        // every MIME type in the table passes.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

std::optional<ChatMediaKind> chat_media_kind(std::string_view extension) {
    // Case-insensitive, so "PNG" and "png" give the same kind; an unknown extension gives none.
    std::string lower = base::ascii_lower(extension);
    for (const auto& row : kKinds) {
        if (row.extension == lower) return row.kind;
    }
    return std::nullopt;
}

ojson to_json(const ChatMediaUpload& upload) {
    ojson out;
    out["url"] = upload.url;
    // The keys use the page's camelCase names.
    out["mediaType"] = upload.media_type;
    out["name"] = upload.name;
    return out;
}

Result<ChatMediaUpload> upload_chat_media(const net::ClientProfiles& clients,
                                          const account::AuthState& auth, const std::string& path) {
    // The sign-in is checked before the file is touched; require_token may wait for the start-up
    // restore.
    auto token = account::require_token(auth);
    if (!token) return fail(token.error());

    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted and its target's size
    // is used.
    if (::stat(path.c_str(), &info) != 0) return fail("无法读取所选文件");
    if (!S_ISREG(info.st_mode)) return fail("请选择照片或视频文件");

    std::filesystem::path fs_path(path);
    std::string name = fs_path.filename().string();
    if (name.empty() || !net::is_valid_utf8(name)) return fail("文件名无效");
    // The extension follows the last "."; a name whose only "." leads it has none.
    auto dot = name.rfind('.');
    // For example, "photo.JPG" gives "JPG" and "a.tar.gz" gives "gz", while ".png" and "photo"
    // have no extension.
    if (dot == std::string::npos || dot == 0) return fail("不支持的照片或视频格式");
    std::string extension = name.substr(dot + 1);
    auto kind = net::is_valid_utf8(extension) ? chat_media_kind(extension) : std::nullopt;
    if (!kind) return fail("不支持的照片或视频格式");
    // Uses the size from stat; a jpg one byte over 10 MiB is refused here, before the file is
    // opened.
    if (static_cast<std::uint64_t>(info.st_size) > kind->limit) {
        return fail(std::string(kind->too_large));
    }

    std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    if (!file) return fail("无法读取所选文件");
    if (!valid_content_type(kind->mime_type)) return fail("文件类型无效");

    auto client = net::build_http_client(clients.chat);
    net::HttpRequest request;
    request.method = "POST";
    request.url = clients.ai_base_url + "/api/upload/media";
    // The token is trimmed before it goes into the header here, while the profile request sends it
    // as stored.
    request.headers = {{"Authorization", net::bearer(std::string(net::trim_unicode(*token)))}};
    // The open handle and the stat size go with the request; the shared_ptr closes the file when
    // its last owner lets go.
    request.form_file = net::FormFile{"pics", name, std::string(kind->mime_type), file,
                                      static_cast<std::uint64_t>(info.st_size)};
    auto response = client.send(request);
    if (!response) return fail("照片或视频上传失败，请检查网络");
    auto body = response->read_all();
    if (!body) return fail("上传服务返回格式异常");
    auto reply = net::parse_json(*body);
    if (!reply) return fail("上传服务返回格式异常");

    // The body is parsed before the HTTP status is judged, so a non-2xx reply reports the
    // envelope's message, while an unparsable body reports a format error whatever the status.
    bool http_ok = response->status() >= 200 && response->status() <= 299;
    if (!http_ok || !net::envelope_ok(*reply)) {
        return fail(net::envelope_message(*reply, "照片或视频上传失败"));
    }
    // The url must be text at data.url; the answered media type is the kind's image or video
    // label, not the MIME type.
    auto url = net::as_text(net::find_pointer(*reply, "/data/url"));
    if (!url) return fail("上传结果缺少文件地址");
    return ChatMediaUpload{std::move(*url), std::string(kind->kind), std::move(name)};
}

}  // namespace quillet::ai_chat
