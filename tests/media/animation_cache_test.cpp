// The read side of the animation cache: the newest cached version, the sync's fallback to it,
// and an action's frames as data URLs.
#include "media/animation_cache.hpp"

#include <functional>

#include "media/animation_download.hpp"
#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::fill_version;
namespace standin = quillet::standin;
namespace fs = std::filesystem;

class AnimationCache : public AnimationTest {
  protected:
    fw::AppHandle handle() { return rig->app; }
    std::optional<std::string> latest() {
        auto got = load_latest_cached_animation(app(), "pet-1");
        EXPECT_TRUE(got);
        if (!got || !*got) return std::nullopt;
        return (*got)->animation_version;
    }
};

TEST_F(AnimationCache, TheNewestVersionIsTheGreatestNameByBytesAndOnlyItIsRead) {
    EXPECT_EQ(latest(), std::nullopt);  // no pet folder
    fill_version(pet_folder() / "10");
    fill_version(pet_folder() / "9");
    EXPECT_EQ(latest(), "9");

    fill_version(pet_folder() / "ver4");
    fill_version(pet_folder() / "ver5.downloading");
    fs::create_directory_symlink(pet_folder() / "ver4", pet_folder() / "ver9");
    std::ofstream(pet_folder() / "ver8") << "a file";
    EXPECT_EQ(latest(), "ver4");

    fill_version(pet_folder() / "ver6", 123);  // the newest is incomplete: nothing
    EXPECT_EQ(latest(), std::nullopt);
}

TEST_F(AnimationCache, TheCachedCommandTrimsTheIdAndBlanksGiveNull) {
    fill_version(pet_folder() / "v1");
    auto got = load_cached_custom_pet_animations(handle(), " \tpet-1 ");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->job_id, "");
    rig->world->roaming.reset();  // blanks only: the folder is never looked up
    auto blank = load_cached_custom_pet_animations(handle(), "   ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_FALSE(load_cached_custom_pet_animations(handle(), "pet-1"));
}

TEST_F(AnimationCache, TheSyncFallsBackToTheCacheAndReportsFailureOnlyWithNothingCached) {
    auth->token().write([](std::optional<std::string>& t) { t.reset(); });
    auto failed = sync_custom_pet_animations(clients, install_limits, handle(), auth, "pet-1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "请先扫码登录");
    auto events = progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(),
              R"({"petIdentityId":"pet-1","stage":"failed","percent":0,"receivedBytes":0,)"
              R"("totalBytes":0,"message":"请先扫码登录"})");

    fill_version(pet_folder() / "v1");
    auto cached = sync_custom_pet_animations(clients, install_limits, handle(), auth, "pet-1");
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->animation_version, "v1");
    EXPECT_TRUE(progress().empty());

    auth->token().write([&](std::optional<std::string>& t) { t = token; });
    auto none = sync_custom_pet_animations(clients, install_limits, handle(), auth,
                                           "pet-2");  // 404: nothing, no event
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(progress().empty());
}

TEST_F(AnimationCache, AnActionSwapCutBetweenItsMovesIsPutBackAtTheNextLoad) {
    const fs::path v = pet_folder() / "v1";
    fill_version(v);
    // The program ended after the old frames of walk were set aside, before the staged ones
    // were moved in.
    fs::create_directories(v / "installing");
    fs::rename(v / "frames" / "walk", v / "installing" / "walk.old");
    fill_version(v / "installing" / "staged", 124, {"walk"});
    fs::rename(v / "installing" / "staged" / "frames" / "walk", v / "installing" / "walk");
    fs::remove_all(v / "installing" / "staged");

    EXPECT_EQ(latest(), "v1");
    EXPECT_EQ(testing_support::read_bytes(v / "frames" / "walk" / "0000.png"), "png");
    EXPECT_TRUE(fs::is_empty(v / "installing"));

    // Frames set aside that are not all there are not put back.
    fs::rename(v / "frames" / "eat", v / "installing" / "eat.old");
    fs::remove(v / "installing" / "eat.old" / "0000.png");
    EXPECT_EQ(latest(), std::nullopt);
    EXPECT_FALSE(fs::exists(v / "frames" / "eat"));
}

