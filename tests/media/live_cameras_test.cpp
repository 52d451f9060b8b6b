/*
 * Tests the camera list and playback calls against a local TLS test service, and the opener of the
 * "live" window on the in-memory backend. The LiveCameras fixture starts the service, points the
 * client profile at it, gives the auth state a storage folder and a device id, and signs in with a
 * token the service issued for that device. list() and playback() turn each Result into compact
 * JSON text or "!" plus the error, so each expectation is one string comparison. Replies are
 * scripted per route, and requests_to returns what the client actually sent.
 */
#include "media/live_cameras.hpp"

#include <gtest/gtest.h>

#include "account/token_store.hpp"
#include "framework/memory/memory_backend.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace fw = quillet::fw;
namespace media = quillet::media;
namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;

namespace {

// Route keys, used both to script replies and to look up recorded requests.
constexpr const char* kList = "GET /api/app/cameras";
constexpr const char* kPlayback = "GET /api/app/cameras/{id}/playback";
// The error both calls return when no token is held, with the "!" prefix that show() adds.
constexpr const char* kSignInFirst = "!请先扫码登录";

// Builds a scripted reply from a body and a status, 200 unless given.
standin::Reply text_reply(std::string body, int status = 200) {
    standin::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The camera calls against the stand-in over TLS, signed in with a token it issued.
class LiveCameras : public StandinTest {
  protected:
    TempDir temp;
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();
    std::string token;
    // The client profile holds two timeouts, and SetUp fills in reach so it connects to the test
    // service.
    net::ClientProfile camera_client{2s, 1s};

    void SetUp() override {
        StandinTest::SetUp();
        start_service(true);
        camera_client.reach = reach();

        // The steps run in order because the token is issued for this device id and must be
        // accepted before any call. Without a token, the calls return the sign-in error and send
        // nothing.
        account::set_auth_storage_dir(*auth, temp.path());
        auto device = account::ensure_device_id(*auth);
        ASSERT_TRUE(device);
        token = service().issue_token(*device);
        ASSERT_TRUE(account::accept_login_token(*auth, token));
    }

    static std::string show(const quillet::Result<ojson>& r) {
        return r ? net::dump_compact(*r) : "!" + r.error();
    }
    std::string list() { return show(media::list_live_cameras_at(camera_client, base(), *auth)); }
    std::string playback(const std::string& id) {
        return show(media::get_live_camera_playback_at(camera_client, base(), id, *auth));
    }
    // Builds one camera object in the service's snake_case form. extra is spliced in before the
    // closing brace so a case can add or repeat keys.
    std::string camera(const std::string& snapshot, const std::string& extra = "") {
        return R"({"camera_id":"c1","camera_name":"客厅","online":true,"snapshot_url":")" +
               snapshot + "\"" + extra + "}";
    }
};

// The client renames keys to camelCase, keeps the service's order and joins each relative snapshot
// path onto base().
TEST_F(LiveCameras, ListsTheServiceCamerasInOrderWithTheirCheckedSnapshots) {
    EXPECT_EQ(list(), "[" + std::string(R"({"cameraId":"c0ffee00-0001","cameraName":"客厅",)") +
                          R"("online":true,"snapshotUrl":")" + base() +
                          R"(/media/cameras/c0ffee00-0001/snapshot.svg"},)" +
                          R"({"cameraId":"c0ffee00-0002","cameraName":"阳台","online":true,)" +
                          R"("snapshotUrl":")" + base() +
                          R"(/media/cameras/c0ffee00-0002/snapshot.svg"},)" +
                          R"({"cameraId":"c0ffee00-0003","cameraName":"卧室 <猫窝>",)" +
                          R"("online":false,"snapshotUrl":")" + base() +
                          R"(/media/cameras/c0ffee00-0003/snapshot.svg"}])");
    // The list request carries the bearer token and no body.
    auto sent = service().requests_to(kList).back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent.target, "/api/app/cameras");
    EXPECT_EQ(sent.body, "");
}

