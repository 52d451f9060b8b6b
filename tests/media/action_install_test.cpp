// One action's bundle installed into a version folder: the skip test, the digest check, the
// entry checks (crafted archives) and the swap.
#include "media/action_install.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "media/animation_fixture.hpp"
#include "media/bundle_zip.hpp"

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

// Held as a std::string so bundle_requests can count the service's requests to the bundle route.
const std::string kRoute(standin::kBundleRoute);

// AnimationTest supplies the service, catalog, clients, token, limits and data folder. Every
// install targets pet "pet-1" and the version folder below.
class ActionInstall : public AnimationTest {
  protected:
    // Serves bytes as the bundle of action and installs it.
    Status install(const std::string& action, const std::string& bytes,
                   std::optional<ojson> bundle = {}) {
        // The bundle is set first so the default record (url, sha256, sizeBytes) describes these
        // exact bytes. A test that passes its own record overrides it.
        catalog->set_bundle(action + ".zip", bytes);
        net::HttpClient client(clients.animation_downloads);
        return download_action_bundle(app(), client, clients.ai_base_url, install_limits, token,
                                      "pet-1", version, action,
                                      bundle.value_or(catalog->bundle_entry(action + ".zip")));
    }
    // Returns 0 when the count fails, for example when the folder does not exist.
    std::size_t files_in(const fs::path& folder) {
        auto n = count_dir_entries(folder);
        return n ? *n : 0;
    }
    std::size_t bundle_requests() { return service().requests_to(kRoute).size(); }

    // Below this folder the install uses frames/<action>, action-hashes/<action>.sha256,
    // downloads/<action>.zip.part and installing/<action> or <action>.old. Tests check each of
    // these. Tests can reassign it, and the small-disk test does.
    fs::path version = data.path() / "pet-animations" / "pet-1" / "v1";
};

// bytes with every from replaced by to, of the same length (in local and central headers).
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
    // The search resumes at the replaced spot, so every occurrence in both the local and central
    // headers is changed.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
        bytes.replace(at, from.size(), to);
    return bytes;
}

TEST_F(ActionInstall, InstallsRecordsTheDigestAndSkipsTheSameBundleNextTime) {
    const std::string bytes = action_zip("walk");
    ASSERT_TRUE(install("walk", bytes));
    // 124 is the frame count every action must have.
    EXPECT_EQ(files_in(version / "frames" / "walk"), 124u);
    EXPECT_EQ(testing_support::read_file(version / "action-hashes" / "walk.sha256"),
              standin::sha256_hex(bytes));
    EXPECT_FALSE(fs::exists(version / "downloads" / "walk.zip.part"));
    EXPECT_FALSE(fs::exists(version / "installing" / "walk"));
    EXPECT_FALSE(fs::exists(version / "installing" / "walk.old"));
    EXPECT_EQ(bundle_requests(), 1u);

    // A recorded digest with a line end still matches: nothing is fetched or emitted.
    std::ofstream(version / "action-hashes" / "walk.sha256") << standin::sha256_hex(bytes) << "\n";
    // Drains the progress recorded so far, so the emptiness check below sees only the skipped
    // install.
    progress();
    ASSERT_TRUE(install("walk", bytes));
    EXPECT_EQ(bundle_requests(), 1u);
    EXPECT_TRUE(progress().empty());

    // With a frame gone the action is fetched and swapped in again.
    fs::remove(version / "frames" / "walk" / "0000.png");
    ASSERT_TRUE(install("walk", bytes));
    EXPECT_EQ(bundle_requests(), 2u);
    EXPECT_EQ(files_in(version / "frames" / "walk"), 124u);
}

