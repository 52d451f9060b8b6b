// The resumable bundle download against the stand-in over loopback: resuming a cut-off body,
// the answers to a ranged request, stated sizes, and where the sign-in is sent.
#include "media/bundle_download.hpp"

#include <random>

#include "media/animation_fixture.hpp"
#include "net/service_origin.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::read_file;
using testing_support::TempDir;
namespace standin = quillet::standin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRoute(standin::kBundleRoute);

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

class BundleDownload : public AnimationTest {
  protected:
    void SetUp() override {
        AnimationTest::SetUp();
        bytes = random_bytes(300 * 1024);
        catalog->set_bundle("b.zip", bytes);
        partial = data.path() / "b.zip.part";
    }
    Result<media::BundleDownload> download(std::uint64_t size,
                                           std::optional<std::string> action = "idle",
                                           std::string url = "/api/pet-animations/bundles/b.zip") {
        net::HttpClient client(clients.animation_downloads);
        return download_bundle_to_file(action, app(), "pet-1", " " + token + " ", url, size,
                                       partial, client, clients.ai_base_url, install_limits);
    }
    void hold(std::size_t n) { std::ofstream(partial, std::ios::binary) << bytes.substr(0, n); }

    std::string bytes;
    fs::path partial;
};

TEST_F(BundleDownload, ACutOffBodyResumesFromThePartialFileWithTheRightDigest) {
    standin::Reply cut;
    cut.content_type = "application/zip";
    cut.body = bytes;
    cut.cut_after = bytes.size() / 2;
    service().script(kRoute, cut);

    auto first = download(bytes.size());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "读取 idle 动作失败");
    auto held = fs::file_size(partial);
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, bytes.size() / 2);
    progress();

    auto second = download(bytes.size());  // a new download, as after a restart
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->sha256, standin::sha256_hex(bytes));
    EXPECT_EQ(second->received_bytes, bytes.size());
    EXPECT_EQ(second->total_bytes, bytes.size());
    EXPECT_EQ(read_file(partial), bytes);
    auto requests = service().requests_to(kRoute);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(held) + "-");

    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().dump(),
              R"({"petIdentityId":"pet-1","stage":"downloading","percent":0,"receivedBytes":)" +
                  std::to_string(held) + R"(,"totalBytes":)" + std::to_string(bytes.size()) +
                  R"(,"message":"正在下载 idle 动作"})");
    EXPECT_EQ(events.back()["percent"], 100);
}

TEST_F(BundleDownload, AnswersToARangedRequest) {
    struct Case {
        const char* name;
        int status;
        std::string content_range;
        std::string body;
        std::optional<std::string> error;  // none: the file after is the bundle whole
        std::string file_after;
        std::size_t requests;  // a 416 may start once more from the first byte
        const char* coding = nullptr;
    };
    const std::string head = bytes.substr(0, 1000);
    const std::string range = "动作断点位置不匹配，请稍后重试";
    const Case cases[] = {
        {"206 at another offset", 206, "bytes 0-999/300000", bytes, range, head, 1},
        {"206 without Content-Range", 206, "", bytes.substr(1000), range, head, 1},
        {"200 starts over", 200, "", bytes, {}, bytes, 1},
        {"416 starts over", 416, "", "", {}, bytes, 2},
        {"416 naming another length starts over", 416, "bytes */500", "", {}, bytes, 2},
        // The held bytes are the service's whole file: the caller's digest decides.
        {"416 naming the bytes held", 416, "bytes */1000", "", {}, head, 1},
        // Its bytes are coded: the whole file is asked for once more.
        {"coded 206 starts over",
         206,
         "bytes 1000-299999/300000",
         bytes.substr(1000),
         {},
         bytes,
         2,
         "gzip"},
        {"coded 200 starts over", 200, "", bytes, {}, bytes, 2, "gzip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold(1000);
        standin::Reply reply;
        reply.status = c.status;
        reply.content_type = "application/zip";
        reply.body = c.body;
        if (!c.content_range.empty()) reply.headers = {{"Content-Range", c.content_range}};
        if (c.coding) reply.headers.emplace_back("Content-Encoding", c.coding);
        service().clear_requests();
        service().script(kRoute, reply);
        auto got = download(0);  // size not stated: the partial file is resumed
        ASSERT_EQ(bool(got), !c.error) << (got ? "" : got.error());
        if (got) {
            EXPECT_EQ(got->sha256, standin::sha256_hex(c.file_after));
            EXPECT_EQ(got->received_bytes, c.file_after.size());
        } else {
            EXPECT_EQ(got.error(), *c.error);
        }
        EXPECT_EQ(read_file(partial), c.file_after);
        auto requests = service().requests_to(kRoute);
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_FALSE(requests.back().header("Range") && c.requests == 2);
    }
}

TEST_F(BundleDownload, A416AgainAfterStartingOverFailsWithTheStatusAndHoldsNothing) {
    hold(1000);
    standin::Reply refused;
    refused.status = 416;
    service().script(kRoute, refused, 2);
    auto got = download(0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "下载 idle 动作失败：HTTP 416");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(service().requests_to(kRoute).size(), 2u);
}

TEST_F(BundleDownload, APartialFileLongerThanTheStatedSizeStartsOverAndOneOfItsSizeIsNotFetched) {
    hold(2000);
    auto over = download(1000, std::nullopt, "/api/pet-animations/bundles/b.zip");
    // The stand-in sends all 300 KiB: every byte is kept, the caller's digest check decides.
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->sha256, standin::sha256_hex(bytes));
    EXPECT_EQ(over->received_bytes, bytes.size());
    EXPECT_EQ(read_file(partial), bytes);
    ASSERT_EQ(service().requests_to(kRoute).size(), 1u);
    EXPECT_FALSE(service().requests_to(kRoute)[0].header("Range"));

    hold(1000);
    progress();
    auto complete = download(1000, std::nullopt);
    ASSERT_TRUE(complete) << complete.error();
    EXPECT_EQ(complete->sha256, standin::sha256_hex(bytes.substr(0, 1000)));
    EXPECT_EQ(service().requests_to(kRoute).size(), 1u);  // no new request
    auto events = progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["percent"], 100);  // whole set: the byte percent of what is held
    EXPECT_EQ(events[0]["receivedBytes"], 1000);
    EXPECT_EQ(events[0]["message"], "正在续传专属动作，当前继续使用Pombiloo猫");
}

