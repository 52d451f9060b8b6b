/*
 * Tests DockState, which holds an optional dock record and can be marked broken, and the JSON
 * records built from it with their fixed key order. It also tests release_window_dock and
 * remove_window_dock_file, which act on window-dock.json in the memory world's roaming folder. The
 * fixture points that folder at a temporary directory.
 */
#include "shell/dock_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"
#include "support/pet_window_harness.hpp"

namespace {

using quillet::DockState;
using quillet::testing_support::PetWindowHarness;
using quillet::testing_support::TempDir;
namespace fs = std::filesystem;

// Once marked broken, the state reads as empty, and both clear and set return false.
TEST(DockState, StartsEmptyAndABrokenLockReadsEmptyAndRefusesChanges) {
    DockState state;
    EXPECT_FALSE(state.current());
    ASSERT_TRUE(state.set({"Notes", "top"}));
    EXPECT_EQ(state.current()->application, "Notes");
    state.mark_broken();
    EXPECT_FALSE(state.current());
    EXPECT_FALSE(state.clear());
    EXPECT_FALSE(state.set({"Mail", "left"}));
}

// With no dock, the record still carries every key, with false, empty strings and zero targets.
TEST(CurrentWindowDock, AnswersTheRecordWithItsKeysInOrder) {
    DockState state;
    EXPECT_EQ(quillet::current_window_dock(state)->dump(),
              R"({"docked":false,"application":"","edge":"","targetX":0,"targetY":0})");
    state.set({"Notes", "desktop_item"});
    EXPECT_EQ(
        quillet::current_window_dock(state)->dump(),
        R"({"docked":true,"application":"Notes","edge":"desktop_item","targetX":0,"targetY":0})");
    state.mark_broken();
    // A broken state answers as not docked rather than failing.
    EXPECT_EQ(quillet::current_window_dock(state)->at("docked"), false);
}

TEST(DockRecords, FixedAnswersKeepTheirKeyOrder) {
    EXPECT_EQ(quillet::to_json(quillet::DockPatrolResult{}).dump(),
              R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
    EXPECT_EQ(quillet::to_json(quillet::DockFollowResult{}).dump(),
              R"({"status":"none","application":"","edge":""})");
}

struct DockFileFixture : ::testing::Test {
    TempDir temp;
    fs::path root = temp.path();
    PetWindowHarness h{false};
    void SetUp() override { h.world->roaming = root; }
};

// Release empties the state and deletes only window-dock.json, leaving the saved position beside
// it.
TEST_F(DockFileFixture, ReleaseEmptiesTheStateAndDeletesTheFile) {
    std::ofstream(root / "window-dock.json") << "{}";
    std::ofstream(root / "window-position.json") << "{}";
    DockState state;
    state.set({"Notes", "top"});
    EXPECT_TRUE(quillet::release_window_dock(*h.app, state));
    EXPECT_FALSE(state.current());
    EXPECT_FALSE(fs::exists(root / "window-dock.json"));
    EXPECT_TRUE(fs::exists(root / "window-position.json"));
    // No file, no folder, a broken lock: still null.
    EXPECT_TRUE(quillet::release_window_dock(*h.app, state));
    h.world->roaming.reset();
    state.mark_broken();
    EXPECT_TRUE(quillet::release_window_dock(*h.app, state));
}

// Removal leaves a directory that has the file's name, whether it has contents or is empty.
TEST_F(DockFileFixture, RemovalLeavesAFolderOfThatNameAlone) {
    fs::create_directories(root / "window-dock.json" / "inner");
    quillet::remove_window_dock_file(*h.app);
    EXPECT_TRUE(fs::exists(root / "window-dock.json" / "inner"));
    fs::remove(root / "window-dock.json" / "inner");
    quillet::remove_window_dock_file(*h.app);
    EXPECT_TRUE(fs::is_directory(root / "window-dock.json")) << "an empty folder is kept too";
}

}  // namespace
