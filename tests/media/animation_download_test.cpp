// A pet's animation downloaded and installed from its manifest: the manifest's answers, the
// per-action path with its progress, and the whole-set path with its staging folder.
#include "media/animation_download.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::action_zip;
using testing_support::AnimationTest;
using testing_support::files_below;
using testing_support::frame_entries;
using testing_support::make_zip;
using testing_support::ZipEntry;
namespace standin = quillet::standin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManifest(standin::kManifestRoute);
const std::string kBundle(standin::kBundleRoute);

// A reply carrying only the given body, for answers that are not JSON.
standin::Reply text_reply(std::string body) {
    standin::Reply reply;
    reply.body = std::move(body);
    return reply;
}

// Zip entries for every core action's frames, 124 each; a smaller eat count makes a set that fails
// the frame-count check.
std::vector<ZipEntry> whole_set_entries(std::size_t eat_frames = 124) {
    std::vector<ZipEntry> entries;
    for (auto action : kCoreActions) {
        auto frames = frame_entries(std::string(action), action == "eat" ? eat_frames : 124);
        entries.insert(entries.end(), frames.begin(), frames.end());
    }
    return entries;
}

class AnimationDownload : public AnimationTest {
  protected:
    // Runs one download with the fixture's clients, limits and auth; a success holding nullopt
    // means there was nothing to install.
    Result<std::optional<InstalledAnimation>> sync(const std::string& pet = "pet-1") {
        return download_custom_animation(clients, install_limits, app(), *auth, pet);
    }
    // A manifest offering one bundle per listed action (each made fresh).
    ojson per_action(const std::vector<std::string>& actions) {
        ojson bundles = ojson::object();
        for (const auto& a : actions) {
            catalog->set_bundle(a + ".zip", action_zip(a));
            bundles[a] = catalog->bundle_entry(a + ".zip");
        }
        // The per-action manifest names version v1 and job job-7 and lists each bundle under its
        // action name.
        return ojson{{"animationVersion", "v1"}, {"jobId", "job-7"}, {"actionBundles", bundles}};
    }
    // Registers the bytes as the one bundle and returns a manifest marked complete that points at
    // it, version v2 unless given.
    ojson whole_set(const std::string& bytes, const std::string& version = "v2") {
        catalog->set_bundle("set.zip", bytes);
        return ojson{{"animationVersion", version},
                     {"jobId", "job-9"},
                     {"complete", true},
                     {"frameBundle", catalog->bundle_entry("set.zip")}};
    }
    // Filters the events progress() returns; calling progress() alone, as the bomb and FIFO tests
    // do, clears earlier events before the next sync.
    std::vector<ojson> progress_of(std::string_view stage) {
        std::vector<ojson> out;
        for (auto& e : progress())
            if (e["stage"] == stage) out.push_back(e);
        return out;
    }
    // Keeps one event per installed action on the per-action path: downloading stage, zero byte
    // counts, and the message ending in the text that path adds after each action.
    std::vector<ojson> per_action_events() {
        std::vector<ojson> out;
        for (auto& e : progress())
            if (e["stage"] == "downloading" && e["totalBytes"] == 0 && e["receivedBytes"] == 0 &&
                e["message"].get<std::string>().ends_with("等待整套动作完成"))
                out.push_back(e);
        return out;
    }
};

// Empty, "..", slash and space ids give an empty success with no manifest request; the token is
// cleared only afterwards, so the signed-out failure is also checked to send nothing.
TEST_F(AnimationDownload, UnusableIdsGiveNothingWithoutARequestAndSignedOutFails) {
    for (const char* pet : {"", "..", "a/b", "a b"}) {
        auto got = sync(pet);
        ASSERT_TRUE(got) << pet;
        EXPECT_FALSE(*got);
    }
    EXPECT_TRUE(service().requests_to(kManifest).empty());
    auth->token().write([](std::optional<std::string>& t) { t.reset(); });
    EXPECT_EQ(sync().error(), "请先扫码登录");
    EXPECT_TRUE(service().requests_to(kManifest).empty());
}