TEST_F(ActionInstall, ABundleLongerThanItsStatedSizeInstallsWhenItsDigestMatches) {
    const std::string bytes = action_zip("walk");
    catalog->set_bundle("walk.zip", bytes);
    auto bundle = catalog->bundle_entry("walk.zip");
    // The stated size is 300 bytes short. The longer body is still read in full, and the digest
    // decides.
    bundle["sizeBytes"] = bytes.size() - 300;
    ASSERT_TRUE(install("walk", bytes, bundle));
    EXPECT_EQ(files_in(version / "frames" / "walk"), 124u);
    EXPECT_EQ(testing_support::read_file(version / "action-hashes" / "walk.sha256"),
              standin::sha256_hex(bytes));
}

TEST_F(ActionInstall, ADigestInCapitalsNeverMatchesAndTheBundleIsDeleted) {
    const std::string bytes = action_zip("idle");
    catalog->set_bundle("idle.zip", bytes);
    auto bundle = catalog->bundle_entry("idle.zip");
    std::string upper = bundle["sha256"];
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    bundle["sha256"] = upper;
    // The digest check is case-sensitive, so uppercase hex never matches. The partial file is
    // deleted each time, so the second attempt downloads again and bundle_requests reaches 2.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto got = install("idle", bytes, bundle);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "idle 动作包校验失败");
        EXPECT_FALSE(fs::exists(version / "downloads" / "idle.zip.part"));
    }
    EXPECT_EQ(bundle_requests(), 2u);
    EXPECT_FALSE(fs::exists(version / "frames" / "idle"));
}

TEST_F(ActionInstall, TheBundleRecordNeedsItsAddressAndDigest) {
    // Both records fail before any request: the first has no url, and the second has a non-string
    // sha256 (5).
    EXPECT_EQ(install("idle", "", ojson{{"sha256", "x"}}).error(), "动作下载地址缺失");
    EXPECT_EQ(install("idle", "", ojson{{"url", "/x"}, {"sha256", 5}}).error(), "动作校验值缺失");
}