TEST_F(BundleDownload, TheTotalComesFromTheStatedSizeOrTheAnswerWhicheverIsLarger) {
    // 500 bytes answered after 1000 held: a candidate of 1500, all of it kept.
    for (const auto& [size, total] :
         {std::pair<std::uint64_t, std::uint64_t>{2000, 2000}, {1200, 1500}, {0, 1500}}) {
        SCOPED_TRACE(size);
        hold(1000);
        standin::Reply reply;
        reply.status = 206;
        reply.body = bytes.substr(1000, 500);
        reply.headers = {{"Content-Range", "bytes 1000-1499/1500"}};
        service().script(kRoute, reply);
        auto got = download(size);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->sha256, standin::sha256_hex(bytes.substr(0, 1500)));
        auto events = progress();
        ASSERT_FALSE(events.empty());
        for (const auto& e : events) EXPECT_EQ(e["totalBytes"], total);
        EXPECT_EQ(fs::file_size(partial), 1500u);
    }
}

TEST_F(BundleDownload, ABodyPastTheStatedSizeIsKeptUnlessItIsEndless) {
    const std::uint64_t stated = bytes.size() - 300;
    standin::Reply chunked;
    chunked.chunks = {{0ms, bytes.substr(0, 100000)}, {0ms, bytes.substr(100000)}};
    const standin::Reply endless = testing_support::endless_reply("", 'z');
    // Twice the stated size and 16 MiB: the most an endless body may bring.
    const std::uint64_t bound = 2 * stated + 16 * 1024 * 1024;
    struct Case {
        const char* name;
        standin::Reply reply;
        bool ok;
    };
    // A stated length past the size is covered by the ranged answers above.
    for (const auto& c : {Case{"no length", chunked, true}, Case{"endless", endless, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(partial);
        service().script(kRoute, c.reply);
        auto got = download(stated);
        if (c.ok) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->sha256, standin::sha256_hex(bytes));
            EXPECT_EQ(got->received_bytes, bytes.size());
            EXPECT_EQ(read_file(partial), bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "读取 idle 动作失败");
            auto events = progress();
            ASSERT_FALSE(events.empty());
            EXPECT_GT(events.back()["receivedBytes"].get<std::uint64_t>(), bound - 64 * 1024);
            EXPECT_LE(events.back()["receivedBytes"].get<std::uint64_t>(), bound);
            // Cut at the bound, the body is gone: the next sync would resume from it.
            EXPECT_FALSE(fs::exists(partial));
        }
        progress();
    }
}

