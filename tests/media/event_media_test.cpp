// Evidence images and event videos: the trust table, cache names and event ids, and the two
// fetching commands against the stand-in over TLS (limits at the exact byte, media types, the
// read-through cache, the Authorization rule), and the event-video window.
#include "media/event_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "base/file_reader.hpp"
#include "framework/memory/memory_backend.hpp"
#include "media/event_video_window.hpp"
#include "support/standin_fixture.hpp"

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
    auto name = [](const char* address) { return media::event_image_cache_name(url(address)); };
    // The SHA-256 of the address as it is fetched, with the last segment's plain extension.
    EXPECT_EQ(name("https://h/x.png"),
              "86600ef96d4bd209ba2538c58a4bb2b616b09237020f0de48e5999b3a0460338.png");
    EXPECT_EQ(name("https://h/a/b/c/d.png?q=1#f"),
              "92c7eb3af558edd7d551d409c863a9a39b548af46fffc97fff498755f5ee3a3f.png");

    // Every part of the address but the fragment tells files apart; spellings that the parser
    // serialises alike share one.
    const std::pair<const char*, const char*> same[] = {
        {"https://h/a/b/c/d.png?q=1#f", "https://h/a/b/c/d.png?q=1#g"},
        {"https://h/x.png", "HTTPS://H/./x.png"},
        {"https://h:443/x.png", "https://h/x.png"},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(name(a), name(b)) << a << " " << b;
    const std::pair<const char*, const char*> different[] = {
        {"https://h/pets/A/images/avatar/current.png",
         "https://h/pets/B/images/avatar/current.png"},
        {"https://h/x.png", "https://h/x.png?v=2"},
        {"https://h/x.png?v=1", "https://h/x.png?v=2"},
        {"https://h/x.png", "https://g/x.png"},
        {"https://h/x.png", "https://h:8443/x.png"},
        {"https://h/b/c/d.png", "https://h/a/b/c/d.png"},
        {"https://h/x.png", "https://user@h/x.png"},
    };
    for (const auto& [a, b] : different) EXPECT_NE(name(a), name(b)) << a << " " << b;

    const std::pair<const char*, const char*> extensions[] = {
        {"https://h/", ""},
        {"https://h/a", ""},
        {"https://h/a.", ""},
        {"https://h/x.png/", ""},
        {"https://h/a.tar.gz", ".gz"},
        {"https://h/a.webp?x=y.png", ".webp"},
        {"https://h/a.JPG", ".JPG"},
        {"https://h/a.p%6Eg", ""},
        {"https://h/a.p_g", ""},
        {"https://h/a.abcdefgh", ".abcdefgh"},
        {"https://h/a.abcdefghi", ""},
        {"https://h/%E4%BD%A0.png", ".png"},
        {"https://h/../../etc/passwd", ""},
    };
    for (const auto& [address, extension] : extensions) {
        std::string got = name(address);
        ASSERT_GE(got.size(), 64u) << address;
        EXPECT_EQ(got.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos)
            << address << " " << got;
        EXPECT_EQ(got.substr(64), extension) << address;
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

TEST_F(EventMediaTest, EachAddressHasACacheFileOfItsOwnReadThrough) {
    static constexpr const char* kAvatars = "GET /pets/{pet}/images/avatar/current.png";
    service().add_route(kAvatars,
                        [](const standin::LoggedRequest& req, const standin::RouteMatch&) {
                            standin::Reply reply;
                            reply.content_type = "image/png";
                            reply.body = "picture of " + req.target;
                            return reply;
                        });
    auto picture = [](const std::string& target) {
        return "data:image/png;base64," + media::encode_base64("picture of " + target);
    };
    // Two pets' avatars of the same file name, and a new version of one.
    const std::string targets[] = {"/pets/A/images/avatar/current.png",
                                   "/pets/B/images/avatar/current.png",
                                   "/pets/A/images/avatar/current.png?v=2"};
    for (const auto& target : targets) EXPECT_EQ(image(local(target)), picture(target)) << target;
    EXPECT_EQ(service().requests_to(kAvatars).size(), 3u);
    // Asked again, each comes from its own file, typed by the name's extension.
    for (const auto& target : targets) {
        EXPECT_EQ(image(local(target) + "#frag"), picture(target)) << target;
        auto stored = quillet::base::read_file(
            dir.path() / "event-images" / media::event_image_cache_name(url(local(target))), 4096);
        EXPECT_EQ(stored.value_or(""), "picture of " + target);
    }
    EXPECT_EQ(service().requests_to(kAvatars).size(), 3u);
    // Another trusted host is another address.
    const std::string other = "https://127.0.0.1:" + std::to_string(service().port()) + targets[0];
    EXPECT_EQ(image(other), picture(targets[0]));
    EXPECT_EQ(service().requests_to(kAvatars).size(), 4u);

    // An empty cache file is downloaded again.
    std::ofstream(dir.path() / "event-images" /
                      media::event_image_cache_name(url(local("/media/images/x.png"))),
                  std::ios::trunc);
    service().script(kImages, bytes(3));
    EXPECT_EQ(image(local("/media/images/x.png")), "data:image/png;base64,cHBw");
    EXPECT_EQ(image_requests(), 1u);
    // A name without a plain extension answers a cache hit as a JPEG.
    service().script(kImages, bytes(3));
    EXPECT_EQ(image(local("/media/images/photo")), "data:image/png;base64,cHBw");
    EXPECT_EQ(image(local("/media/images/photo")), "data:image/jpeg;base64,cHBw");
    EXPECT_EQ(image_requests(), 2u);
}

TEST_F(EventMediaTest, WhatIsNotARegularFileAtACacheNameIsAMiss) {
    fs::path folder = dir.path() / "event-images";
    fs::create_directories(folder);
    auto cache_file = [&](const std::string& target) {
        return folder / media::event_image_cache_name(url(local(target)));
    };
    const std::string outside = (dir.path() / "outside.png").string();
    std::ofstream(outside) << "secret";
    fs::create_directory(cache_file("/media/images/folder.png"));
    ASSERT_EQ(::mkfifo(cache_file("/media/images/fifo.png").c_str(), 0600), 0);
    fs::create_symlink(outside, cache_file("/media/images/link.png"));
    for (const char* target :
         {"/media/images/folder.png", "/media/images/fifo.png", "/media/images/link.png"}) {
        SCOPED_TRACE(target);
        std::size_t before = image_requests();
        service().script(kImages, bytes(3));
        EXPECT_EQ(image(local(target)), "data:image/png;base64,cHBw");
        EXPECT_EQ(image_requests(), before + 1);
    }
    // A folder stays and is never a hit; the FIFO and the link are replaced by the picture.
    EXPECT_TRUE(fs::is_directory(cache_file("/media/images/folder.png")));
    for (const char* target : {"/media/images/fifo.png", "/media/images/link.png"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache_file(target)))) << target;
        EXPECT_EQ(quillet::base::read_file(cache_file(target), 4096).value_or(""), "ppp");
    }
    EXPECT_EQ(quillet::base::read_file(outside, 4096).value_or(""), "secret");
    std::size_t before = image_requests();
    service().script(kImages, bytes(4));
    EXPECT_EQ(image(local("/media/images/folder.png")), "data:image/png;base64,cHBwcA==");
    EXPECT_EQ(image(local("/media/images/fifo.png")), "data:image/png;base64,cHBw");
    EXPECT_EQ(image_requests(), before + 1);
}