TEST_F(ActionInstall, EntriesThatAreUnsafeOrOutOfPlaceAreRefusedAndNothingLandsOutside) {
    struct Case {
        const char* name;
        ZipEntry entry;
        std::string error;
    };
    // Path errors cover escaping or unsafe names. Structure errors cover safe names outside
    // frames/<action>/NNNN.png, including an uppercase extension.
    const std::string path = "动作包路径无效", structure = "idle 动作包目录结构无效";
    const Case cases[] = {
        {"climbs", {"frames/idle/../../../../evil.png", "x"}, path},
        {"climbs with backslashes", {"frames\\idle\\..\\..\\..\\..\\evil.png", "x"}, path},
        {"absolute", {"/tmp/evil.png", "x"}, path},
        {"absolute with a backslash", {"\\frames\\idle\\0000.png", "x"}, path},
        {"a drive", {"C:frames/idle/0000.png", "x"}, path},
        {"a drive and root", {"C:\\evil.png", "x"}, path},
        {"a symbolic link", {"frames/idle/link.png", "/etc/passwd", true}, path},
        {"upper-case extension", {"frames/idle/0001.PNG", "x"}, structure},
        {"another action", {"frames/walk/0001.png", "x"}, structure},
        {"one level too deep", {"frames/idle/sub/0001.png", "x"}, structure},
        {"not under frames", {"idle/0001.png", "x"}, structure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only 10 frames are present, yet the error is about the bad entry rather than the count.
        // This shows the entry checks run before the frame count is checked.
        auto entries = frame_entries("idle", 10);
        entries.push_back(c.entry);
        auto got = install("idle", make_zip(entries));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_FALSE(fs::exists(version / "frames" / "idle"));
        EXPECT_FALSE(fs::exists(data.path() / "evil.png"));
        EXPECT_FALSE(fs::exists(version / "installing" / "evil.png"));
        EXPECT_FALSE(fs::exists("/tmp/evil.png"));
        // The bundle passed its digest, so the partial file is kept. The test removes it so the
        // next case downloads its own archive.
        EXPECT_TRUE(fs::exists(version / "downloads" / "idle.zip.part"));  // kept for next time
        fs::remove(version / "downloads" / "idle.zip.part");
    }
}

TEST_F(ActionInstall, BackslashSeparatorsAndDirectoryEntriesInstall) {
    // Explicit directory entries are accepted, and backslash separators act like '/'.
    std::vector<ZipEntry> entries{{"frames/", "", false, true}, {"frames/eat/", "", false, true}};
    for (auto e : frame_entries("eat")) {
        std::replace(e.name.begin(), e.name.end(), '/', '\\');
        entries.push_back(e);
    }
    ASSERT_TRUE(install("eat", make_zip(entries)));
    EXPECT_TRUE(fs::exists(version / "frames" / "eat" / "0123.png"));
}

TEST_F(ActionInstall, AWrongFrameCountKeepsThePartialFileWhichIsUnpackedAgainWithoutADownload) {
    // An archive with 125 frames fails the count check. Frames are not swapped in, and
    // installing/play is cleaned up.
    const std::string bytes = action_zip("play", 125);
    auto got = install("play", bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "play 动作必须包含 124 张 PNG 帧");
    EXPECT_FALSE(fs::exists(version / "installing" / "play"));
    EXPECT_EQ(install("play", bytes).error(), got.error());
    // The comment on this line already states why the second install makes no request.
    EXPECT_EQ(bundle_requests(), 1u);  // the size is known: the kept file is complete

    // 124 entries, two of one name, leave 123 files. (The archive writer refuses a second
    // name: the name is patched in afterwards.)
    auto twice = frame_entries("play", 123);
    twice.push_back({"frames/play/XXXX.png", "again"});
    EXPECT_EQ(install("play", patched(make_zip(twice), "XXXX.png", "0000.png")).error(),
              "play 动作必须包含 124 张 PNG 帧");
}

TEST_F(ActionInstall, ANulInAnEntryNameIsAnUnsafePath) {
    // The zip reader shows a NUL in a name as a blank; the name as stored is checked.
    for (const std::string& stored :
         {std::string("frames/idle/00\0001.png", 20), std::string("frames/id\0e/0001.png", 20)}) {
        SCOPED_TRACE(stored.size());
        auto entries = frame_entries("idle", 10);
        // A placeholder of '@' the same length as the stored name, swapped in after the archive is
        // written.
        std::string placeholder(stored.size(), '@');
        entries.push_back({placeholder, "x"});
        auto got = install("idle", patched(make_zip(entries), placeholder, stored));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "动作包路径无效");
        EXPECT_FALSE(fs::exists(version / "frames" / "idle"));
        fs::remove(version / "downloads" / "idle.zip.part");
    }
}

TEST_F(ActionInstall, ANewBundleReplacesTheInstalledFramesAndTheUnpackedSizeIsBounded) {
    ASSERT_TRUE(install("sleep", action_zip("sleep")));
    // A stray file in the installed folder must not survive a new install, which shows the whole
    // folder is replaced rather than merged.
    std::ofstream(version / "frames" / "sleep" / "stale.txt") << "old";
    auto entries = frame_entries("sleep");
    const std::string fresh = testing_support::png_frame("new frame");
    entries[0].data = fresh;
    ASSERT_TRUE(install("sleep", make_zip(entries)));
    EXPECT_FALSE(fs::exists(version / "frames" / "sleep" / "stale.txt"));
    EXPECT_EQ(testing_support::read_file(version / "frames" / "sleep" / "0000.png"), fresh);
    EXPECT_FALSE(fs::exists(version / "installing" / "sleep.old"));

    // Lowering the unpacked-size bound to 1000 bytes makes a single 4000-byte entry fail on size
    // before any frame count check. The frames from the previous install remain.
    install_limits.max_action_bytes = 1000;
    auto big = install("sleep", make_zip({{"frames/sleep/0000.png", std::string(4000, 'a')}}));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "sleep 动作包无效：unpacked size exceeds 1000 bytes");
    EXPECT_EQ(testing_support::read_file(version / "frames" / "sleep" / "0000.png"), fresh);
}