TEST_F(AnimationDownload, ManifestAnswers) {
    struct Case {
        const char* name;
        standin::Reply reply;
        std::optional<std::string> error;  // none: nothing to install
    };
    auto data = [](ojson d) { return standin::json_reply(ojson{{"data", d}}); };
    // 404 means nothing to install; 500 surfaces the HTTP client's error with the URL; a null data
    // object is not replaced by top-level fields; a version that is not a string, holds a slash,
    // or has the staging suffix is refused; a valid version with no bundles and not complete gives
    // nothing.
    const Case cases[] = {
        {"404", standin::envelope_reply(404, "none", nullptr, 404), std::nullopt},
        {"500", standin::envelope_reply(500, "down", nullptr, 500),
         "HTTP status server error (500 Internal Server Error) for url (" + base() +
             "/api/pet-animations/pet-1/manifest)"},
        {"not JSON", text_reply("{nope"), "专属动画清单格式错误"},
        {"data null beside every field",
         standin::json_reply(ojson{{"data", nullptr}, {"animationVersion", "v1"}}),
         "专属动画版本缺失"},
        {"version a number", data({{"animationVersion", 3}}), "专属动画版本缺失"},
        {"version with a slash", data({{"animationVersion", "a/b"}}), "专属动画版本缺失"},
        {"version named like its staging folder", data({{"animationVersion", "v.downloading"}}),
         "专属动画版本缺失"},
        {"no bundles, not complete", data({{"animationVersion", "v1"}}), std::nullopt},
    };
    // Each case scripts the manifest reply before its sync; success must coincide with having no
    // expected error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().script(kManifest, c.reply);
        auto got = sync();
        ASSERT_EQ(bool(got), !c.error) << (got ? "" : got.error());
        if (c.error) {
            EXPECT_EQ(got.error(), *c.error);
        } else {
            EXPECT_FALSE(*got);
        }
    }
    // The last manifest request must carry the fixture's token as a Bearer header.
    auto sent = service().requests_to(kManifest).back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
}

// Each installed action reports installed over listed as a percent: 1 of 2 gives 50, 2 of 2 gives
// 100; the version stays incomplete, so the sync returns nothing.
TEST_F(AnimationDownload, TwoActionsInstallButLeaveTheVersionIncomplete) {
    catalog->set_manifest("pet-1", per_action({"idle", "walk"}));
    auto got = sync();
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got);
    auto events = per_action_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["percent"], 50);
    EXPECT_EQ(events[0]["message"], "idle 动作已下载，等待整套动作完成");
    EXPECT_EQ(events[1]["percent"], 100);
}

TEST_F(AnimationDownload, AllNineActionsGiveTheAnimationWithTheManifestJob) {
    std::vector<std::string> nine(kAllActions.begin(), kAllActions.end());
    catalog->set_manifest("pet-1", per_action(nine));
    auto got = sync();
    ASSERT_TRUE(got && *got) << (got ? "nothing" : got.error());
    EXPECT_EQ((*got)->job_id, "job-7");
    EXPECT_TRUE((*got)->actions.contains("typing"));
    auto events = progress();
    std::vector<int> percents;
    for (auto& e : events)
        if (e["message"].get<std::string>().ends_with("等待整套动作完成"))
            percents.push_back(e["percent"]);
    // Percents use whole-number division: 1 × 100 / 9 = 11, 5 × 100 / 9 = 55, 8 × 100 / 9 = 88,
    // and 9 of 9 gives 100.
    EXPECT_EQ(percents, (std::vector<int>{11, 22, 33, 44, 55, 66, 77, 88, 100}));
    EXPECT_EQ(events.back()["stage"], "ready");
    EXPECT_EQ(events.back()["message"], "全部动作已校验完成，正在整体应用");

    // A second sync: every action is skipped, one download client, no bundle request.
    auto before = service().requests_to(kBundle).size();
    // Every action already installed, so the second sync sends no bundle request.
    ASSERT_TRUE(sync());
    EXPECT_EQ(service().requests_to(kBundle).size(), before);
}

// The null idle bundle installs nothing but counts in the total, so walk's one event shows 50
// rather than 100.
TEST_F(AnimationDownload, ANullBundleIsSkippedButCountedAndAFailureStopsTheLaterActions) {
    auto manifest = per_action({"walk"});
    manifest["actionBundles"]["idle"] = nullptr;
    catalog->set_manifest("pet-1", manifest);
    ASSERT_TRUE(sync());
    auto events = per_action_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["percent"], 50);

    // A wrong petting digest fails the sync at petting; walk, installed earlier, stays, and sleep,
    // listed after it, is never installed.
    manifest = per_action({"idle", "walk", "petting", "sleep"});
    manifest["actionBundles"]["petting"]["sha256"] = "0000";
    catalog->set_manifest("pet-1", manifest);
    EXPECT_EQ(sync().error(), "petting 动作包校验失败");
    fs::path v = pet_folder() / "v1";
    EXPECT_TRUE(fs::exists(v / "frames" / "walk" / "0000.png"));
    EXPECT_FALSE(fs::exists(v / "frames" / "sleep"));
}

