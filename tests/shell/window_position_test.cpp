/*
 * Tests the saved window position. Parsing, formatting and the pet's place are checked directly on
 * strings and numbers. Saving and restoring go through real files in a TempDir. Restoring acts on
 * the pet window of a memory-backed harness, and its effect is read back from the logged
 * set_outer_position moves and the window record. A save that fails stays silent, while every
 * failed restore answers false and leaves the window where it was.
 */
#include "shell/window_position.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "support/files.hpp"
#include "support/pet_window_harness.hpp"

namespace {

using quillet::SavedWindowPosition;
using quillet::testing_support::PetWindowHarness;
using quillet::testing_support::read_file;
using quillet::testing_support::TempDir;
using quillet::testing_support::write_file;
namespace fw = quillet::fw;
namespace fs = std::filesystem;

TEST(SavedPosition, PathIsTheFolderJoinedWithTheFileName) {
    EXPECT_EQ(quillet::window_position_path("/data/app"),
              fs::path("/data/app/window-position.json"));
}

TEST(SavedPosition, ReadsObjectsAndPairs) {
    struct Case {
        const char* text;
        SavedWindowPosition expected;
    };
    // Accepted forms are an object with integer x and y in any order, with unknown keys ignored
    // even when nested, or a two-element array; surrounding space, tab, CR and LF are allowed, and
    // the full int range is kept.
    for (auto [text, expected] : {
             Case{R"({"x":100,"y":200})", {100, 200}},
             Case{R"({"x":100,"y":200,"z":true})", {100, 200}},
             Case{R"({"y":200,"x":100})", {100, 200}},
             Case{R"({"x":-2147483648,"y":2147483647})", {-2147483648, 2147483647}},
             Case{"[100,200]", {100, 200}},
             Case{" \t\r\n{\"x\":1,\"y\":2}\n ", {1, 2}},
             Case{R"({"x":1,"y":2,"other":{"x":5,"y":[1,2,3]}})", {1, 2}},
             Case{R"({"x":-0,"y":0})", {0, 0}},
         }) {
        auto parsed = quillet::parse_saved_position(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

// Each text must be refused: a missing, repeated or non-integer coordinate, a value beyond int,
// trailing bytes, a byte-order mark, invalid UTF-8 inside a string, unclosed input, and form feed,
// which is not JSON whitespace.
TEST(SavedPosition, RefusesEverythingElse) {
    for (const char* text : {
             R"({"x":100})",
             R"({"x":1.5,"y":2})",
             R"({"x":1e2,"y":2})",
             R"({"x":100,"y":200} trailing)",
             R"({"x":100,"y":200}{})",
             R"({"x":100,"x":5,"y":2})",
             R"({"x":1,"y":2,"y":2})",
             R"({"x":3000000000,"y":2})",
             R"({"x":-2147483649,"y":2})",
             R"({"x":"1","y":2})",
             R"({"x":null,"y":2})",
             R"({"x":[1],"y":2})",
             "[100]",
             "[100,200,300]",
             "[100,2.0]",
             "[[1],2]",
             "\xEF\xBB\xBF{\"x\":1,\"y\":2}",
             "{\"x\":1,\"y\":2,\"n\":\"\xff\"}",
             "100",
             "",
             "{\"x\":1,\n\"y\":2",
             "\f{\"x\":1,\"y\":2}",
         }) {
        EXPECT_FALSE(quillet::parse_saved_position(text)) << text;
    }
}

TEST(SavedPosition, WritesCompactJsonOnEveryMove) {
    TempDir dir;
    // The roaming/app folders do not exist yet, so the first save must make them.
    const auto path = quillet::window_position_path(dir.path() / "roaming" / "app");
    for (int i = 0; i < 10; ++i) {
        quillet::save_window_position(path, 1000 + i, -20 - i);
        EXPECT_EQ(read_file(path),
                  "{\"x\":" + std::to_string(1000 + i) + ",\"y\":" + std::to_string(-20 - i) + "}");
    }
    // The int extremes must be written in full.
    quillet::save_window_position(path, -2147483648, 2147483647);
    EXPECT_EQ(read_file(path), R"({"x":-2147483648,"y":2147483647})");
}

// The place is position plus size minus the start size, saturated to int. For example, (-30,110) +
// (610,370) - (280,280) gives (300,200). A 0 x 0 size leaves the position as it is. In the last
// case x comes to 2147483970 and y to -2147483660, which clamp to INT_MAX and INT_MIN.
TEST(SavedPosition, ThePetsPlaceIsTheWindowsBottomRightCorner) {
    const fw::PhysicalSize start{280, 280};
    struct Case {
        fw::PhysicalPosition position;
        fw::PhysicalSize size;
        quillet::SavedWindowPosition place;
    } cases[] = {
        {{300, 200}, {280, 280}, {300, 200}},  // the pet alone, at the start size
        {{-30, 110}, {610, 370}, {300, 200}},  // widened for the menu or a panel
        {{300, 114}, {280, 366}, {300, 200}},  // grown for a notice
        {{260, 160}, {320, 320}, {300, 200}},  // a large pet: where a start-size window goes
        {{300, 200}, {0, 0}, {300, 200}},      // size unknown
        {{2147483600, -2147483600}, {650, 220}, {2147483647, -2147483647 - 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillet::pet_place(c.position, c.size, start), c.place)
            << c.position.x << "," << c.position.y << " " << c.size.width << "x" << c.size.height;
    }
}

TEST(SavedPosition, SaveFailuresAreIgnored) {
    TempDir dir;
    // A plain file where a folder is needed makes the save fail; the test only requires that it
    // returns and writes nothing.
    write_file(dir.path() / "blocker", "a file where a folder should be");
    quillet::save_window_position(dir.path() / "blocker" / "window-position.json", 1, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "blocker" / "window-position.json"));
}

struct RestoreFixture : ::testing::Test {
    TempDir dir;
    fs::path path = dir.path() / "window-position.json";
    PetWindowHarness h;

    bool restore(std::string_view content) {
        write_file(path, content);
        return quillet::restore_window_position(*h.window, path);
    }
    // The window is first put at (7,7) and the log cleared, so a refused restore shows up as no
    // recorded move and an accepted one as the exact saved position.
    bool restores_at(int x, int y) {
        h.world->log.clear();
        h.record().position = {7, 7};
        bool moved = restore(quillet::format_saved_position({x, y}));
        if (moved) {
            EXPECT_EQ(h.record().position, (fw::PhysicalPosition{x, y}));
        } else {
            EXPECT_TRUE(h.moves().empty());
        }
        return moved;
    }
};

TEST_F(RestoreFixture, MissingOrUnusableFileIsNotRestored) {
    EXPECT_FALSE(quillet::restore_window_position(*h.window, path));
    EXPECT_FALSE(restore(R"({"x":100})"));
    EXPECT_TRUE(h.moves().empty());
    EXPECT_TRUE(restore(R"({"x":100,"y":200,"z":true})"));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{100, 200}));
    EXPECT_TRUE(restore("[300,400]"));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{300, 400}));
}

