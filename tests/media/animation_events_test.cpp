// The animation-ready stream: how a line is read, and the connection's life against the
// stand-in (announcements, refused connections, reconnects, bounded lines, a byte-order mark).
#include "media/animation_events.hpp"

#include <atomic>
#include <thread>

#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
namespace standin = quillet::standin;
using namespace std::chrono_literals;

const std::string kRoute(standin::kAnimationEventsRoute);

// Returns the parsed event's dump, or "unreadable" when parse_animation_ready_event gives no
// event, so each check compares a single string.
std::string read(std::string_view line) {
    auto event = parse_animation_ready_event(line);
    return event ? event->dump() : "unreadable";
}

TEST(AnimationReadyLine, ObjectsAndArraysWithTypedKeys) {
    // The dump always holds all six keys in this order; keys the line lacks are filled with an
    // empty string, or false for complete.
    const std::string only_pet =
        R"({"type":"","petIdentityId":"p1","animationVersion":"","jobId":"","action":"",)"
        R"("complete":false})";
    EXPECT_EQ(read(R"({"petIdentityId":"p1"})"), only_pet);
    // Blanks around the object and keys the event does not use, nested values included, leave the
    // result unchanged.
    EXPECT_EQ(read(R"(  {"petIdentityId":"p1","extra":{"a":[1]}} )"), only_pet);
    // Ignored keys are skipped unread, with whatever repeats inside them.
    EXPECT_EQ(read(R"({"petIdentityId":"p1","extra":{"a":1,"a":2}})"), only_pet);
    EXPECT_EQ(read(R"({"extra":[{"jobId":1,"jobId":2}],"petIdentityId":"p1"})"), only_pet);
    // An array fills type, petIdentityId, animationVersion, jobId, action and complete by
    // position.
    EXPECT_EQ(read(R"(["ready","p1","v2","j","idle",true])"),
              R"({"type":"ready","petIdentityId":"p1","animationVersion":"v2","jobId":"j",)"
              R"("action":"idle","complete":true})");
    // A shorter array fills only its leading positions; the rest keep their defaults.
    EXPECT_EQ(read(R"(["connected"])"),
              R"({"type":"connected","petIdentityId":"","animationVersion":"","jobId":"",)"
              R"("action":"","complete":false})");
    // All are refused: a typed key with the wrong JSON type, a typed key given twice, text after
    // the value, two byte-order marks, a seventh array element, a non-string in the first
    // position, a bare string, an empty line and an unclosed object.
    for (const char* bad :
         {R"({"complete":"true"})", R"({"jobId":null})", R"({"type":1})",
          R"({"type":"a","type":"b"})", R"({"type":"a"} x)", "\xEF\xBB\xBF\xEF\xBB\xBF{}",
          R"(["a","b","c","d","e",true,1])", R"([1])", R"("text")", "", "{"})
        EXPECT_EQ(read(bad), "unreadable") << bad;
    // The nesting bound lies between these two: 128 arrays inside the object are refused, 127
    // still parse.
    std::string deep = R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_EQ(read(deep), "unreadable");
    std::string fits = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_NE(read(fits), "unreadable");
}

class AnimationEvents : public AnimationTest {
  protected:
    void TearDown() override {
        stop();
        AnimationTest::TearDown();
    }
    // max_line caps the bytes of one stream line, 1 MiB by default; the short waits keep the retry
    // tests quick.
    void start(std::size_t max_line = 1024 * 1024) {
        AnimationEventsOptions options;
        options.signed_out_wait = 60ms;
        options.failed_wait = 150ms;
        options.max_line_bytes = max_line;
        // The watcher asks this before each try, so the flag set by stop() ends its loop.
        options.keep_going = [this] { return !stopping; };
        options.ai_base_url = clients.ai_base_url;
        // options is a local, so the thread captures it, the app handle and a copy of the auth
        // state by value rather than by reference.
        watcher = std::thread([this, options, handle = rig->app, copy = *auth] {
            watch_animation_events(handle, copy, options);
        });
    }
    // The flag is set before the streams close, so a watcher whose stream ends finds keep_going
    // false instead of reconnecting, and the join can return.
    void stop() {
        stopping = true;
        catalog->close_streams();
        if (watcher.joinable()) watcher.join();
    }
    // The "custom-animation-ready" payloads received so far.
    std::vector<ojson> ready() {
        // Pumping first delivers queued events to the window before they are read.
        rig->backend->pump();
        std::vector<ojson> out;
        for (auto& [name, payload] : fw::memory::events_received(*rig->world, "main"))
            if (name == kAnimationReadyEvent) out.push_back(payload);
        return out;
    }
    bool wait_for_ready(std::size_t n) {
        // True once at least n ready payloads have arrived, false if 5 s pass first.
        return rig->backend->pump_until([&] { return ready().size() >= n; }, 5s);
    }

    std::atomic<bool> stopping{false};
    std::thread watcher;
};