// The list must be a bare array of objects with string id and name, a boolean online and a
// snapshot_url. A wrapped object, online as 1, a repeated online key, a missing snapshot, a
// numeric id, a null name, trailing text or a non-object item all give the same format error.
// Unknown keys are dropped, even when they hold duplicate inner keys. Every snapshot is checked,
// and the first refused one fails the whole list with its own error.
TEST_F(LiveCameras, ListReplyRules) {
    std::string absolute = base() + "/s.jpg";
    struct Case {
        std::string body;
        std::string answer;
    };
    for (const Case& c : {
             Case{" [] \n", "[]"},
             Case{"[" + camera(absolute, R"(,"extra":{"a":1,"a":2})") + "]",
                  R"([{"cameraId":"c1","cameraName":"客厅","online":true,"snapshotUrl":")" +
                      absolute + "\"}]"},
             Case{R"({"status":200,"msg":"ok","data":[]})", "!摄像头数据格式错误"},
             Case{"[" + camera("/s.jpg").replace(camera("/s.jpg").find("true"), 4, "1") + "]",
                  "!摄像头数据格式错误"},
             Case{"[" + camera("/s.jpg", R"(,"online":false)") + "]", "!摄像头数据格式错误"},
             Case{R"([{"camera_id":"c1","camera_name":"客厅","online":true}])",
                  "!摄像头数据格式错误"},
             Case{R"([{"camera_id":1,"camera_name":"客厅","online":true,"snapshot_url":"/s"}])",
                  "!摄像头数据格式错误"},
             Case{R"([{"camera_id":"c1","camera_name":null,"online":true,"snapshot_url":"/s"}])",
                  "!摄像头数据格式错误"},
             Case{"[] []", "!摄像头数据格式错误"},
             Case{"[1]", "!摄像头数据格式错误"},
             Case{"not json", "!摄像头数据格式错误"},
             // One refused address fails the whole list, with that refusal.
             Case{"[" + camera(absolute) + "," + camera("") + "]", "!媒体地址无效"},
             Case{"[" + camera("http://127.0.0.1/s.jpg") + "," + camera(absolute) + "]",
                  "!媒体来源不受信任"},
         }) {
        // The route is scripted again before every case.
        service().script(kList, text_reply(c.body));
        EXPECT_EQ(list(), c.answer) << c.body;
    }
}

// One reply serves both routes in each case. A 401 gives the same verification message on both
// routes, and other failing statuses name the code with a route-specific prefix. A 302 carrying
// "[]" is read as a body, so the list succeeds while playback refuses an array. A hung head counts
// as a connection failure, while a cut, stalled or oversized body is a format error.
TEST_F(LiveCameras, StatusAndTransportFailures) {
    struct Case {
        standin::Reply reply;
        std::string list, playback;
    };
    standin::Reply hang;
    hang.hang_head = true;
    standin::Reply cut = text_reply("[" + camera("/s.jpg") + "]");
    cut.cut_after = 10;
    standin::Reply stalled;
    stalled.chunks = {{0ms, "["}};
    stalled.hang_after_chunks = true;
    // A body past the bound is malformed, however it is sent.
    standin::Reply huge = text_reply("[" + std::string(media::kMaxCameraReplyBytes, ' ') + "]");
    for (const Case& c : {
             Case{text_reply("{}", 401), "!视频服务暂时无法验证登录，请稍后重试",
                  "!视频服务暂时无法验证登录，请稍后重试"},
             Case{text_reply("{}", 404), "!摄像头服务返回：404", "!播放服务返回：404"},
             Case{text_reply("", 599), "!摄像头服务返回：599", "!播放服务返回：599"},
             Case{text_reply("[]", 302), "[]", "!播放数据格式错误"},
             Case{hang, "!无法连接视频服务", "!无法连接视频服务"},
             Case{cut, "!摄像头数据格式错误", "!播放数据格式错误"},
             Case{stalled, "!摄像头数据格式错误", "!播放数据格式错误"},
             Case{huge, "!摄像头数据格式错误", "!播放数据格式错误"},
         }) {
        service().script(kList, c.reply);
        service().script(kPlayback, c.reply);
        EXPECT_EQ(list(), c.list) << c.reply.status;
        EXPECT_EQ(playback("ab-01"), c.playback) << c.reply.status;
        // Lets go of connections left open by the hang and stalled replies before the next case.
        service().release_hangs();
    }
    // With the service stopped, the list fails with the same connection message as a hung head.
    service().stop();
    EXPECT_EQ(list(), "!无法连接视频服务");
}