// With x = 1879, 1920 - 1879 = 41 pixels lie inside, which is accepted; at x = 1880 only 40
// remain, which is refused. The left, top and bottom edges are checked the same way, for example
// 999 + 41 = 1040.
TEST_F(RestoreFixture, MoreThanFortyPixelsMustLieInsideTheWorkArea) {
    // Work area (0, 0, 1920, 1040), window 280 x 280.
    EXPECT_TRUE(restores_at(1879, 500));
    EXPECT_FALSE(restores_at(1880, 500));
    EXPECT_TRUE(restores_at(-239, 500));
    EXPECT_FALSE(restores_at(-240, 500));
    EXPECT_TRUE(restores_at(500, -239));
    EXPECT_TRUE(restores_at(500, 999));
    EXPECT_FALSE(restores_at(500, -240));
    EXPECT_FALSE(restores_at(500, 1000));
    EXPECT_FALSE(restores_at(2147483647, 500)) << "right saturates, no overflow";
    EXPECT_FALSE(restores_at(-2147483648, -2147483648));
}

// The extra monitor's work area spans x from 1920 to 3200, so x = 2500 fits only while it is
// connected. With no monitors at all, nothing fits.
TEST_F(RestoreFixture, AnyConnectedMonitorWillDoButADisconnectedOneWillNot) {
    h.world->monitors.push_back(
        fw::Monitor{"screen-1", {1920, 0}, {1280, 1024}, 1.0, {1920, 0}, {1280, 984}});
    EXPECT_TRUE(restores_at(2500, 300));
    h.world->monitors.pop_back();
    EXPECT_FALSE(restores_at(2500, 300));
    h.world->monitors.clear();
    EXPECT_FALSE(restores_at(100, 100));
}

TEST_F(RestoreFixture, EveryFailureAnswersFalse) {
    const auto good = quillet::format_saved_position({100, 200});
    // Each injected backend failure (monitors, size or the move itself) must turn an otherwise
    // good restore into false.
    h.fail("main.available_monitors");
    EXPECT_FALSE(restore(good));
    h.world->failures.clear();
    h.fail("main.outer_size");
    EXPECT_FALSE(restore(good));
    h.world->failures.clear();
    h.fail("main.set_outer_position");
    EXPECT_FALSE(restore(good));
    fs::remove(path);
    fs::create_directories(path);  // a folder cannot be read as the file
    EXPECT_FALSE(quillet::restore_window_position(*h.window, path));
    fs::remove(path);
    h.world->failures.clear();
    // Leading whitespace alone parses, so it is the file's size that must refuse this one.
    EXPECT_FALSE(restore(std::string(8192, ' ') + good)) << "a file far larger than a position";
}

TEST_F(RestoreFixture, AFifoAtTheNameIsNoSavedPlaceAndIsNeverWaitedOn) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Should either call wait on the FIFO, its other end is opened after 2 s to let it go: a
    // writer that closes at once (the reader sees the end), or a reader that stays until the
    // writer is done (no broken pipe).
    auto within_two_seconds = [&](auto call, int other_end) {
        auto done = std::async(std::launch::async, call);
        bool prompt = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        int released = -1;
        if (!prompt) released = ::open(path.c_str(), other_end | O_NONBLOCK);
        if (other_end == O_WRONLY && released >= 0) ::close(std::exchange(released, -1));
        auto result = done.get();
        if (released >= 0) ::close(released);
        return std::pair{prompt, result};
    };
    auto [restored_promptly, restored] = within_two_seconds(
        [&] { return quillet::restore_window_position(*h.window, path); }, O_WRONLY);
    // Restoring must neither block on the FIFO nor treat it as a saved place.
    EXPECT_TRUE(restored_promptly);
    EXPECT_FALSE(restored);
    EXPECT_TRUE(h.moves().empty());

    auto [saved_promptly, _] = within_two_seconds(
        [&] {
            quillet::save_window_position(path, 1, 2);
            return true;
        },
        O_RDONLY);
    // Saving must not block either, and must leave the FIFO in place rather than replacing it with
    // a file.
    EXPECT_TRUE(saved_promptly);
    EXPECT_TRUE(fs::is_fifo(path));
}

}  // namespace
