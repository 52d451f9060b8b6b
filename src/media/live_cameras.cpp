/*
 * Implements the camera commands. Each data call requires the user's token, GETs a media-service
 * path through fetch, and parses the body strictly against a fixed key set. Every address it
 * returns is passed through check_media_url against the same base before it is handed to the page
 * as JSON. The public commands only bind the cameras client profile and the built-in base to the
 * _at variants. open_live_window brings an existing "live" window forward rather than building a
 * second one.
 */
#include "media/live_cameras.hpp"

#include "account/token_store.hpp"
#include "media/media_address.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::media {
namespace {

// Texts shared by both calls: the first for no reply at all, the second for a 401.
constexpr const char* kNoConnection = "无法连接视频服务";
constexpr const char* kSignInUnverified = "视频服务暂时无法验证登录，请稍后重试";

// What one of the two calls says when it fails.
struct CallTexts {
    const char* status_prefix;  // followed by the status code
    const char* malformed;
};
// Each call has its own texts, so a failure tells which call failed.
constexpr CallTexts kListTexts{"摄像头服务返回：", "摄像头数据格式错误"};
constexpr CallTexts kPlaybackTexts{"播放服务返回：", "播放数据格式错误"};

// GET url with the token, then the whole body, at most kMaxCameraReplyBytes of it.
Result<std::string> fetch(const net::ClientProfile& profile, const std::string& url,
                          const std::string& token, const CallTexts& texts) {
    auto client = net::build_http_client(profile);
    net::HttpRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization",
                                 net::bearer(std::string(net::trim_unicode(token))));
    auto reply = client.send(request);
    if (!reply) return fail(kNoConnection);
    int status = reply->status();
    // 401 is tested before the range so that it gets its own text rather than the prefix followed
    // by "401".
    if (status == 401) return fail(kSignInUnverified);
    // A 503, for example, gives status_prefix followed by "503". Statuses below 400 fall through
    // and have their body read.
    if (status >= 400 && status <= 599) return fail(texts.status_prefix + std::to_string(status));
    auto body = reply->read_up_to(kMaxCameraReplyBytes);
    // A read that fails, or one whose inner result is empty (as for a body longer than the bound),
    // is reported with the call's malformed text.
    if (!body || !*body) return fail(texts.malformed);
    return std::move(**body);
}

std::optional<bool> bool_field(const ojson& object, std::string_view key) {
    const ojson* value = net::find_key(object, key);
    // A missing key, or "online": "true" given as a string, yields none, which makes the whole
    // list malformed.
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

struct ServerCameraItem {
    std::string camera_id;
    std::string camera_name;
    bool online = false;
    std::string snapshot_url;
};

// The camera list: a JSON array of camera items and nothing else; none when malformed.
std::optional<std::vector<ServerCameraItem>> read_camera_list(std::string_view body) {
    // The rule applies to every element; a key given twice counts only among the keys read.
    static const net::ReadKeys kItemKeys{
        {{"camera_id", {}}, {"camera_name", {}}, {"online", {}}, {"snapshot_url", {}}}};
    auto parsed = net::parse_json_strict(body, kItemKeys);
    // A top-level object is refused even if it holds an array.
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<ServerCameraItem> items;
    for (const ojson& element : *parsed) {
        auto id = net::text_field(element, "camera_id");
        auto name = net::text_field(element, "camera_name");
        auto online = bool_field(element, "online");
        auto snapshot = net::text_field(element, "snapshot_url");
        // One incomplete item refuses the whole list rather than being skipped.
        if (!id || !name || !online || !snapshot) return std::nullopt;
        items.push_back({std::move(*id), std::move(*name), *online, std::move(*snapshot)});
    }
    return items;
}

Result<ojson> to_live_camera(const ServerCameraItem& item, const std::string& base) {
    auto snapshot = check_media_url(item.snapshot_url, base);
    if (!snapshot) return fail(snapshot.error());
    return ojson{{"cameraId", item.camera_id},
                 {"cameraName", item.camera_name},
                 {"online", item.online},
                 {"snapshotUrl", *snapshot}};
}

bool valid_camera_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        // Only hex digits and "-", so the id cannot bring a "/" or ".." into the playback path it
        // is joined into below.
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

}  // namespace

