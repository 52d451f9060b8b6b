// Bundles written by common zip tools, made here at test time, install byte for byte through
// both install paths: streamed archives with data descriptors, zip64 records, stored and
// deflated entries, directory entries.
#include "media/bundle_zip.hpp"

#include <chrono>
#include <cstdlib>

#include "media/animation_download.hpp"
#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::frame_name;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A frame's bytes: a compressible run and a part that differs per frame, some frames past
// one deflate window so that entries span several reads.
std::string frame_bytes(std::string_view action, std::size_t i) {
    std::string bytes =
        testing_support::png_header(180, 158) + std::string(action) + "-" + std::to_string(i);
    bytes.append(i % 40 == 0 ? 70000 : 300, static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < 64; ++k) bytes += static_cast<char>((i * 131 + k * 7) & 0xFF);
    return bytes;
}

// The tool that makes the archive $OUT from the folder "frames" of the current folder.
struct Writer {
    const char* name;
    const char* tool;
    const char* command;
};

const Writer kWriters[] = {
    {"bsdtar to a file", "bsdtar", "bsdtar --format zip -cf \"$OUT\" frames"},
    {"bsdtar stored", "bsdtar",
     "bsdtar --format zip --options zip:compression=store -cf \"$OUT\" frames"},
    {"bsdtar zip64", "bsdtar", "bsdtar --format zip --options zip:zip64 -cf \"$OUT\" frames"},
    {"bsdtar through a pipe", "bsdtar", "bsdtar --format zip -cf - frames | cat > \"$OUT\""},
    {"bsdtar by suffix", "bsdtar", "bsdtar -a -cf \"$OUT\" frames"},
    {"Info-ZIP", "zip", "zip -q -r \"$OUT\" frames"},
    {"Info-ZIP through a pipe", "zip", "zip -q -r - frames | cat > \"$OUT\""},
    {"Info-ZIP -fd", "zip", "zip -q -r -fd \"$OUT\" frames"},
    {"Info-ZIP -fz", "zip", "zip -q -r -fz \"$OUT\" frames"},
    {"7z", "7z", "7z a -tzip -bd -bso0 -bsp0 \"$OUT\" frames"},
    {"Python zipfile to a file", "python3",
     "python3 -c 'import os, sys, zipfile\n"
     "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    for d, _, fs in sorted(os.walk(\"frames\")):\n"
     "        for f in sorted(fs): z.write(os.path.join(d, f))' \"$OUT\""},
    {"Python zipfile to a stream", "python3",
     "python3 -c 'import os, sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    for d, _, fs in sorted(os.walk(\"frames\")):\n"
     "        for f in sorted(fs): z.write(os.path.join(d, f))' | cat > \"$OUT\""},
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

bool tool_present(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

class ToolBundles : public AnimationTest, public ::testing::WithParamInterface<Writer> {
  protected:
    // The writer's archive of frames/<action>/ for each action.
    std::string archive(const std::vector<std::string_view>& actions) {
        TempDir work;
        for (auto action : actions) {
            fs::path folder = work.path() / "frames" / action;
            fs::create_directories(folder);
            for (std::size_t i = 0; i < kFramesPerAction; ++i)
                std::ofstream(folder / frame_name(i), std::ios::binary) << frame_bytes(action, i);
        }
        fs::path out = work.path() / "out.zip";
        // The system's own tools first, as scripts/setup installs them.
        std::string command = "cd '" + work.path().string() + "' && OUT='" + out.string() +
                              "' && export OUT && PATH=/usr/bin:$PATH && " + GetParam().command;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(out);
    }
    void expect_frames(const fs::path& version, const std::vector<std::string_view>& actions) {
        for (auto action : actions) {
            SCOPED_TRACE(action);
            fs::path folder = version / "frames" / action;
            auto count = count_dir_entries(folder);
            ASSERT_TRUE(count) << count.error();
            EXPECT_EQ(*count, kFramesPerAction);
            for (std::size_t i = 0; i < kFramesPerAction; ++i)
                ASSERT_EQ(read_file(folder / frame_name(i)), frame_bytes(action, i)) << i;
        }
    }
};

TEST_P(ToolBundles, InstallByteForByteAsOneActionAndAsAWholeSet) {
    if (!tool_present(GetParam().tool))
        GTEST_SKIP() << GetParam().tool << " is not installed (scripts/setup installs it)";
    catalog->set_bundle("walk.zip", archive({"walk"}));
    catalog->set_manifest("pet-1",
                          ojson{{"animationVersion", "v1"},
                                {"actionBundles", {{"walk", catalog->bundle_entry("walk.zip")}}}});
    auto one = download_custom_animation(clients, install_limits, app(), *auth, "pet-1");
    ASSERT_TRUE(one) << one.error();
    expect_frames(pet_folder() / "v1", {"walk"});

    const std::vector<std::string_view> core(kCoreActions.begin(), kCoreActions.end());
    catalog->set_bundle("set.zip", archive(core));
    catalog->set_manifest("pet-1", ojson{{"animationVersion", "v2"},
                                         {"complete", true},
                                         {"frameBundle", catalog->bundle_entry("set.zip")}});
    auto whole = download_custom_animation(clients, install_limits, app(), *auth, "pet-1");
    ASSERT_TRUE(whole && *whole) << (whole ? "nothing" : whole.error());
    expect_frames(pet_folder() / "v2", core);
}

std::string writer_name(const ::testing::TestParamInfo<Writer>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(CommonWriters, ToolBundles, ::testing::ValuesIn(kWriters), writer_name);

// Where the central directory is: the last end record whose directory checks out, found
// without reading a directory for each false record that a comment may hold.
TEST(BundleEndRecord, TheLastEndRecordWhoseDirectoryChecksOutIsTakenAtOnce) {
    namespace raw = testing_support::raw_zip;
    // 33 MiB, so that reading the file's head for each false record would take minutes.
    std::vector<testing_support::ZipEntry> entries = testing_support::frame_entries("idle", 3);
    entries.push_back({"extras/padding.bin", std::string(33 << 20, '\0'), false, false, true});
    const std::string plain = testing_support::make_zip(entries);
    ASSERT_EQ(plain.compare(plain.size() - 22, 4, "PK\5\6"), 0);
    // An end record at the file's end: the archive comment's length, then the comment.
    auto with_comment = [&](const std::string& comment) {
        std::string bytes = plain.substr(0, plain.size() - 2);
        raw::put(bytes, comment.size(), 2);
        return bytes + comment;
    };
    // 2,978 false end records, as many as a comment holds, each stating a directory from the
    // file's first byte up to itself.
    std::string false_records;
    for (std::size_t k = 0; k < 2978; ++k) {
        false_records += "PK\5\6";
        raw::put(false_records, 0, 4);
        raw::put(false_records, 1, 2);
        raw::put(false_records, 1, 2);
        raw::put(false_records, plain.size() + 22 * k, 4);
        raw::put(false_records, 0, 4);
        raw::put(false_records, 0, 2);
    }
    // One false record as the whole comment, stating a directory that ends where it begins but
    // holds no central header.
    std::string one_false = "PK\5\6";
    raw::put(one_false, 0, 4);
    raw::put(one_false, 5, 2);
    raw::put(one_false, 5, 2);
    raw::put(one_false, 0x10000, 4);
    raw::put(one_false, plain.size() - 0x10000, 4);
    raw::put(one_false, 0, 2);
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
    };
    const Case cases[] = {
        {"a comment of 2,978 false end records", with_comment(false_records), true},
        {"a comment ending in a false end record", with_comment(one_false), true},
        {"zeros after the end record, as a writer pads to whole blocks",
         plain + std::string(10240 - plain.size() % 10240, '\0'), true},
        {"the end record cut off", plain.substr(0, plain.size() - 1), false},
        {"the directory cut out",
         plain.substr(0, plain.size() - 300) + plain.substr(plain.size() - 22), false},
    };
    TempDir dir;
    const fs::path file = dir.path() / "bundle.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto start = std::chrono::steady_clock::now();
        auto archive = BundleZip::open(file, {4096, 1ull << 30});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_EQ(bool(archive), c.readable) << (archive ? "" : archive.error().text);
        if (!archive) {
            EXPECT_EQ(archive.error().kind, BundleZip::OpenFailure::Archive);
            continue;
        }
        ASSERT_EQ(archive->size(), 4u);
        EXPECT_EQ(archive->entry(3)->name, "extras/padding.bin");
        EXPECT_EQ(archive->entry(3)->size, 33u << 20);
        EXPECT_EQ(*archive->head(0, 64), entries[0].data);
    }
}

}  // namespace
}  // namespace quillet::media
