// Evidence images and event videos: the trust table, cache names and event ids, and the two
// fetching commands against the stand-in over TLS (limits at the exact byte, media types, the
// read-through cache, the Authorization rule), and the event-video window.
#include "media/event_media.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "framework/memory/memory_backend.hpp"
#include "media/event_video_window.hpp"
#include "net/standin_fixture.hpp"

namespace media = quillet::media;
namespace net = quillet::net;
namespace fw = quillet::fw;
namespace standin = quillet::standin;
namespace fs = std::filesystem;
using quillet::ojson;
using quillet::testing_support::StandinTest;
using quillet::testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

net::Url url(const std::string& text) {
    auto parsed = net::parse_url(text);
    if (!parsed) throw std::runtime_error("unparsable " + text);
    return *parsed;
}

TEST(EventMediaTrust, SchemeAndExactHostOnly) {
    const std::vector<std::string> hosts{"media.example", "ai.example"};
    struct Case {
        const char* address;
        bool trusted;
    };
    const Case cases[] = {
        {"https://media.example/v.mp4", true},
        {"https://MEDIA.Example/v.mp4", true},
        {"https://media.example:8443/v.mp4", true},
        {"https://user:secret@media.example/v.mp4", true},
        {"https://ai.example/a.png?x#y", true},
        {"http://media.example/v.mp4", false},
        {"wss://media.example/v.mp4", false},
        {"https://evilmedia.example/v.mp4", false},
        {"https://media.example.evil/v.mp4", false},
        {"https://cdn.media.example/v.mp4", false},
        {"https://media.example./v.mp4", false},
        // The backslash ends the host for the check and for the fetch alike.
        {"https://media.example\\@evil.example/", true},
        {"https://media.example%2eevil/", false},
        {"https://media.example@evil.example/", false},
        // A host holding a NUL does not parse, so it is never trusted as the part before it.
        {"https://media.example%00.\xC3\xBC/v.mp4", false},
        {"https://ai.example%00.xn--tda/a.png", false},
    };
    for (const auto& c : cases) {
        auto parsed = net::parse_url(c.address);
        EXPECT_EQ(parsed && media::is_trusted_url(*parsed, hosts), c.trusted) << c.address;
    }
}

TEST(EventMediaNames, CacheNamesAndEventIds) {
    const std::pair<const char*, const char*> names[] = {
        {"https://h/a/b/c/d.png?q=1#f", "d.png-c-b"},
        {"https://h/b/c/d.png", "d.png-c-b"},
        {"https://h/x.png", "x.png"},
        {"https://h/", "evidence.jpg"},
        {"https://h/%E4%BD%A0", "E4BDA0"},
        {"https://h/a/", "-a"},
        {"https://h/a b/c~d/e_f", "e_f-cd-a20b"},
        {"https://h/../../etc/passwd", "passwd-etc"},
    };
    for (const auto& [address, name] : names) {
        EXPECT_EQ(media::event_image_cache_name(url(address)), name) << address;
    }
    EXPECT_EQ(media::sanitize_event_id("evt_01/../x"), "evt01x");
    EXPECT_EQ(media::sanitize_event_id("事件"), "");
    EXPECT_EQ(media::encode_base64("ab?"), "YWI/");
    EXPECT_EQ(media::encode_base64("a"), "YQ==");
}

class FolderPaths : public fw::PathService {
  public:
    explicit FolderPaths(fs::path local) : local_(std::move(local)) {}
    quillet::Result<fs::path> resolve(fw::BaseFolder) const override {
        if (local_.empty()) return quillet::fail("no local folder");
        return local_;
    }

  private:
    fs::path local_;
};

class EventMediaTest : public StandinTest {
  protected:
    void SetUp() override {
        start_service(true);
        context.hosts = {"127.0.0.1", "localhost", "web.invalid"};
        context.paths = &paths;
        context.image_client = clients.account;
    }
    std::string local(const std::string& path) {
        return "https://localhost:" + std::to_string(service().port()) + path;
    }
    static standin::Reply bytes(std::size_t size, std::string type = "image/png") {
        standin::Reply reply;
        reply.body = std::string(size, 'p');
        reply.content_type = std::move(type);
        return reply;
    }
    std::string image(const std::string& address) {
        auto result = media::prepare_event_image(context, address);
        return result ? *result : "error: " + result.error();
    }
    std::size_t image_requests() { return service().requests_to(kImages).size(); }

