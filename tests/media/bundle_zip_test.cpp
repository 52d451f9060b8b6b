// Bundles written by common zip tools, made here at test time, install byte for byte through
// both install paths: streamed archives with data descriptors, zip64 records, stored and
// deflated entries, directory entries.
#include "media/bundle_zip.hpp"

#include <cstdlib>

#include "media/animation_download.hpp"
#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::frame_name;
using testing_support::read_bytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A frame's bytes: a compressible run and a part that differs per frame, some frames past
// one deflate window so that entries span several reads.
std::string frame_bytes(std::string_view action, std::size_t i) {
    std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(action) + "-" + std::to_string(i);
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
        return read_bytes(out);
    }
    void expect_frames(const fs::path& version, const std::vector<std::string_view>& actions) {
        for (auto action : actions) {
            SCOPED_TRACE(action);
            fs::path folder = version / "frames" / action;
            auto count = count_dir_entries(folder);
            ASSERT_TRUE(count) << count.error();
            EXPECT_EQ(*count, kFramesPerAction);
            for (std::size_t i = 0; i < kFramesPerAction; ++i)
                ASSERT_EQ(read_bytes(folder / frame_name(i)), frame_bytes(action, i)) << i;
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

}  // namespace
}  // namespace quillet::media