// The extras (a readme, typing frames, a deeper path, a frame outside frames/ and a frames/ folder
// entry) are all left out; only the core actions' frames are kept.
TEST_F(AnimationDownload, AWholeSetIsStagedAndSwappedInThenFoundCurrent) {
    auto entries = whole_set_entries();
    entries.push_back({"readme.txt", "hello"});
    entries.push_back({"frames/typing/0000.png", "typing is never taken from a whole set"});
    entries.push_back({"thumbnails/small/idle/0000.png", "deep"});
    entries.push_back({"previews/idle/0000.png", testing_support::png_frame("outside frames/")});
    entries.push_back({"frames/", "", false, true});
    const std::string bytes = make_zip(entries);
    // Leftovers of the per-action path are discarded by the swap.
    testing_support::fill_version(pet_folder() / "v2", 3, {"typing"});
    catalog->set_manifest("pet-1", whole_set(bytes));

    auto got = sync();
    ASSERT_TRUE(got && *got) << (got ? "nothing" : got.error());
    fs::path v = pet_folder() / "v2";
    const auto& animation = **got;
    EXPECT_EQ(animation.job_id, "job-9");
    // Only the eight core actions get frame actions, each the installed folder plus count 124 and
    // rate 24.
    EXPECT_EQ(animation.frame_actions.size(), 8u);
    EXPECT_EQ(animation.frame_actions.at("idle"),
              (v / "frames" / "idle").string() + "#frames=124&fps=24");
    // After the swap no staging folder, downloaded zip, typing leftovers or extras remain, and
    // .bundle-sha256 holds the bundle's digest.
    EXPECT_FALSE(fs::exists(pet_folder() / "v2.downloading"));
    EXPECT_FALSE(fs::exists(v / "frames.zip"));
    EXPECT_FALSE(fs::exists(v / "frames" / "typing"));
    EXPECT_FALSE(fs::exists(v / "readme.txt"));
    EXPECT_FALSE(fs::exists(v / "previews"));
    EXPECT_EQ(testing_support::read_file(v / ".bundle-sha256"), standin::sha256_hex(bytes));

    auto events = progress();
    std::vector<ojson> extracting;
    for (auto& e : events)
        if (e["stage"] == "extracting") extracting.push_back(e);
    // One extracting event before unpacking plus one per frame: 1 + 8 × 124 = 993, the last below
    // 100 because entries follow the last frame.
    ASSERT_EQ(extracting.size(), 1u + 8 * 124);
    EXPECT_EQ(extracting[0]["percent"], 0);
    EXPECT_EQ(extracting[0]["message"], "下载完成，正在校验并解压动作");
    EXPECT_EQ(extracting[0]["receivedBytes"], bytes.size());
    EXPECT_LT(extracting.back()["percent"].get<int>(), 100);  // entries after the last frame
    EXPECT_EQ(events.back()["stage"], "ready");
    EXPECT_EQ(events.back()["message"], "专属动作已准备完成，正在替换Pombiloo猫");

    // The second sync matches the recorded digest: no bundle request and a single ready event
    // reporting the set current, with the bundle's size as received bytes.
    auto requests = service().requests_to(kBundle).size();
    ASSERT_TRUE(sync());
    EXPECT_EQ(service().requests_to(kBundle).size(), requests);
    auto current = progress_of("ready");
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0]["message"], "本机专属动作已是最新版本");
    EXPECT_EQ(current[0]["receivedBytes"], bytes.size());
}