TEST_F(AnimationEvents, ForwardsEveryReadableDataLineOfTheOpenStream) {
    start();
    ASSERT_TRUE(wait_for_ready(1));
    EXPECT_EQ(ready()[0]["type"], "connected");
    auto sent = service().requests_to(kRoute);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);  // trimmed

    // Only the p1 and p2 lines are forwarded: "data:" without a space is not taken, the quoted
    // "true" is unreadable, and blank, comment, event and id lines are skipped, so three events in
    // all.
    for (const char* line :
         {R"(data: {"type":"ready","petIdentityId":"p1","complete":true})", "", ": a comment",
          "event: ready", R"(data:{"petIdentityId":"no-space"})", R"(data: {"complete":"true"})",
          "id: 7", R"(data: {"petIdentityId":"p2"})"})
        catalog->announce(line);
    ASSERT_TRUE(wait_for_ready(3));
    auto events = ready();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["petIdentityId"], "p1");
    EXPECT_EQ(events[1]["complete"], true);
    EXPECT_EQ(events[2]["petIdentityId"], "p2");

    // A sign-out does not close the open stream.
    auth->token().write([](std::optional<std::string>& t) { t.reset(); });
    // Still forwarded on the first connection; the request count stays one.
    catalog->announce(R"(data: {"petIdentityId":"p3"})");
    ASSERT_TRUE(wait_for_ready(4));
    EXPECT_EQ(service().requests_to(kRoute).size(), 1u);
}

// With 60 ms waits, 200 ms signed out would allow several tries, yet no request may be sent.
TEST_F(AnimationEvents, WaitsForASignInAndRetriesARefusedStreamAfterItsPause) {
    auth->token().write([](std::optional<std::string>& t) { t.reset(); });
    service().script(kRoute, standin::envelope_reply(401, "unauthorized", nullptr, 401), 3);
    start();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(service().requests_to(kRoute).empty());

    auto signed_in = std::chrono::steady_clock::now();
    auth->token().write([&](std::optional<std::string>& t) { t = token; });
    ASSERT_TRUE(wait_for_ready(1));  // three refusals, then the stream
    // Each of the three 401 replies is followed by failed_wait: 3 × 150 ms = 450 ms at least
    // before the fourth request succeeds.
    EXPECT_GE(std::chrono::steady_clock::now() - signed_in, 3 * 150ms);
    EXPECT_EQ(service().requests_to(kRoute).size(), 4u);
}

// The first stream delivers "first" and ends. The second's 5000-byte line exceeds the 4096 bound,
// and the third holds a 0xFF byte, which is not UTF-8. Each drops its connection before "never",
// so the fourth request reaches the live stream.
TEST_F(AnimationEvents, ReconnectsAfterTheStreamEndsOrALineIsTooLongOrNotText) {
    service().script(kRoute, standin::stream_reply({R"(data: {"petIdentityId":"first"})"}));
    standin::Reply too_long = standin::stream_reply(
        {"data: " + std::string(5000, 'x'), R"(data: {"petIdentityId":"never"})"});
    service().script(kRoute, too_long);
    service().script(kRoute, standin::stream_reply({"data: {\"petIdentityId\":\"\xff\"}",
                                                    R"(data: {"petIdentityId":"never"})"}));
    start(4096);
    ASSERT_TRUE(wait_for_ready(2));  // "first", then the live stream's "connected"
    auto events = ready();
    EXPECT_EQ(events[0]["petIdentityId"], "first");
    EXPECT_EQ(events[1]["type"], "connected");
    EXPECT_EQ(service().requests_to(kRoute).size(), 4u);
}

TEST_F(AnimationEvents, SkipsOneByteOrderMarkAtTheStartOfEachStream) {
    const std::string bom = "\xEF\xBB\xBF";
    auto data = [](const std::string& pet) {
        return R"(data: {"petIdentityId":")" + pet + R"("})";
    };
    // The body in these pieces, each sent apart from the one before.
    auto pieces = [](std::vector<std::string> parts) {
        return standin::stream_pieces_reply(std::move(parts), 20ms);
    };
    struct Case {
        standin::Reply reply;
        std::vector<std::string> pets;  // the announcements forwarded
    };
    // Each case is one scripted stream, and the watcher reconnects after each one. The second
    // splits the mark across pieces sent 20 ms apart; the third sends it apart from the data. The
    // last two show that a later mark, or a second one, leaves the line unreadable.
    const std::vector<Case> cases = {
        {standin::stream_reply({bom + data("p1")}), {"p1"}},
        {pieces({"\xEF\xBB", "\xBF" + data("p2") + "\n"}), {"p2"}},
        {standin::stream_reply({bom, data("p3")}), {"p3"}},
        // Only at the very start, and only one.
        {standin::stream_reply({data("p4"), bom + data("never")}), {"p4"}},
        {standin::stream_reply({bom + bom + data("never")}), {}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        service().script(kRoute, c.reply);
        expected.insert(expected.end(), c.pets.begin(), c.pets.end());
    }
    // The connected payload's petIdentityId defaults to an empty string.
    expected.push_back("");  // the live stream's "connected"
    start();
    EXPECT_TRUE(wait_for_ready(expected.size()));
    auto events = ready();
    std::vector<std::string> pets;
    for (const auto& event : events) pets.push_back(event["petIdentityId"].get<std::string>());
    EXPECT_EQ(pets, expected);
    // wait_for_ready is checked with EXPECT, so the list may be empty; back() is read only when it
    // is not.
    EXPECT_EQ(events.empty() ? "" : events.back()["type"], "connected");
}

}  // namespace
}  // namespace quillet::media