    static constexpr const char* kImages = "GET /media/images/{name}";
    static constexpr const char* kVideos = "GET /media/videos/{name}";
    TempDir dir;
    FolderPaths paths{dir.path()};
    media::EventMediaContext context;
};

TEST_F(EventMediaTest, RefusesBeforeAnyRequest) {
    EXPECT_EQ(image("not an address"), "error: 证据图片地址无效");
    EXPECT_EQ(image("http://localhost/media/images/a.png"), "error: 证据图片来源不受信任");
    EXPECT_EQ(image("https://evil-localhost/media/images/a.png"), "error: 证据图片来源不受信任");
    auto video = media::prepare_event_video(context, "e1", "https://127.0.0.1/media/videos/a");
    EXPECT_EQ(video.error(), "视频来源不受信任");
    EXPECT_EQ(media::prepare_event_video(context, "e1", "::").error(), "视频地址无效");
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(EventMediaTest, ImageCacheIsSharedByPathAndReadThrough) {
    std::string first = image(local("/media/images/d.png?size=1"));
    std::ifstream cached(dir.path() / "event-images" / "d.png-images-media", std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(cached)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(first, "data:image/png;base64," + media::encode_base64(stored));
    EXPECT_EQ(image_requests(), 1u);
    // Another trusted host, same path: answered from the file, typed by the name's extension.
    std::string second =
        image("https://127.0.0.1:" + std::to_string(service().port()) + "/media/images/d.png");
    EXPECT_EQ(second, "data:image/jpeg;" + first.substr(first.find("base64,")));
    EXPECT_EQ(image_requests(), 1u);

    // An empty cache file is downloaded again.
    std::ofstream(dir.path() / "event-images" / "x.png-images-media", std::ios::trunc);
    service().script(kImages, bytes(3));
    EXPECT_EQ(image(local("/media/images/x.png")), "data:image/png;base64,cHBw");
    EXPECT_EQ(image_requests(), 2u);
}

TEST_F(EventMediaTest, ImageLimitsAndMediaTypes) {
    struct Case {
        standin::Reply reply;
        std::string expected;  // prefix of the answer
    };
    standin::Reply undeclared;
    undeclared.chunks = {{{}, std::string(5242880, 'a')}, {{}, "b"}};
    undeclared.content_type = "image/webp";
    standin::Reply missing_page = bytes(3);
    missing_page.status = 404;
    const Case cases[] = {
        {bytes(5242880), "data:image/png;base64,cHBw"},
        {bytes(5242881), "error: 证据图片过大"},
        {undeclared, "error: 证据图片过大"},
        {bytes(3, "image/png; charset=binary"), "data:image/png;base64,cHBw"},
        {bytes(3, "image/png "), "data:image/png;base64,cHBw"},
        {bytes(3, "image/webp"), "data:image/webp;base64,"},
        {bytes(3, "image/PNG"), "error: 证据图片格式不受支持"},
        {bytes(3, "image/png ; q=1"), "error: 证据图片格式不受支持"},
        {bytes(3, "image/gif"), "error: 证据图片格式不受支持"},
        {missing_page, "error: 证据图片服务返回 HTTP 404 Not Found"},
    };
    int n = 0;
    for (const auto& c : cases) {
        service().script(kImages, c.reply);
        std::string name = "/media/images/case" + std::to_string(n++) + ".png";
        EXPECT_EQ(image(local(name)).substr(0, c.expected.size()), c.expected) << name;
        // Nothing is cached from a refused answer.
        if (c.expected.starts_with("error")) {
            EXPECT_FALSE(fs::exists(dir.path() / "event-images" / name));
        }
    }
}

TEST_F(EventMediaTest, AuthorizationOnlyWithAToken) {
    (void)image(local("/media/images/a.png"));
    context.token = " raw token ";
    (void)image(local("/media/images/b.png"));
    context.token = "bad\r\nX-Injected: 1";
    EXPECT_TRUE(image(local("/media/images/c.png")).starts_with("error: 证据图片下载失败："));
    auto requests = service().requests_to(kImages);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Authorization"));
    // Sent untrimmed (the server's parser drops the trailing blank of any header value).
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer  raw token");
}

TEST_F(EventMediaTest, ImageCacheFailuresAreReported) {
    std::ofstream(dir.path() / "event-images");  // a file where the folder should be
    EXPECT_TRUE(image(local("/media/images/a.png")).starts_with("error: 创建截图缓存失败："));
    FolderPaths none{""};
    context.paths = &none;
    EXPECT_EQ(image(local("/media/images/a.png")), "error: no local folder");
}

TEST_F(EventMediaTest, VideoAtTheLimitIsSavedAndAnsweredInBase64) {
    auto video = media::prepare_event_video(context, "evt_01/../x",
                                            local("/media/videos/v.mp4?bytes=52428800"));
    ASSERT_TRUE(video) << video.error();
    fs::path saved = dir.path() / "event-videos" / "evt01x.mp4";
    ASSERT_EQ(fs::file_size(saved), 52428800u);
    EXPECT_EQ(video->size(), 4 * ((52428800u + 2) / 3));
    std::string head(12, '\0');
    std::ifstream(saved, std::ios::binary).read(head.data(), 12);
    EXPECT_EQ(video->substr(0, 16), media::encode_base64(head));

    auto over =
        media::prepare_event_video(context, "evt-2", local("/media/videos/v.mp4?bytes=52428801"));
    EXPECT_EQ(over.error(), "视频片段过大");
    EXPECT_FALSE(fs::exists(dir.path() / "event-videos" / "evt-2.mp4"));
}

TEST_F(EventMediaTest, ATrickledBodyFailsAtTheWholeBodyLimit) {
    // Limits scaled down: every piece comes well within the limit, the whole body does not.
    limits(600ms, 600ms);
    context.image_client = clients.account;
    context.video_limit = 600ms;
    standin::Reply trickle;
    trickle.content_type = "image/png";
    for (int i = 0; i < 8; ++i) trickle.chunks.push_back({200ms, "p"});
    const std::string timed_out = "Timeout was reached: Operation timed out after 600 milliseconds";
    struct Case {
        const char* route;
        std::function<quillet::Result<std::string>()> fetch;
        std::string error;
    };
    const Case cases[] = {
        {kImages, [&] { return media::prepare_event_image(context, local("/media/images/t.png")); },
         "读取证据图片失败：" + timed_out},
        {kVideos,
         [&] { return media::prepare_event_video(context, "e1", local("/media/videos/t.mp4")); },
         "读取视频失败：" + timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        service().script(c.route, trickle);
        auto got = c.fetch();
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "event-images" / "t.png-images-media"));
    EXPECT_FALSE(fs::exists(dir.path() / "event-videos" / "e1.mp4"));
}

TEST_F(EventMediaTest, BadEventIdIsFoundAfterTheDownload) {
    auto video = media::prepare_event_video(context, "事件", local("/media/videos/v.mp4"));
    EXPECT_EQ(video.error(), "事件编号无效");
    EXPECT_EQ(service().requests_to(kVideos).size(), 1u);
}

TEST(EventVideoWindow, BuildsOnceThenNavigatesTheSameWindow) {
    fw::AppContext ctx;
    ctx.windows = {fw::memory::hidden_window("main", "index.html")};
    ctx.permission_windows = {"main"};
    fw::memory::MemoryApp run{ctx};
    fw::App& app = *run.app;

    EXPECT_EQ(media::open_event_video_window(app, "media.example", "https://x.example/v").error(),
              "视频来源不受信任");
    EXPECT_EQ(media::open_event_video_window(app, "media.example", "http:").error(),
              "视频地址无效");

    ASSERT_TRUE(media::open_event_video_window(app, "media.example", "https://MEDIA.example/a"));
    const auto& config = run.world->windows["event-video"].config;
    EXPECT_EQ(config.url, "https://media.example/a");
    EXPECT_EQ(config.title, "Quillet · 事件视频");
    EXPECT_EQ(config.inner_size.width, 800);
    EXPECT_EQ(config.inner_size.height, 520);
    EXPECT_EQ(config.min_inner_size->width, 480);
    EXPECT_EQ(config.min_inner_size->height, 320);
    EXPECT_TRUE(config.center && config.resizable && config.visible);

    run.world->log.clear();
    ASSERT_TRUE(media::open_event_video_window(app, "media.example", "https://media.example/b"));
    EXPECT_EQ(run.world->log,
              (std::vector<std::string>{"event-video.navigate https://media.example/b",
                                        "event-video.show", "event-video.set_focus"}));

    // Its remote page gets no events and may call no command.
    ASSERT_TRUE(app.emit("pet-chat-refresh", nullptr));
    run.backend->pump();
    EXPECT_TRUE(fw::memory::events_received(*run.world, "event-video").empty());
    auto answer =
        fw::memory::call_from_page(app, *run.backend, "event-video", "current_desktop_user",
                                   ojson::object(), "https://media.example");
    EXPECT_FALSE(answer.ok);
}

}  // namespace