TEST_F(AnimationDownload, WholeSetFailures) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> sha;  // replaces the bundle's digest
        std::string error;
        bool staging_kept;
    };
    // Three bad archives: one adds a climbing path, one a link entry to /etc, and one swaps entry
    // 130 (the seventh walk frame, as idle's 124 entries come first) for an oversized picture.
    auto unsafe = whole_set_entries();
    unsafe.insert(unsafe.begin(), {"frames/idle/../../../../evil.png", "x"});
    auto link = whole_set_entries();
    link.insert(link.begin(), {"frames/idle/link.png", "/etc", true});
    auto huge = whole_set_entries();
    huge[130].data = testing_support::png_header(8000, 8000) + std::string(243 * 1024, '\0');
    // Count and digest failures remove the staging folder while path failures keep it; in no case
    // does v2 appear or anything land outside the pet folder.
    const Case cases[] = {
        {"eat holds 120 frames",
         make_zip(whole_set_entries(120)),
         {},
         "eat 动作必须包含 124 张 PNG 帧",
         false},
        {"wrong digest", make_zip(whole_set_entries()), std::string(64, 'a'),
         "PNG 帧压缩包校验失败", false},
        {"an entry that climbs", make_zip(unsafe), {}, "PNG 帧压缩包路径无效", true},
        {"a symbolic link", make_zip(link), {}, "PNG 帧压缩包路径无效", true},
        {"a walk frame of 8000 x 8000",
         make_zip(huge),
         {},
         "walk 动作必须包含 124 张 PNG 帧",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = whole_set(c.bytes);
        if (c.sha) manifest["frameBundle"]["sha256"] = *c.sha;
        catalog->set_manifest("pet-1", manifest);
        auto got = sync();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(fs::exists(pet_folder() / "v2.downloading"), c.staging_kept);
        EXPECT_FALSE(fs::exists(pet_folder() / "v2"));
        EXPECT_FALSE(fs::exists(data.path() / "evil.png"));
        EXPECT_FALSE(fs::exists(pet_folder() / "evil.png"));
        // Clears any kept staging folder so the next case starts without one.
        fs::remove_all(pet_folder() / "v2.downloading");
    }

    // A complete manifest without frameBundle gives nothing and makes no staging folder; a
    // frameBundle missing its url or its sha256 is an error.
    ojson no_bundle{{"animationVersion", "v2"}, {"complete", true}};
    catalog->set_manifest("pet-1", no_bundle);
    auto got = sync();
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_FALSE(fs::exists(pet_folder() / "v2.downloading"));
    no_bundle["frameBundle"] = ojson{{"sha256", "x"}};
    catalog->set_manifest("pet-1", no_bundle);
    EXPECT_EQ(sync().error(), "PNG 帧地址缺失");
    no_bundle["frameBundle"] = ojson{{"url", "/x"}};
    catalog->set_manifest("pet-1", no_bundle);
    EXPECT_EQ(sync().error(), "PNG 帧校验值缺失");
}