// The body holds duplicate keys inside "more" and "extra", and they are ignored. fallback must be
// an object with a single url, snapshot_url must be present, and the body must be an object. The
// stream address is checked before the snapshot, so a bad stream decides the error, and "s.jpg"
// without a leading slash is an invalid address.
TEST_F(LiveCameras, PlaybackReplyRules) {
    std::string hls = base() + "/live/1.m3u8";
    auto reply = [](const std::string& stream, const std::string& snapshot) {
        return R"({"fallback":{"url":")" + stream +
               R"(","kind":"hls","more":{"k":1,"k":2}},"snapshot_url":")" + snapshot +
               R"(","extra":[{"url":1,"url":2}]})";
    };
    struct Case {
        std::string body, answer;
    };
    for (const Case& c : {
             Case{reply(hls, "/s.jpg"),
                  R"({"hlsUrl":")" + hls + R"(","snapshotUrl":")" + base() + "/s.jpg\"}"},
             Case{R"({"snapshot_url":"/s.jpg"})", "!播放数据格式错误"},
             Case{R"({"fallback":{},"snapshot_url":"/s.jpg"})", "!播放数据格式错误"},
             Case{R"({"fallback":"/a.m3u8","snapshot_url":"/s.jpg"})", "!播放数据格式错误"},
             Case{R"({"fallback":{"url":"/a.m3u8"}})", "!播放数据格式错误"},
             Case{R"({"fallback":{"url":"/a","url":"/b"},"snapshot_url":"/s"})",
                  "!播放数据格式错误"},
             Case{"[]", "!播放数据格式错误"},
             // The stream address is checked first.
             Case{reply("http://127.0.0.1/a.m3u8", ""), "!媒体来源不受信任"},
             Case{reply(hls, "https://evil.example/s.jpg"), "!媒体来源不受信任"},
             Case{reply(hls, "s.jpg"), "!媒体地址无效"},
         }) {
        service().script(kPlayback, text_reply(c.body));
        EXPECT_EQ(playback("ab-01"), c.answer) << c.body;
    }
}

// The service's own camera answers a stream and a snapshot under /media/cameras/<id>/ on the
// service's port.
TEST_F(LiveCameras, PlaybackOfTheStandinCameraAndItsAddress) {
    std::string id = "c0ffee00-0001";
    std::string media =
        "https://127.0.0.1:" + std::to_string(service().port()) + "/media/cameras/c0ffee00-0001/";
    EXPECT_EQ(playback(id), R"({"hlsUrl":")" + media + R"(live.webm","snapshotUrl":")" + media +
                                R"(snapshot.svg"})");
    // The 404 only ends this call. The recorded request shows that the id goes into the path
    // unchanged, mixed-case hex and dash included.
    service().script(kPlayback, text_reply("{}", 404));
    playback("09af-AF");
    auto sent = service().requests_to(kPlayback).back();
    EXPECT_EQ(sent.target, "/api/app/cameras/09af-AF/playback");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
}

// After logout, malformed ids still get the id error, so the id is checked before the token. An id
// of ASCII hex digits in either case plus dash gets through to the sign-in error, while full-width
// letters, underscore, space, slash and "g" are refused.
TEST_F(LiveCameras, CameraIdIsCheckedBeforeTheSignIn) {
    ASSERT_TRUE(account::logout_desktop(auth));
    for (const char* id : {"", "ab_01", "ＡＢ01", "ab 01", "ab/01", "g1"}) {
        EXPECT_EQ(playback(id), "!摄像头标识无效") << id;
    }
    EXPECT_EQ(playback("0123456789abcdefABCDEF-"), kSignInFirst);
}

