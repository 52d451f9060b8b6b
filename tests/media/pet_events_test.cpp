/*
 * Tests the simulated pet event JSON and the routine that shows the pet window and broadcasts that
 * event, using the in-memory framework backend. The first two tests check `simulated_pet_event`
 * directly: its fixed key order, the id format, and the message and confidence for each kind. The
 * fixture tests build a fresh in-memory app per scenario and inspect its shared world: window
 * state, the ordered call log, and the events each window received.
 */
#include "media/pet_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "framework/memory/memory_backend.hpp"

namespace quillet::media {
namespace {

using fw::memory::MemoryBackend;
using fw::memory::MemoryWorld;

// Wall-clock milliseconds since the epoch, in the same units as `occurredAt`, so readings taken
// before and after a call bracket the event's timestamp.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

TEST(SimulatedPetEvent, HasItsKeysInOrderAndTheConfidenceAsAFloat) {
    EXPECT_EQ(simulated_pet_event("eat", 1700000000123).dump(),
              R"({"id":"simulation-eat-1700000000123","relatedEventIds":[],"eventType":"eat",)"
              R"("petName":"团子","message":"团子刚刚去吃饭啦","occurredAt":1700000000123,)"
              R"("confidence":0.96,"source":"simulation","evidenceUrl":null,"evidence":[],)"
              R"("reviewStatus":"simulation"})");
}

// Kind matching is exact: "Eat", an unknown kind and the empty string all get the generic message
// and confidence 0.9, while `eventType` still echoes the given kind.
TEST(SimulatedPetEvent, TextAndConfidenceByKind) {
    struct Case {
        const char* kind;
        const char* message;
        const char* confidence;
    };
    const Case cases[] = {
        {"eat", "团子刚刚去吃饭啦", "0.96"},
        {"drink", "团子刚刚喝过水啦", "0.93"},
        {"litter", "团子刚刚进入了猫砂盆", "0.92"},
        {"sleep", "团子找了个舒服的地方睡觉了", "0.91"},
        {"move", "团子正在房间里活动", "0.88"},
        {"groom", "团子正在认真梳理毛发", "0.89"},
        {"play", "团子现在玩得很开心", "0.94"},
        {"alert", "团子可能需要你的关注", "0.87"},
        {"Eat", "团子有一条新动态", "0.9"},
        {"dance", "团子有一条新动态", "0.9"},
        {"", "团子有一条新动态", "0.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ojson event = simulated_pet_event(c.kind, 42);
        EXPECT_EQ(event["eventType"], c.kind);
        EXPECT_EQ(event["message"], c.message);
        // Comparing the dumped text pins the number's printed form, e.g. 0.9 rather than 0.90.
        EXPECT_EQ(event["confidence"].dump(), c.confidence);
        EXPECT_EQ(event["id"], std::string("simulation-") + c.kind + "-42");
    }
    // An empty kind leaves two adjacent dashes in the id.
    EXPECT_EQ(simulated_pet_event("", 7)["id"], "simulation--7");
}

class SimulatePetEventTest : public ::testing::Test {
  protected:
    // One hidden window per label. Because `ASSERT_EQ` in a void helper only returns from the
    // helper, a mismatch does not stop the calling test.
    void make_app(std::vector<std::string> labels) {
        fw::AppContext context;
        for (auto& label : labels)
            context.windows.push_back(fw::memory::hidden_window(label, "index.html"));
        rig_.emplace(std::move(context));
        world_ = rig_->world;
        app_ = rig_->app;
        ASSERT_EQ(app_->window_labels().size(), labels.size());
    }

    std::optional<fw::memory::MemoryApp> rig_;
    std::shared_ptr<MemoryWorld> world_;
    std::shared_ptr<fw::App> app_;
};

TEST_F(SimulatePetEventTest, ShowsThePetWindowWithoutFocusThenEmits) {
    make_app({"main", "pet-chat"});
    std::uint64_t before = now_ms();
    ASSERT_TRUE(simulate_pet_event(*app_, "sleep"));
    std::uint64_t after = now_ms();

    EXPECT_TRUE(world_->windows["main"].visible);
    EXPECT_FALSE(world_->windows["main"].focused);
    auto show = std::find(world_->log.begin(), world_->log.end(), "main.show");
    auto emit = std::find(world_->log.begin(), world_->log.end(), "emit pet-event -> main");
    ASSERT_NE(show, world_->log.end());
    // The show must be logged before the emit to `main`, so the window is visible when the event
    // arrives.
    EXPECT_LT(show, emit);

    for (const char* label : {"main", "pet-chat"}) {
        auto events = fw::memory::events_received(*world_, label);
        ASSERT_EQ(events.size(), 1u) << label;
        EXPECT_EQ(events[0].first, "pet-event");
        const ojson& event = events[0].second;
        auto at = event["occurredAt"].get<std::uint64_t>();
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
        // Rebuilding the event from the received timestamp checks that every other field matches.
        EXPECT_EQ(event, simulated_pet_event("sleep", at));
    }
}

TEST_F(SimulatePetEventTest, EmitsWithoutAPetWindowAndWhenShowFails) {
    make_app({"pet-chat"});
    ASSERT_TRUE(simulate_pet_event(*app_, "eat"));
    EXPECT_EQ(fw::memory::events_received(*world_, "pet-chat").size(), 1u);

    world_ = std::make_shared<MemoryWorld>();
    make_app({"main"});
    // Once `main.show` is set to fail, the call must still report success and deliver the event.
    world_->failures["main.show"] = "cannot show";
    ASSERT_TRUE(simulate_pet_event(*app_, "eat"));
    EXPECT_EQ(fw::memory::events_received(*world_, "main").size(), 1u);
}

}  // namespace
}  // namespace quillet::media