// Whole sets that unpack to far more than they are, entries outside the frames included:
// refused from what the archive states before anything is unpacked, the staging folder gone,
// the installed set kept.
TEST_F(AnimationDownload, WholeSetBombsAreRefusedBeforeAnythingIsUnpacked) {
    // Installs a first set and records the pet folder's files, so each refused bomb can be checked
    // to leave them unchanged.
    catalog->set_manifest("pet-1", whole_set(make_zip(whole_set_entries())));
    ASSERT_TRUE(sync());
    const auto installed = files_below(pet_folder());
    namespace raw = testing_support::raw_zip;
    // Payloads shared by many entries: an empty one, 4 MiB of zeros, and a frame of about 100 KiB.
    const raw::Packed empty = raw::pack("");
    const raw::Packed zeros = raw::pack(std::string(4 << 20, '\0'));
    const raw::Packed frame = raw::pack(testing_support::png_frame(std::string(100 * 1024, 'z')));
    // Makes count local entries named folder plus a five-digit index and .png, all pointing at the
    // same packed payload.
    auto named = [](const raw::Packed& data, std::size_t count, const std::string& folder) {
        std::vector<raw::Local> out;
        for (std::size_t i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%05zu.png", i);
            out.push_back({folder + name, &data});
        }
        return out;
    };
    // The frames of every core action, all naming the one local entry.
    auto one_local = [&] {
        std::vector<raw::Central> central;
        for (auto action : kCoreActions)
            for (std::size_t i = 0; i < 124; ++i)
                central.push_back(
                    {"frames/" + std::string(action) + "/" + testing_support::frame_name(i),
                     0,
                     {},
                     {}});
        // 8 × 124 = 992 central records, each pointing at offset 0, the one local entry.
        return raw::archive(named(frame, 1, "frames/idle/"), central);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string invalid = "PNG 帧压缩包无效：";
    // 60,000 entries pass the 4096-entry bound; 300 × 4 MiB = 1200 MiB passes the 1073741824-byte
    // (1 GiB) unpacked bound; the shared local entry is reported as overlap.
    const Case cases[] = {
        {"60,000 empty entries outside the frames", raw::archive(named(empty, 60000, "x/idle/")),
         invalid + "more than 4096 entries"},
        {"entries outside the frames that unpack to 1.2 GiB",
         raw::archive(named(zeros, 300, "extras/")),
         invalid + "unpacked size exceeds 1073741824 bytes"},
        {"992 central entries on one local entry", one_local(), invalid + "entries overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog->set_manifest("pet-1", whole_set(c.bytes));
        // Clears earlier events so only this sync's extracting events are counted.
        progress();
        Result<std::optional<InstalledAnimation>> got;
        const auto start = std::chrono::steady_clock::now();
        // Each refusal must take under two seconds and raise peak memory by under 64 MiB (64 << 20
        // bytes).
        const auto rise = testing_support::peak_memory_rise([&] { got = sync(); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_LT(rise, 64u << 20);
        EXPECT_FALSE(fs::exists(pet_folder() / "v2.downloading"));
        EXPECT_TRUE(files_below(pet_folder()) == installed);
        EXPECT_EQ(progress_of("extracting").size(), 1u);  // the one before unpacking
    }
}

// FIFOs where the whole-set path reads its own files never hold it: the partial bundle is made
// anew, and a set record reads as absent (a complete version then counts as current).
TEST_F(AnimationDownload, FifosInPlaceOfTheWholeSetFilesNeverHoldTheSync) {
    // A FIFO where the partial bundle goes: the sync makes the bundle anew and still installs the
    // set.
    const fs::path partial = pet_folder() / "v2.downloading" / "frames.zip";
    fs::create_directories(partial.parent_path());
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    catalog->set_manifest("pet-1", whole_set(make_zip(whole_set_entries())));
    auto got = testing_support::without_waiting_on({partial}, [&] { return sync(); });
    ASSERT_TRUE(got && *got) << (got ? "nothing" : got.error());

    // With the digest record a FIFO, the record reads as absent, and as v2 is complete the sync
    // reports it current in a single ready event.
    const fs::path record = pet_folder() / "v2" / ".bundle-sha256";
    fs::remove(record);
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    progress();
    got = testing_support::without_waiting_on({record}, [&] { return sync(); });
    ASSERT_TRUE(got && *got) << (got ? "nothing" : got.error());
    auto ready = progress_of("ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["message"], "本机专属动作已是最新版本");
}

// Each case fails a reinstall of a changed set at a different point, and the files below the pet
// folder must still match the first install.
TEST_F(AnimationDownload, AFailedWholeSetReinstallKeepsTheInstalledSetAndLeavesNothingBehind) {
    catalog->set_manifest("pet-1", whole_set(make_zip(whole_set_entries())));
    ASSERT_TRUE(sync());
    const auto installed = files_below(pet_folder());
    auto entries = whole_set_entries();
    std::uint64_t unpacked = 0;
    // Appending "-new" changes every entry, and the sum of their sizes sets the disk cases: half
    // the zip while downloading, zip plus a third of the unpacked total while unpacking, zip plus
    // all of it when the set is recorded.
    for (auto& e : entries) unpacked += (e.data += "-new").size();
    const std::string second = make_zip(entries);
    const standin::Reply endless = testing_support::endless_reply("", 'z');
    const std::string full = "No space left on device";
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;
        std::optional<std::uint64_t> disk_room;  // bytes the disk takes before it is full
        std::string error;
    };
    const Case cases[] = {
        {"an endless body", endless, {}, "读取 PNG 帧压缩包失败，可稍后继续下载"},
        {"a full disk while downloading", {}, second.size() / 2, full},
        {"a full disk while unpacking", {}, second.size() + unpacked / 3, full},
        {"a full disk when the set is recorded", {}, second.size() + unpacked, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog->set_manifest("pet-1", whole_set(second));
        if (c.reply) service().script(kBundle, *c.reply);
        // Disk room is restored right after the sync so each limit applies only to its own case.
        install_limits.disk_room = c.disk_room ? DiskRoom(*c.disk_room) : DiskRoom();
        auto got = sync();
        install_limits.disk_room = DiskRoom();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(files_below(pet_folder()), installed);
    }
    auto got = sync();  // the next sync installs the new set
    ASSERT_TRUE(got && *got) << (got ? "nothing" : got.error());
    // Entry 0 is idle's first frame, so this checks the new content replaced the old.
    EXPECT_EQ(testing_support::read_file(pet_folder() / "v2" / "frames" / "idle" / "0000.png"),
              entries[0].data);
    EXPECT_FALSE(fs::exists(pet_folder() / "v2.downloading"));
}

// The last extension is replaced, so 3.1 and 3.2 share 3.downloading; a name with none, or only a
// leading dot, gets the suffix appended; a name already ending in .downloading is returned as is.
TEST(StagingFolderName, ReplacesTheExtensionOrAppendsOne) {
    EXPECT_EQ(staging_folder_name("3.1"), "3.downloading");
    EXPECT_EQ(staging_folder_name("3.2"), "3.downloading");
    EXPECT_EQ(staging_folder_name("12"), "12.downloading");
    EXPECT_EQ(staging_folder_name(".hidden"), ".hidden.downloading");
    EXPECT_EQ(staging_folder_name("v.downloading"), "v.downloading");
}

}  // namespace
}  // namespace quillet::media
