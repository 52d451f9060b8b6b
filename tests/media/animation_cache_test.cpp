// The read side of the animation cache: the newest cached version, the sync's fallback to it,
// and an action's frames as data URLs.
#include "media/animation_cache.hpp"

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "media/animation_download.hpp"
#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::fill_version;
using testing_support::png_frame;
using testing_support::png_header;
using namespace std::chrono_literals;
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
    EXPECT_EQ(testing_support::read_file(v / "frames" / "walk" / "0000.png"), "png");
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
        EXPECT_EQ(testing_support::read_file(v / "frames" / "idle" / "0000.png"), "staged");
        EXPECT_EQ(testing_support::read_file(v / ".bundle-sha256"), standin::sha256_hex(bytes));
        EXPECT_FALSE(fs::exists(staged));
    }

    // A staging folder whose swap never began (no records) is left alone; so is one staged
    // while the version folder is complete.
    fs::copy(v, staged, fs::copy_options::recursive);
    std::ofstream(staged / "frames" / "idle" / "0000.png") << "later";
    EXPECT_EQ(latest(), "3.2");
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(testing_support::read_file(v / "frames" / "idle" / "0000.png"), "staged");
    fs::remove_all(v);
    for (const auto& record : fs::directory_iterator(staged))
        if (record.is_regular_file()) fs::remove(record.path());
    EXPECT_EQ(latest(), "3.1");
    EXPECT_TRUE(fs::exists(staged));
}

// The data URL of png_frame(payload) is this prefix, then payload's base64 (the header is 33
// bytes, a whole number of base64 groups).
const std::string kFrameUrl = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAAAAAAAA";

TEST_F(AnimationCache, FramesAreDataUrlsInTheOrderOfTheirNames) {
    fs::path folder = pet_folder() / "v1" / "frames" / "idle";
    fs::create_directories(folder);
    for (auto [name, bytes] : {std::pair{"2.png", "two"}, {"10.png", "ten"}, {"1.png", "\xff\x01"}})
        std::ofstream(folder / name, std::ios::binary) << png_frame(bytes);
    std::ofstream(folder / "0.jpg") << "not a frame";
    auto frames = load_custom_pet_animation_frames(install_limits, handle(), "pet-1", "v1", "idle");
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames, (std::vector<std::string>{kFrameUrl + "/wE=", kFrameUrl + "dGVu",
                                                 kFrameUrl + "dHdv"}));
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
        auto got =
            load_custom_pet_animation_frames(install_limits, handle(), c.pet, c.version, c.action);
        ASSERT_FALSE(got) << c.action;
        EXPECT_EQ(got.error(), c.error);
    }
}

// Frames in the cache that a page must not be handed (left by an older install, or put
// there): refused before they are read whole, with the unreadable frame's text.
TEST_F(AnimationCache, FramesPastTheBoundsOrNoPngPicturesAreNeverHandedToAPage) {
    const fs::path folder = pet_folder() / "v1" / "frames" / "walk";
    struct Case {
        const char* name;
        std::function<void(const fs::path& frame, std::size_t i)> write;
        std::string error;
    };
    const std::uint64_t frame_bound = install_limits.max_frame_bytes;
    // Sparse files: their size is what the folder tells, and nothing is read to refuse them.
    auto sized = [](std::uint64_t size) {
        return [size](const fs::path& frame, std::size_t) {
            std::ofstream(frame, std::ios::binary) << png_header();
            fs::resize_file(frame, size);
        };
    };
    const Case cases[] = {
        // 243 KiB frames that would each decode to 244 MiB of pixels in the page.
        {"8000 x 8000 pictures",
         [](const fs::path& frame, std::size_t) {
             std::ofstream(frame, std::ios::binary)
                 << png_header(8000, 8000) << std::string(243 * 1024, '\0');
         },
         "a 8000 x 8000 picture exceeds 2048 x 2048 pixels"},
        {"one picture too wide",
         [](const fs::path& frame, std::size_t i) {
             std::ofstream(frame, std::ios::binary) << png_header(i == 60 ? 2049 : 512, 512);
         },
         "a 2049 x 512 picture exceeds 2048 x 2048 pixels"},
        {"a JPEG named png",
         [](const fs::path& frame, std::size_t i) {
             std::ofstream(frame, std::ios::binary)
                 << (i == 7 ? std::string("\xff\xd8\xff\xe0 JFIF") : png_frame("ok"));
         },
         "not a PNG picture"},
        {"zeros",
         [](const fs::path& frame, std::size_t) { std::ofstream(frame) << std::string(64, '\0'); },
         "not a PNG picture"},
        {"one frame past the frame bound",
         [&](const fs::path& frame, std::size_t i) {
             sized(i == 123 ? frame_bound + 1 : 100)(frame, i);
         },
         "file too large"},
        // 124 frames of 4 MiB: 496 MiB, and 661 MiB of data URLs, on the event loop.
        {"frames past the action's bound together", sized(frame_bound),
         "frames exceed 134217728 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (std::size_t i = 0; i < 124; ++i) c.write(folder / testing_support::frame_name(i), i);
        Result<std::vector<std::string>> got;
        const auto start = std::chrono::steady_clock::now();
        const auto rise = testing_support::peak_memory_rise([&] {
            got = load_custom_pet_animation_frames(install_limits, handle(), "pet-1", "v1", "walk");
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_LT(rise, 64u << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}

// A FIFO where the cache holds a file never holds its reader: the frame command fails with
// the frame's text, and a record reads as absent.
TEST_F(AnimationCache, AFifoInTheCacheIsRefusedAtOnce) {
    const fs::path v = pet_folder() / "v1";
    const fs::path folder = v / "frames" / "idle";
    fs::create_directories(folder);
    std::ofstream(folder / "0000.png", std::ios::binary) << png_frame("first");
    const fs::path fifo = folder / "0001.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto frames = testing_support::without_waiting_on({fifo}, [&] {
        return load_custom_pet_animation_frames(install_limits, handle(), "pet-1", "v1", "idle");
    });
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "not a regular file");

    // A staged whole set whose version record is a FIFO is not taken for a swap cut short.
    fs::remove_all(v);
    fill_version(v);
    const fs::path staged = pet_folder() / "v2.downloading";
    fill_version(staged);
    std::ofstream(staged / ".bundle-sha256") << "digest";
    const fs::path record = staged / ".animation-version";
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    EXPECT_EQ(testing_support::without_waiting_on({record}, [&] { return latest(); }), "v1");
    EXPECT_TRUE(fs::exists(staged));
}

}  // namespace
}  // namespace quillet::media