// Signed out, neither call reaches the service at all.
TEST_F(LiveCameras, SignedOutMakesNoRequest) {
    ASSERT_TRUE(account::logout_desktop(auth));
    EXPECT_EQ(list(), kSignInFirst);
    EXPECT_EQ(playback("ab-01"), kSignInFirst);
    EXPECT_TRUE(service().requests().empty());
}

// The stored token is wrapped in blanks, a tab and a newline, and the header must carry it
// trimmed.
TEST_F(LiveCameras, TheTokenIsSentWithoutSurroundingWhiteSpace) {
    auth->token().write([&](std::optional<std::string>& slot) { slot = " \t" + token + " \n"; });
    EXPECT_EQ(list().substr(0, 2), "[{");
    EXPECT_EQ(service().requests_to(kList).back().header("Authorization"), "Bearer " + token);
}

// The window "live" on the memory backend.
struct LiveWindow : ::testing::Test {
    // Gives an empty string on success, otherwise the error text.
    std::string opened(fw::memory::MemoryApp& m) {
        auto r = media::open_live_window(m.app, auth);
        return r ? "" : r.error();
    }
    // Each test gets its own auth state, which starts signed out.
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();

    void sign_in() {
        auth->token().write([](std::optional<std::string>& slot) { slot = "tok"; });
    }
    // "main" is always present, and a hidden "live" window is added only when asked, so both the
    // existing-window and the missing-window paths are covered.
    static fw::AppContext context(bool with_live) {
        fw::AppContext ctx;
        ctx.windows.push_back(fw::memory::hidden_window("main", "index.html"));
        if (with_live) ctx.windows.push_back(fw::memory::hidden_window("live", "live.html"));
        return ctx;
    }
};

// Signed out, opening fails and leaves the window hidden. Signed in, it calls show and then
// set_focus in that order. A show failure stops before focus, and each failure text is returned as
// is.
TEST_F(LiveWindow, ShowsAndFocusesTheHiddenWindow) {
    fw::memory::MemoryApp m(context(true));
    EXPECT_EQ(opened(m), "请先扫码登录");
    EXPECT_FALSE(m.world->windows["live"].visible);
    sign_in();
    m.world->log.clear();
    ASSERT_EQ(opened(m), "");
    EXPECT_EQ(m.world->log, (std::vector<std::string>{"live.show", "live.set_focus"}));
    EXPECT_TRUE(m.world->windows["live"].visible);

    m.world->log.clear();
    m.world->failures["live.show"] = "show refused";
    EXPECT_EQ(opened(m), "show refused");
    EXPECT_EQ(m.world->log, (std::vector<std::string>{"live.show"}));
    m.world->failures = {{"live.set_focus", "focus refused"}};
    EXPECT_EQ(opened(m), "focus refused");
}

// With no "live" window, opening creates one, and a creation failure is returned. The built window
// is 620×480 with a 480×380 minimum and every listed flag set. A second open reuses it, so the
// labels stay just "live" and "main".
TEST_F(LiveWindow, BuildsTheWindowWhenItIsGone) {
    sign_in();
    fw::memory::MemoryApp m(context(false));
    m.world->failures["create_window live"] = "no display";
    EXPECT_EQ(opened(m), "no display");
    m.world->failures.clear();
    ASSERT_EQ(opened(m), "");
    const fw::WindowConfig& built = m.world->windows["live"].config;
    EXPECT_EQ(built.url, "live.html");
    EXPECT_EQ(built.title, "Quillet · 看看宠物");
    EXPECT_EQ(built.inner_size.width, 620);
    EXPECT_EQ(built.inner_size.height, 480);
    ASSERT_TRUE(built.min_inner_size);
    EXPECT_EQ(built.min_inner_size->width, 480);
    EXPECT_EQ(built.min_inner_size->height, 380);
    EXPECT_TRUE(built.resizable && built.center && built.visible && built.decorations &&
                built.focus);
    ASSERT_EQ(opened(m), "");
    EXPECT_EQ(m.app->window_labels(), (std::vector<std::string>{"live", "main"}));
}

}  // namespace