// Without a usable stated size (none, or one far past what a bundle may be) an endless body
// stops at the bundle's bound and 16 MiB, before the disk is full, and its bytes are removed.
TEST_F(BundleDownload, WithoutAUsableStatedSizeAnEndlessBodyStopsAtTheBundleBound) {
    install_limits.max_action_bytes = 1 << 20;
    install_limits.max_set_bytes = 2 << 20;
    const std::uint64_t room = 16 << 20;
    struct Case {
        const char* name;
        std::optional<std::string> action;
        std::uint64_t stated;
        std::uint64_t bound;
        std::string error;
    };
    const Case cases[] = {
        {"an action, no size", "idle", 0, (1 << 20) + room, "读取 idle 动作失败"},
        {"an action, 2^62 bytes", "idle", 1ull << 62, (1 << 20) + room, "读取 idle 动作失败"},
        {"a whole set, no size", std::nullopt, 0, (2 << 20) + room,
         "读取 PNG 帧压缩包失败，可稍后继续下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(partial);
        service().script(kRoute, testing_support::endless_reply("", 'z'));
        install_limits.disk_room = DiskRoom(64 << 20);
        auto got = download(c.stated, c.action);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        const std::uint64_t written = (64 << 20) - *install_limits.disk_room.left();
        EXPECT_GT(written, c.bound - 64 * 1024);
        EXPECT_LE(written, c.bound);
        EXPECT_FALSE(fs::exists(partial));
        progress();
    }
}

TEST_F(BundleDownload, WithoutAnySizeEveryEventHasTotalAndPercentZero) {
    standin::Reply chunked;
    chunked.chunks = {{0ms, bytes.substr(0, 100000)}, {0ms, bytes.substr(100000)}};
    service().script(kRoute, chunked);
    ASSERT_TRUE(download(0, std::nullopt));
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e["totalBytes"], 0);
        EXPECT_EQ(e["percent"], 0);
    }
    EXPECT_EQ(events.back()["receivedBytes"], bytes.size());
}

TEST_F(BundleDownload, TheSignInGoesOnlyToTheServiceOrigin) {
    standin::Standin other(standin::Standin::Options{});
    ASSERT_TRUE(other.start());
    auto other_catalog = standin::add_animation_routes(other);
    other_catalog->set_bundle("b.zip", bytes);

    ASSERT_TRUE(
        download(bytes.size(), {"idle"}, other.base_url() + "/api/pet-animations/bundles/b.zip"));
    ASSERT_EQ(other.requests_to(kRoute).size(), 1u);
    EXPECT_FALSE(other.requests_to(kRoute)[0].header("Authorization"));
    other.stop();

    fs::remove(partial);
    ASSERT_TRUE(download(bytes.size()));  // a path on the service's base address
    ASSERT_EQ(service().requests_to(kRoute).size(), 1u);
    EXPECT_EQ(service().requests_to(kRoute)[0].header("Authorization"), "Bearer " + token);
}

TEST(ServiceOrigin, MatchesTheBaseAddressOriginOnly) {
    const std::string base = "https://ai.example.net";
    struct Case {
        const char* url;
        bool sent;
    };
    const Case cases[] = {
        {"https://ai.example.net/bundles/a.zip", true},
        {"https://ai.example.net", true},
        {"https://ai.example.net?x=1", true},
        {"https://ai.example.net.evil.example/a.zip", false},
        {"https://ai.example.net:8443/a.zip", false},
        {"https://ai.example.net@evil.example/a.zip", false},
        {"http://ai.example.net/a.zip", false},
        {"https://cdn.example.net/a.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::on_service_origin(c.url, base), c.sent) << c.url;
    EXPECT_FALSE(
        net::on_service_origin("https://ai.example.net\\@x/a", "https://ai.example.net\\@x"));
    EXPECT_TRUE(net::on_service_origin("http://127.0.0.1:9/a", "http://127.0.0.1:9/api"));
}

TEST(BytePercent, IsCappedAndSaturates) {
    EXPECT_EQ(byte_percent(5, 0), 0);
    EXPECT_EQ(byte_percent(1, 3), 33);
    EXPECT_EQ(byte_percent(1500, 1200), 100);
    EXPECT_EQ(byte_percent(UINT64_MAX, UINT64_MAX), 1);  // the product saturates
}

TEST(AnimationBundleRecord, TakesOnlyTypedFields) {
    auto b = read_animation_bundle(ojson::parse(R"({"url":"u","sha256":"s","sizeBytes":12})"));
    EXPECT_EQ(b.url, "u");
    EXPECT_EQ(b.sha256, "s");
    EXPECT_EQ(b.size_bytes, 12u);
    for (const char* size : {"-1", "1.5", "\"12\"", "null", "18446744073709551616"}) {
        auto odd = read_animation_bundle(
            ojson::parse(std::string(R"({"url":1,"sizeBytes":)") + size + "}"));
        EXPECT_EQ(odd.size_bytes, 0u) << size;
        EXPECT_FALSE(odd.url);
    }
}

}  // namespace
}  // namespace quillet::media
