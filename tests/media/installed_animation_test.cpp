// The installed-animation record read from a version folder.
#include "media/installed_animation.hpp"

#include "media/animation_fixture.hpp"

namespace quillet::media {
namespace {

using testing_support::fill_version;
using testing_support::TempDir;
namespace fs = std::filesystem;

// fill_version builds a complete version folder, and the record read from it becomes JSON. That
// JSON has eight actions without "typing", an empty idle action, and a walk frame entry made of
// the folder path plus "#frames=124&fps=24".
TEST(InstalledAnimationRecord, CompleteWhenEveryCoreActionHolds124PngFrames) {
    TempDir dir;
    fs::path v = dir.path() / "v1";
    fill_version(v);
    auto animation = read_installed_animation(v, "v1");
    ASSERT_TRUE(animation);
    auto json = to_json(*animation);
    // Comparing the first 36 characters pins the key order: animationVersion first, then an empty
    // jobId.
    EXPECT_EQ(json.dump().substr(0, 36), R"({"animationVersion":"v1","jobId":"",)");
    EXPECT_EQ(json["actions"].size(), 8u);
    EXPECT_FALSE(json["actions"].contains("typing"));
    EXPECT_EQ(json["actions"]["idle"], "");
    EXPECT_EQ(json["frameActions"]["walk"],
              (v / "frames" / "walk").string() + "#frames=124&fps=24");

    // Filling the optional "typing" action with 124 frames as well makes frameActions hold 9
    // entries.
    fill_version(v, 124, {"typing"});
    EXPECT_EQ(to_json(*read_installed_animation(v, "v1"))["frameActions"].size(), 9u);
}

// Each case starts from a complete version and spoils only the eat action, and every spoil must
// make read_installed_animation fail.
TEST(InstalledAnimationRecord, IncompleteVersions) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    auto eat = [](const fs::path& v) { return v / "frames" / "eat"; };
    const Case cases[] = {
        {"123 frames", [&](const fs::path& v) { fs::remove(eat(v) / "0000.png"); }},
        {"125 frames", [&](const fs::path& v) { std::ofstream(eat(v) / "extra.png"); }},
        {"upper-case extension",
         [&](const fs::path& v) {
             // All 124 frames keep their count but get a ".PNG" extension, and the read still
             // fails, so the extension check is case-sensitive.
             for (int i = 0; i < 124; ++i) {
                 auto name = testing_support::frame_name(i);
                 fs::rename(eat(v) / name, eat(v) / (name.substr(0, 4) + ".PNG"));
             }
         }},
        {"a dot file is no png",
         [&](const fs::path& v) {
             // The count stays at 124 because one frame is swapped for a file named ".png", yet
             // the read fails: a name that is only the extension is no png frame.
             fs::remove(eat(v) / "0000.png");
             std::ofstream(eat(v) / ".png");
         }},
        {"folder missing", [&](const fs::path& v) { fs::remove_all(eat(v)); }},
        {"a file in place of the folder",
         [&](const fs::path& v) {
             // A regular file now takes the folder's place, and it is refused like a missing
             // folder.
             fs::remove_all(eat(v));
             std::ofstream(eat(v)) << "png";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempDir for each case keeps one spoil from reaching the next case.
        TempDir dir;
        fs::path v = dir.path() / "v1";
        fill_version(v);
        c.spoil(v);
        EXPECT_FALSE(read_installed_animation(v, "v1"));
    }
}

// A name passes only if it is non-empty, is not "." or "..", and uses only ASCII letters, digits,
// dot, underscore and dash; dot-only names such as "..." pass.
TEST(SafeFolderName, LettersDigitsDotUnderscoreAndDashOnly) {
    for (const char* ok : {"a", "pet-1", "v1.2_3", "...", ".hidden"})
        EXPECT_TRUE(is_safe_folder_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", "宠物", "a:b"})
        EXPECT_FALSE(is_safe_folder_name(bad)) << bad;
    // A name has a png extension only with a lower-case ".png" suffix and at least one character
    // before it.
    EXPECT_TRUE(has_png_extension("a.png"));
    EXPECT_TRUE(has_png_extension("a.b.png"));
    for (const char* no : {".png", "png", "a.PNG", "a.png.txt", "a.pngx"})
        EXPECT_FALSE(has_png_extension(no)) << no;
}

}  // namespace
}  // namespace quillet::media