// Bundles that unpack to far more than they are: refused from what the archive states, before
// anything is unpacked; what the refused install wrote goes (its bundle too) and the installed
// frames stay.
TEST_F(ActionInstall, ZipBombsAreRefusedBeforeAnythingIsUnpacked) {
    ASSERT_TRUE(install("walk", action_zip("walk")));
    const auto installed = files_below(version);
    namespace raw = testing_support::raw_zip;
    // The expected texts show this bound as 4194304 bytes and the action total as 134217728 bytes.
    const std::uint64_t frame_bound = install_limits.max_frame_bytes;
    // A frame of zeros at the frame bound deflates to 4 KiB; 124 of them unpack to 496 MiB.
    const raw::Packed zeros =
        raw::pack(testing_support::png_header() + std::string(frame_bound - 33, '\0'));
    // One byte longer than zeros, so it crosses the per-frame bound that zeros stays within.
    const raw::Packed past_bound =
        raw::pack(testing_support::png_header() + std::string(frame_bound - 32, '\0'));
    // About 100 KiB unpacked. 124 copies stay far below the total bound, so an archive of them is
    // refused only for its layout.
    const raw::Packed small = raw::pack(testing_support::png_frame(std::string(100 * 1024, 'z')));
    // Used for 4097 entries, one more than the 4096 a bundle may hold.
    const raw::Packed empty = raw::pack("");
    // count local entries named like frames, all holding the same packed data.
    auto locals = [](const raw::Packed& data, std::size_t count) {
        std::vector<raw::Local> out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back({"frames/walk/" + testing_support::frame_name(i), &data});
        return out;
    };
    // Every central entry names the first local entry.
    auto one_local = [&](const raw::Packed& data) {
        std::vector<raw::Central> central;
        for (std::size_t i = 0; i < 124; ++i)
            central.push_back({"frames/walk/" + testing_support::frame_name(i), 0, {}, {}});
        return raw::archive(locals(data, 1), central);
    };
    // The last entry's packed size claims 64 bytes more than its data, so it runs into the central
    // directory.
    auto packed_past_directory = [&] {
        auto list = locals(small, 124);
        std::vector<raw::Central> central;
        for (std::size_t i = 0; i < 124; ++i) central.push_back({list[i].name, i, {}, {}});
        central.back().packed_size = small.data.size() + 64;
        return raw::archive(list, central);
    };
    // Entry 0 holds past_bound data but states only 1000 unpacked bytes. The error names the
    // stated size, which shows unpacking is held to the stated size and not only to the bound.
    auto understated = [&] {
        auto list = locals(small, 124);
        list[0].data = &past_bound;
        std::vector<raw::Central> central;
        for (std::size_t i = 0; i < 124; ++i) central.push_back({list[i].name, i, {}, {}});
        central[0].unpacked_size = 1000;
        return raw::archive(list, central);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string invalid = "walk 动作包无效：";
    const Case cases[] = {
        {"124 frames of zeros", raw::archive(locals(zeros, 124)),
         invalid + "unpacked size exceeds 134217728 bytes"},
        {"a frame past the frame bound", raw::archive(locals(past_bound, 1)),
         invalid + "frame 0000.png exceeds 4194304 bytes"},
        {"124 central entries of 4 MiB on one local entry", one_local(zeros),
         invalid + "unpacked size exceeds 134217728 bytes"},
        {"124 central entries of 100 KiB on one local entry", one_local(small),
         invalid + "entries overlap"},
        {"data that runs into the central directory", packed_past_directory(),
         invalid + "entries overlap"},
        {"more entries than a bundle holds", raw::archive(locals(empty, 4097)),
         invalid + "more than 4096 entries"},
        {"a frame that unpacks past the size it states", understated(),
         invalid + "frame 0000.png unpacks past its stated 1000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room is reset to 2^40 for each case, so the check below counts only this case's writes.
        install_limits.disk_room = DiskRoom(1ull << 40);
        Status got;
        // Peak memory rise has to stay under 64 MiB, even where the archive states hundreds of
        // MiB.
        const auto rise =
            testing_support::peak_memory_rise([&] { got = install("walk", c.bytes); });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        // files_below maps paths to contents, so the installed walk frames and record are
        // unchanged, and the refused bundle's partial file is gone.
        EXPECT_TRUE(files_below(version) == installed);
        EXPECT_FALSE(fs::exists(version / "installing" / "walk"));
        // Only the bundle was written, and it is gone.
        EXPECT_EQ(*install_limits.disk_room.left(), (1ull << 40) - c.bytes.size());
        EXPECT_LT(rise, 64u << 20);
    }
}

// Frames that are no PNG picture, or whose header declares a picture past the side bound
// (8000 x 8000 in 243 KiB would decode to 244 MiB in the page): the frame text, nothing
// installed.
TEST_F(ActionInstall, FramesThatAreNoPngPictureWithinTheBoundAreRefused) {
    ASSERT_TRUE(install("walk", action_zip("walk")));
    const auto installed = files_below(version);
    struct Case {
        const char* name;
        std::string frame;  // in place of frame 60
    };
    // The 2049-high case and the 2048 × 2048 frame accepted below show that the side bound is 2048
    // pixels.
    const Case cases[] = {
        {"8000 x 8000", testing_support::png_header(8000, 8000) + std::string(243 * 1024, '\0')},
        {"23000 x 23000", testing_support::png_header(23000, 23000)},
        {"2049 pixels high", testing_support::png_header(512, 2049)},
        {"a JPEG", "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"},
        {"no picture at all", "walk-frame-60"},
        {"a PNG signature alone", std::string("\x89PNG\r\n\x1a\n", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = frame_entries("walk");
        // Only frame 60 is replaced, so the other 123 are valid. Each bad frame leaves fewer than
        // 124 acceptable frames, which gives the count error.
        entries[60].data = c.frame;
        auto got = install("walk", make_zip(entries));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "walk 动作必须包含 124 张 PNG 帧");
        EXPECT_FALSE(fs::exists(version / "installing" / "walk"));
        // Removed so the next case downloads its own archive rather than reusing this one.
        fs::remove(version / "downloads" / "walk.zip.part");
        EXPECT_TRUE(files_below(version) == installed);
    }
    auto largest = frame_entries("walk");
    largest[0].data = testing_support::png_header(2048, 2048);
    ASSERT_TRUE(install("walk", make_zip(largest)));
}

// FIFOs left where the install reads its own files (the digest record, the partial bundle)
// never hold it: a record reads as absent, a partial file is made anew.
TEST_F(ActionInstall, FifosInPlaceOfItsFilesNeverHoldTheInstall) {
    // FIFOs are created at the record and partial paths. The install must read the record FIFO as
    // no record and replace the partial FIFO with a new regular file, and afterwards the record
    // holds the digest.
    const fs::path record = version / "action-hashes" / "walk.sha256";
    const fs::path partial = version / "downloads" / "walk.zip.part";
    for (const auto& fifo : {record, partial}) {
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    const std::string bytes = action_zip("walk");
    auto got = testing_support::without_waiting_on({record, partial},
                                                   [&] { return install("walk", bytes); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(files_in(version / "frames" / "walk"), 124u);
    EXPECT_EQ(testing_support::read_file(record), standin::sha256_hex(bytes));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(ActionInstall, ABundleThatIsNoZipArchive) {
    auto got = install("alert", "not a zip archive at all");
    ASSERT_FALSE(got);
    // The text after the prefix is the reason, which depends on the zip reader, so only the prefix
    // is checked.
    EXPECT_TRUE(got.error().starts_with("alert 动作包无效：")) << got.error();
}

TEST_F(ActionInstall, AFailedReinstallKeepsTheInstalledFramesAndLeavesNothingBehind) {
    const std::string first = action_zip("walk");
    ASSERT_TRUE(install("walk", first));
    const auto installed = files_below(version);
    auto entries = frame_entries("walk");
    std::uint64_t unpacked = 0;
    // Appending "-new" to every frame gives a second, different bundle. unpacked totals the new
    // frame sizes for the disk-room cases.
    for (auto& e : entries) unpacked += (e.data += "-new").size();
    const std::string second = make_zip(entries);
    auto bundle = [&](std::uint64_t size) {
        catalog->set_bundle("walk.zip", second);
        auto b = catalog->bundle_entry("walk.zip");
        b["sizeBytes"] = size;
        return b;
    };
    const standin::Reply endless = testing_support::endless_reply("", 'z');
    const std::string full = "No space left on device";
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;
        std::optional<std::uint64_t> disk_room;  // bytes the disk takes before it is full
        std::string error;
        bool new_frames;  // the swap was done before the failure
    };
    // For example, room of half the bundle runs out while downloading. Room of the bundle plus a
    // third of unpacked runs out while unpacking. Room of the bundle plus all of unpacked lets the
    // swap finish and then runs out writing the record.
    const Case cases[] = {
        {"an endless body", endless, {}, "读取 walk 动作失败", false},
        {"a full disk while downloading", {}, second.size() / 2, full, false},
        {"a full disk while unpacking", {}, second.size() + unpacked / 3, full, false},
        {"a full disk when the digest is recorded", {}, second.size() + unpacked, full, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) service().script(kRoute, *c.reply);
        // A DiskRoom built from a byte count fills after that many bytes. It is reset right after,
        // so the recovery installs are not limited.
        install_limits.disk_room = c.disk_room ? DiskRoom(*c.disk_room) : DiskRoom();
        auto got = install("walk", second, bundle(second.size()));
        install_limits.disk_room = DiskRoom();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        auto after = files_below(version);
        // Only the last case gets past the swap. The tree has the same files as before, the new
        // frame 0000, and the first bundle's record.
        if (c.new_frames) {
            // The new frames are in place; only the old record is left of the old install.
            EXPECT_EQ(after.size(), installed.size());
            EXPECT_EQ(after["frames/walk/0000.png"], entries[0].data);
            EXPECT_EQ(after["action-hashes/walk.sha256"], standin::sha256_hex(first));
        } else {
            EXPECT_EQ(after, installed);
        }
        // The next sync installs the new bundle.
        ASSERT_TRUE(install("walk", second, bundle(second.size())));
        EXPECT_EQ(testing_support::read_file(version / "frames" / "walk" / "0000.png"),
                  entries[0].data);
        ASSERT_TRUE(install("walk", first));
        EXPECT_EQ(files_below(version), installed);
    }
}

// On a real file system that fills up: the test runs itself once more in a private mount
// namespace, with the version folder on a tmpfs too small for two copies of the frames.
TEST_F(ActionInstall, OnASmallFileSystemAFailedReinstallFreesWhatItWrote) {
    const char* small = std::getenv("QUILLET_TEST_SMALL_DISK");
    // Without the variable, this is the outer run, which needs root and unshare to mount a tmpfs
    // in a private namespace.
    if (small == nullptr) {
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "a small file system needs root and unshare; the injected full "
                            "disk above covers the same paths";
        testing_support::TempDir mount_point;
        // Re-runs this same executable through /proc/<pid>/exe, filtered to this one test, inside
        // unshare -m with a 768 KiB tmpfs mounted on mount_point. The variable tells the child
        // where the mount is.
        const std::string command =
            "QUILLET_TEST_SMALL_DISK='" + mount_point.path().string() +
            "' unshare -m --propagation private sh -c 'mount -t tmpfs -o size=768k tmpfs "
            "\"$QUILLET_TEST_SMALL_DISK\" && exec /proc/" +
            std::to_string(::getpid()) + "/exe --gtest_filter=" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "' 2>&1";
        std::string output;
        FILE* run = ::popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;)
            output.append(buffer, n);
        // The child's output is attached, so failures inside it are visible here.
        EXPECT_EQ(::pclose(run), 0) << output;
        EXPECT_TRUE(fs::is_empty(mount_point.path()));  // the tmpfs was seen only inside
        return;
    }
    // Inside the child, the version folder is moved onto the tmpfs, so real write failures happen
    // there.
    version = fs::path(small) / "pet-animations" / "pet-1" / "v1";
    auto free_bytes = [&] {
        struct statvfs disk {};
        EXPECT_EQ(::statvfs(small, &disk), 0);
        // Free bytes are free blocks times fragment size, as statvfs reports them.
        return static_cast<std::uint64_t>(disk.f_bfree) * disk.f_frsize;
    };
    const std::string first = action_zip("walk");
    ASSERT_TRUE(install("walk", first));
    const auto installed = files_below(version);
    const auto room = free_bytes();
    auto entries = frame_entries("walk");
    for (auto& e : entries) e.data += "-new";
    // A second copy of the frames does not fit, so the reinstall must fail with the system's
    // out-of-space text. The tree and the free byte count must both end exactly as they were
    // before.
    auto got = install("walk", make_zip(entries));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No space left on device");
    EXPECT_EQ(files_below(version), installed);
    EXPECT_EQ(free_bytes(), room);
    // Leaves the tmpfs empty before the child exits.
    fs::remove_all(fs::path(small) / "pet-animations");
}

TEST_F(ActionInstall, APartialFileTheServiceCannotRangeOverStillInstalls) {
    const std::string bytes = action_zip("idle");
    catalog->set_bundle("idle.zip", bytes);
    auto unsized = catalog->bundle_entry("idle.zip");
    // With no stated size, the install cannot tell from length alone whether the held partial file
    // is complete.
    unsized.erase("sizeBytes");
    const fs::path partial = version / "downloads" / "idle.zip.part";
    struct Case {
        const char* name;
        std::string held;
        std::size_t requests;
    };
    const Case cases[] = {
        // The program ended between the last byte and the unpack: the service answers 416
        // with the length held, and the digest decides.
        {"the whole bundle held", bytes, 1},
        // An earlier, longer bundle of the same name: fetched again from the first byte.
        {"a longer bundle held", action_zip("idle", 130), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty version folder, with only the held partial file and a
        // cleared request log.
        fs::remove_all(version);
        fs::create_directories(partial.parent_path());
        std::ofstream(partial, std::ios::binary) << c.held;
        service().clear_requests();
        ASSERT_TRUE(install("idle", bytes, unsized));
        EXPECT_EQ(files_in(version / "frames" / "idle"), 124u);
        // The partial file is gone after a successful install in both cases.
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_EQ(bundle_requests(), c.requests);
    }
}

TEST(BundleEntryNames, SafeRelativePathsOnEveryPlatform) {
    using V = std::vector<std::string>;
    // Components split on '/' or '\', and empty and "." components are dropped.
    EXPECT_EQ(safe_entry_components("frames/idle/0.png"), (V{"frames", "idle", "0.png"}));
    EXPECT_EQ(safe_entry_components("frames\\idle\\0.png"), (V{"frames", "idle", "0.png"}));
    EXPECT_EQ(safe_entry_components("frames//./idle/0.png"), (V{"frames", "idle", "0.png"}));
    // A ".." that stays within the root is kept as a component. It is not resolved here.
    EXPECT_EQ(safe_entry_components("a/../b/0.png"), (V{"a", "..", "b", "0.png"}));
    // The name is refused when it starts with or climbs past the root through "..", is absolute
    // with either separator, carries a drive letter with or without a root, or contains a NUL.
    for (std::string bad :
         V{"../a", "a/../../b", "/a", "\\a", "C:a", "c:\\a", std::string("a\0b", 3)})
        EXPECT_FALSE(safe_entry_components(bad)) << bad;
}

}  // namespace
}  // namespace quillet::media