TEST_F(AnimationCache, AWholeSetSwapCutBetweenItsMovesIsPutBackAtTheNextLoad) {
    std::vector<testing_support::ZipEntry> entries;
    for (auto action : kCoreActions) {
        auto frames = testing_support::frame_entries(std::string(action));
        entries.insert(entries.end(), frames.begin(), frames.end());
    }
    const std::string bytes = testing_support::make_zip(entries);
    catalog->set_bundle("set.zip", bytes);
    catalog->set_manifest("pet-1", ojson{{"animationVersion", "3.2"},
                                         {"complete", true},
                                         {"frameBundle", catalog->bundle_entry("set.zip")}});
    ASSERT_TRUE(download_custom_animation(clients, install_limits, app(), *auth, "pet-1"));
    fill_version(pet_folder() / "3.1");  // an older version that shares the staging folder
    const fs::path v = pet_folder() / "3.2", staged = pet_folder() / "3.downloading";

    struct Case {
        const char* name;
        std::function<void()> cut;  // what the program left of the old version
    };
    const Case cases[] = {
        {"after the old version was removed", [&] { fs::remove_all(v); }},
        {"while the old version was being removed",
         [&] {
             for (auto action : {"idle", "walk", "petting"}) fs::remove_all(v / "frames" / action);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The staged set just before the swap: its records written, its bundle deleted.
        fs::copy(v, staged, fs::copy_options::recursive);
        std::ofstream(staged / "frames" / "idle" / "0000.png") << "staged";
        c.cut();
        EXPECT_EQ(latest(), "3.2");
        EXPECT_EQ(testing_support::read_bytes(v / "frames" / "idle" / "0000.png"), "staged");
        EXPECT_EQ(testing_support::read_bytes(v / ".bundle-sha256"), standin::sha256_hex(bytes));
        EXPECT_FALSE(fs::exists(staged));
    }

    // A staging folder whose swap never began (no records) is left alone; so is one staged
    // while the version folder is complete.
    fs::copy(v, staged, fs::copy_options::recursive);
    std::ofstream(staged / "frames" / "idle" / "0000.png") << "later";
    EXPECT_EQ(latest(), "3.2");
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(testing_support::read_bytes(v / "frames" / "idle" / "0000.png"), "staged");
    fs::remove_all(v);
    for (const auto& record : fs::directory_iterator(staged))
        if (record.is_regular_file()) fs::remove(record.path());
    EXPECT_EQ(latest(), "3.1");
    EXPECT_TRUE(fs::exists(staged));
}

TEST_F(AnimationCache, FramesAreDataUrlsInTheOrderOfTheirNames) {
    fs::path folder = pet_folder() / "v1" / "frames" / "idle";
    fs::create_directories(folder);
    for (auto [name, bytes] : {std::pair{"2.png", "two"}, {"10.png", "ten"}, {"1.png", "\xff\x01"}})
        std::ofstream(folder / name, std::ios::binary) << bytes;
    std::ofstream(folder / "0.jpg") << "not a frame";
    auto frames = load_custom_pet_animation_frames(handle(), "pet-1", "v1", "idle");
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames,
              (std::vector<std::string>{"data:image/png;base64,/wE=", "data:image/png;base64,dGVu",
                                        "data:image/png;base64,dHdv"}));
}

TEST_F(AnimationCache, FrameCommandFailures) {
    fs::path jpegs = pet_folder() / "v1" / "frames" / "eat";
    fs::create_directories(jpegs);
    std::ofstream(jpegs / "0000.jpg") << "jpeg";
    struct Case {
        const char* pet;
        const char* version;
        const char* action;
        std::string error;
    };
    const Case cases[] = {
        {"..", "v1", "idle", "专属动作标识无效"},
        {"pet-1", "", "idle", "专属动作标识无效"},
        {"pet-1", "v1", "a/b", "专属动作标识无效"},
        {"pet-1", "v1", "a\\b", "专属动作标识无效"},
        {"pet-1", "v1", "eat", "专属动作帧为空"},
        {"pet-1", "v1", "walk", "读取专属动作帧失败：No such file or directory"},
    };
    for (const auto& c : cases) {
        auto got = load_custom_pet_animation_frames(handle(), c.pet, c.version, c.action);
        ASSERT_FALSE(got) << c.action;
        EXPECT_EQ(got.error(), c.error);
    }
}

}  // namespace
}  // namespace quillet::media
