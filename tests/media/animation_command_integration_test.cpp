// The custom-animation commands through the program's command bridge, as the pet window calls
// them: sync a pet (progress events on the way), then load the cached animation and its frames.
#include <gtest/gtest.h>

#include "media/animation_fixture.hpp"
#include "shell/command_bridge.hpp"
#include "shell/command_table.hpp"
#include "shell/managed_values.hpp"

namespace quillet::media {
namespace {

using testing_support::action_zip;
using testing_support::AnimationTest;

// Fixture that registers the fixture's clients, install limits and auth as program values, then
// routes every invocation a page makes through the bridge's command table, so each call below
// reaches the commands the way the pet window does.
class AnimationCommands : public AnimationTest {
  protected:
    void SetUp() override {
        AnimationTest::SetUp();
        SetupOptions setup;
        setup.clients = clients;
        setup.install_limits = install_limits;
        manage_program_values(*rig->app, *auth, setup);
        rig->app->set_command_handler([](fw::App& a, fw::Invoke& i) {
            return bridge::dispatch(bridge::command_table(), a, i);
        });
    }
    // Sends one named command with its arguments from the page labelled "main" and returns the
    // answer that page would receive.
    fw::memory::PageAnswer call(const std::string& name, const ojson& args) {
        return fw::memory::call_from_page(*rig->app, *rig->backend, "main", name, args);
    }
};

TEST_F(AnimationCommands, SyncThenLoadTheCachedAnimationAndItsFrames) {
    // The bundles as the art tool leaves them for the stand-in program.
    testing_support::TempDir drawn;
    for (auto action : kCoreActions)
        std::ofstream(drawn.path() / (std::string(action) + ".zip"), std::ios::binary)
            << action_zip(std::string(action));
    std::ofstream(drawn.path() / "version") << "2024-06-02\n";
    // The version file's text, without its trailing newline, becomes the animation version that
    // the sync answer reports below.
    ASSERT_TRUE(catalog->load_action_bundles("pet-1", drawn.path()));

    auto synced = call("sync_custom_pet_animations", {{"petIdentityId", "pet-1"}});
    ASSERT_TRUE(synced.ok) << synced.value;
    EXPECT_EQ(synced.value["animationVersion"], "2024-06-02");
    EXPECT_EQ(synced.value["jobId"], "standin-job-2024-06-02");
    std::vector<std::string> keys;
    // Collects the answer's keys in iteration order, so the check below covers both the field set
    // and the order the page receives them in.
    for (auto& [key, value] : synced.value.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"animationVersion", "jobId", "actions", "frameActions"}));
    std::string idle = synced.value["frameActions"]["idle"];
    // Each frame action is the local frames folder followed by a fragment giving the frame count
    // and rate.
    EXPECT_TRUE(idle.ends_with("/2024-06-02/frames/idle#frames=124&fps=24")) << idle;

    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["stage"], "downloading");
    EXPECT_EQ(events.front()["message"], "正在下载 idle 动作");
    EXPECT_EQ(events.back()["stage"], "ready");

    // The cache keeps no job id, so the cached answer has an empty one while its frame actions
    // match the sync's.
    auto cached = call("load_cached_custom_pet_animations", {{"petIdentityId", "pet-1"}});
    ASSERT_TRUE(cached.ok) << cached.value;
    EXPECT_EQ(cached.value["jobId"], "");
    EXPECT_EQ(cached.value["frameActions"], synced.value["frameActions"]);

    auto frames =
        call("load_custom_pet_animation_frames",
             {{"petIdentityId", "pet-1"}, {"animationVersion", "2024-06-02"}, {"action", "walk"}});
    ASSERT_TRUE(frames.ok) << frames.value;
    // All 124 walk frames come back as data URLs, in frame-name order.
    ASSERT_EQ(frames.value.size(), 124u);
    // png_frame("walk-frame-0") and png_frame("walk-frame-123"): a 33-byte header, then those.
    const std::string header = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAAAAAAAA";
    EXPECT_EQ(frames.value[0], header + "d2Fsay1mcmFtZS0w");
    EXPECT_EQ(frames.value[123], header + "d2Fsay1mcmFtZS0xMjM=");

    // A pet with nothing cached answers ok with null rather than failing; the frame command
    // without version and action fails.
    auto unknown = call("load_cached_custom_pet_animations", {{"petIdentityId", "pet-2"}});
    ASSERT_TRUE(unknown.ok);
    EXPECT_TRUE(unknown.value.is_null());
    EXPECT_FALSE(call("load_custom_pet_animation_frames", {{"petIdentityId", "pet-1"}}).ok);
}

}  // namespace
}  // namespace quillet::media