TEST_F(EventMediaTest, ConcurrentCallsForOneAddressLeaveOneWholeFile) {
    constexpr int kCalls = 8;
    auto together = [&](auto call) {
        std::vector<quillet::Result<std::string>> results(kCalls);
        std::vector<std::thread> threads;
        std::latch start(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = call();
            });
        }
        for (auto& thread : threads) thread.join();
        return results;
    };
    auto entries = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    };

    // The calls share one download, and all answer the whole picture.
    const std::string picture(1 << 20, 'p');
    standin::Reply slow = bytes(picture.size());
    slow.head_delay = 300ms;
    service().script(kImages, slow, kCalls);
    const std::string address = local("/media/images/shared.png");
    const std::string expected = "data:image/png;base64," + media::encode_base64(picture);
    for (const auto& result :
         together([&] { return media::prepare_event_image(context, address); })) {
        EXPECT_TRUE(result && *result == expected) << (result ? "another answer" : result.error());
    }
    EXPECT_EQ(image_requests(), 1u);
    const std::string name = media::event_image_cache_name(url(address));
    EXPECT_EQ(entries(dir.path() / "event-images"), std::vector<std::string>{name});
    EXPECT_TRUE(quillet::base::read_file(dir.path() / "event-images" / name, picture.size()) ==
                picture);

    // A slow picture holds no call for another address.
    standin::Reply slower = bytes(3);
    slower.head_delay = 1500ms;
    service().script(kImages, slower);
    std::thread slow_call(
        [&] { EXPECT_TRUE(image(local("/media/images/slow.png")).starts_with("data:")); });
    ASSERT_TRUE(service().wait_for_requests(kImages, 2));
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(image(local("/media/images/other.png")).starts_with("data:image/png"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    slow_call.join();

    // Videos are each downloaded; every write is whole, and no temporary is left.
    constexpr std::size_t kVideo = 4 << 20;
    for (const auto& result : together([&] {
             return media::prepare_event_video(context, "evt-1",
                                               local("/media/videos/v.mp4?bytes=4194304"));
         })) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->size(), 4 * ((kVideo + 2) / 3));
    }
    EXPECT_EQ(entries(dir.path() / "event-videos"), std::vector<std::string>{"evt-1.mp4"});
    EXPECT_EQ(fs::file_size(dir.path() / "event-videos" / "evt-1.mp4"), kVideo);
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
            EXPECT_FALSE(fs::exists(dir.path() / "event-images" /
                                    media::event_image_cache_name(url(local(name)))));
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
    EXPECT_FALSE(fs::exists(dir.path() / "event-images" /
                            media::event_image_cache_name(url(local("/media/images/t.png")))));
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