Status open_live_window(const fw::AppHandle& app, const std::shared_ptr<account::AuthState>& auth) {
    // The token is checked first, so a signed-out user gets its error and no window.
    if (auto token = account::require_token(*auth); !token) return fail(token.error());
    if (fw::WindowPtr window = app->get_window("live")) {
        // A failed show is returned as it is; otherwise set_focus's result is the command's
        // result.
        if (auto shown = window->show(); !shown) return shown;
        return window->set_focus();
    }
    fw::WindowConfig config;
    config.label = "live";
    config.url = "live.html";
    config.title = "Quillet · 看看宠物";
    config.inner_size = {620, 480};
    config.min_inner_size = fw::LogicalSize{480, 380};
    config.resizable = true;
    config.center = true;
    auto built = app->build_window(config);
    if (!built) return fail(built.error());
    return {};
}

Result<ojson> list_live_cameras_at(const net::ClientProfile& profile, const std::string& base,
                                   const account::AuthState& auth) {
    auto token = account::require_token(auth);
    if (!token) return fail(token.error());
    auto body = fetch(profile, base + "/api/app/cameras", *token, kListTexts);
    if (!body) return fail(body.error());
    auto items = read_camera_list(*body);
    if (!items) return fail(kListTexts.malformed);
    ojson cameras = ojson::array();
    for (const ServerCameraItem& item : *items) {
        auto camera = to_live_camera(item, base);
        // One camera whose snapshot address fails the check fails the whole list with that check's
        // text.
        if (!camera) return fail(camera.error());
        cameras.push_back(std::move(*camera));
    }
    return cameras;
}

Result<ojson> get_live_camera_playback_at(const net::ClientProfile& profile,
                                          const std::string& base, const std::string& camera_id,
                                          const account::AuthState& auth) {
    if (!valid_camera_id(camera_id)) return fail("摄像头标识无效");
    auto token = account::require_token(auth);
    if (!token) return fail(token.error());
    auto body = fetch(profile, base + "/api/app/cameras/" + camera_id + "/playback", *token,
                      kPlaybackTexts);
    if (!body) return fail(body.error());
    static const net::ReadKeys kPlaybackKeys{{{"fallback", {{{"url", {}}}}}, {"snapshot_url", {}}}};
    auto parsed = net::parse_json_strict(*body, kPlaybackKeys);
    // A body that does not parse, or a fallback that is missing or not an object, ends as a
    // missing stream and so as the malformed text.
    const ojson* fallback = parsed ? net::find_key(*parsed, "fallback") : nullptr;
    auto stream =
        fallback && fallback->is_object() ? net::text_field(*fallback, "url") : std::nullopt;
    auto snapshot = parsed ? net::text_field(*parsed, "snapshot_url") : std::nullopt;
    if (!stream || !snapshot) return fail(kPlaybackTexts.malformed);
    // The stream address is checked before the snapshot, so when both are refused the stream's
    // error is the one returned.
    auto hls_url = check_media_url(*stream, base);
    if (!hls_url) return fail(hls_url.error());
    auto snapshot_url = check_media_url(*snapshot, base);
    if (!snapshot_url) return fail(snapshot_url.error());
    return ojson{{"hlsUrl", *hls_url}, {"snapshotUrl", *snapshot_url}};
}

Result<ojson> list_live_cameras(const net::ClientProfiles& clients,
                                const std::shared_ptr<account::AuthState>& auth) {
    // auth is dereferenced, so the command needs a non-null auth state.
    return list_live_cameras_at(clients.cameras, media_service_base_url(), *auth);
}

Result<ojson> get_live_camera_playback(const net::ClientProfiles& clients,
                                       const std::string& camera_id,
                                       const std::shared_ptr<account::AuthState>& auth) {
    return get_live_camera_playback_at(clients.cameras, media_service_base_url(), camera_id, *auth);
}

}  // namespace quillet::media
