#include "shell/window_motion.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/pet_window_harness.hpp"

namespace {

using quillet::testing_support::PetWindowHarness;
namespace fw = quillet::fw;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Counts the frame pauses instead of sleeping; each must be 16 ms.
struct Pauses {
    int count = 0;
    std::function<void()> on_pause;
    quillet::FramePause pause() {
        return [this](std::chrono::milliseconds ms) {
            EXPECT_EQ(ms, std::chrono::milliseconds(16));
            ++count;
            if (on_pause) on_pause();
        };
    }
};

TEST(Conversions, RoundHalfAwayFromZeroAndSaturate) {
    EXPECT_EQ(quillet::coordinate_to_i32(2.5), 3);
    EXPECT_EQ(quillet::coordinate_to_i32(-2.5), -3);
    EXPECT_EQ(quillet::coordinate_to_i32(std::nan("")), 0);
    EXPECT_EQ(quillet::coordinate_to_i32(1e20), kMax);
    EXPECT_EQ(quillet::coordinate_to_i32(-1e20), kMin);
    EXPECT_EQ(quillet::size_to_u32(329.5), 330u);
    EXPECT_EQ(quillet::size_to_u32(-4), 0u);
    EXPECT_EQ(quillet::size_to_u32(1e12), std::numeric_limits<uint32_t>::max());
}

TEST(Glide, StepCountFollowsDuration) {
    struct Case {
        std::optional<uint64_t> duration;
        int steps;
    };
    for (auto [duration, steps] :
         {Case{std::nullopt, 22}, Case{0, 12}, Case{100, 12}, Case{1200, 75}, Case{1500, 93},
          Case{5000, 120}, Case{std::numeric_limits<uint64_t>::max(), 120}}) {
        PetWindowHarness h;
        Pauses pauses;
        ASSERT_TRUE(quillet::animate_pet_window(*h.app, 900, 400, 0, duration, pauses.pause()));
        auto moves = h.moves();
        ASSERT_EQ(static_cast<int>(moves.size()), steps);
        EXPECT_EQ(pauses.count, steps) << "a pause follows every step, the last one too";
        EXPECT_EQ(moves.back(), (fw::PhysicalPosition{900, 400}));
    }
}

TEST(Glide, EasesOutAlongTheArc) {
    PetWindowHarness h;
    h.record().position = {0, 500};
    Pauses pauses;
    ASSERT_TRUE(quillet::animate_pet_window(*h.app, 0, 500, 40, std::nullopt, pauses.pause()));
    auto moves = h.moves();
    ASSERT_EQ(moves.size(), 22u);
    EXPECT_EQ(moves[10], (fw::PhysicalPosition{0, 460})) << "highest at the middle step";
    for (const auto& m : moves) EXPECT_LE(m.y, 500);
    EXPECT_EQ(moves.back(), (fw::PhysicalPosition{0, 500}));

    // Ease-out: the first step covers more ground than the last.
    auto path = quillet::glide_path({0, 0}, 1000, 0, 0, std::nullopt);
    EXPECT_GT(path[0].x - 0, path[21].x - path[20].x);
    for (std::size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i].x, path[i - 1].x);
}

TEST(Glide, ToItsOwnPlaceMovesOnTheSpot) {
    PetWindowHarness h;
    Pauses pauses;
    ASSERT_TRUE(quillet::animate_pet_window(*h.app, 100, 100, 0, 320, pauses.pause()));
    auto moves = h.moves();
    ASSERT_EQ(moves.size(), 20u);
    for (const auto& m : moves) EXPECT_EQ(m, (fw::PhysicalPosition{100, 100}));
}

TEST(Glide, FarTargetsNeitherOverflowNorMissTheTarget) {
    auto path = quillet::glide_path({kMin, kMax}, kMax, kMin, 0, std::nullopt);
    for (std::size_t i = 1; i < path.size(); ++i) {
        EXPECT_GE(path[i].x, path[i - 1].x);
        EXPECT_LE(path[i].y, path[i - 1].y);
    }
    EXPECT_EQ(path.back(), (fw::PhysicalPosition{kMax, kMin}));
    // An arc past the range's end saturates instead of wrapping.
    auto high = quillet::glide_path({0, kMin + 5}, 0, kMin + 5, kMax, std::nullopt);
    EXPECT_EQ(high[10].y, kMin);
}

TEST(Throw, SpeedsAreLimited) {
    const fw::PhysicalSize size{280, 280};
    const quillet::WorkArea area{0, 0, 1920, 1040};
    auto same = [&](double vx1, double vy1, double vx2, double vy2) {
        return quillet::throw_path({800, 400}, size, area, vx1, vy1).frames ==
               quillet::throw_path({800, 400}, size, area, vx2, vy2).frames;
    };
    EXPECT_TRUE(same(3000, 0, 1500, 0));
    EXPECT_TRUE(same(-3000, 0, -1500, 0));
    EXPECT_TRUE(same(0, 2000, 0, 900));
    EXPECT_TRUE(same(0, -5000, 0, -1200));
    EXPECT_FALSE(same(0, -1100, 0, -1200));
}

TEST(Throw, FallsOntoTheFloorAndStopsWithoutAPause) {
    PetWindowHarness h;
    h.record().position = {800, 100};
    Pauses pauses;
    ASSERT_TRUE(quillet::throw_pet(*h.app, 0, 0, pauses.pause()));
    auto moves = h.moves();
    ASSERT_EQ(moves.size(), 56u);
    EXPECT_EQ(moves.back(), (fw::PhysicalPosition{800, 748}));  // 12 px above the work area's end
    EXPECT_EQ(pauses.count, 55);
    for (std::size_t i = 0; i + 1 < moves.size(); ++i) EXPECT_LT(moves[i].y, 748);
}

TEST(Throw, StraightUpEndsInMidAirAfterNinetyFrames) {
    PetWindowHarness h;
    h.record().position = {800, 748};
    Pauses pauses;
    ASSERT_TRUE(quillet::throw_pet(*h.app, 0, -1200, pauses.pause()));
    auto moves = h.moves();
    ASSERT_EQ(moves.size(), 90u);
    EXPECT_EQ(pauses.count, 90);
    int highest = 748;
    for (const auto& m : moves) highest = std::min(highest, m.y);
    EXPECT_EQ(highest, 278);
    EXPECT_EQ(moves.back().y, 654);
}

TEST(Throw, BouncesOffTheSideWallsAtFortyTwoPercent) {
    const fw::PhysicalSize size{280, 280};
    const quillet::WorkArea area{0, 0, 1920, 1040};  // right = 1640
    auto right = quillet::throw_path({1600, 100}, size, area, 1500, -1200).frames;
    EXPECT_EQ(right[0].x, 1625);
    EXPECT_EQ(right[1].x, 1640) << "held at the wall for the frame that hits it";
    EXPECT_EQ(right[2].x, 1630) << "1640 - 630 / 60, rounded half away from zero";
    EXPECT_EQ(right[3].x, 1619);

    auto left = quillet::throw_path({40, 100}, size, area, -1500, -1200).frames;
    EXPECT_EQ(left[0].x, 15);
    EXPECT_EQ(left[1].x, 0);
    EXPECT_EQ(left[2].x, 11);
    for (const auto& f : left) EXPECT_GE(f.x, 0);
}

TEST(Throw, BelowTheFloorLandsOnTheFirstFrame) {
    PetWindowHarness h;
    h.record().position = {500, 900};
    Pauses pauses;
    ASSERT_TRUE(quillet::throw_pet(*h.app, 300, 0, pauses.pause()));
    EXPECT_EQ(h.moves(), (std::vector<fw::PhysicalPosition>{{505, 748}}));
    EXPECT_EQ(pauses.count, 0);
}

TEST(Drop, FallsInThirtyEasedStepsOntoTheFloor) {
    PetWindowHarness h;
    h.record().position = {500, 100};
    Pauses pauses;
    ASSERT_TRUE(quillet::drop_pet_to_desktop(*h.app, pauses.pause()));
    auto moves = h.moves();
    ASSERT_EQ(moves.size(), 30u);
    EXPECT_EQ(pauses.count, 30);
    EXPECT_EQ(moves.back(), (fw::PhysicalPosition{500, 748}));
    EXPECT_LT(moves[1].y - moves[0].y, moves[29].y - moves[28].y) << "falls faster and faster";
}

TEST(Drop, ColumnStaysInsideTheWorkArea) {
    const fw::PhysicalSize size{280, 280};
    const quillet::WorkArea area{0, 0, 1920, 1040};
    EXPECT_EQ(quillet::drop_path({1800, 0}, size, area).back(), (fw::PhysicalPosition{1640, 748}));
    EXPECT_EQ(quillet::drop_path({-50, 0}, size, area).back(), (fw::PhysicalPosition{0, 748}));
    EXPECT_EQ(quillet::drop_path({300, 0}, {2500, 280}, area).back().x, 0)
        << "a window wider than the work area lines up with its left edge";
    // Below the floor it rises onto it.
    auto rise = quillet::drop_path({300, 1000}, size, area);
    EXPECT_EQ(rise.back(), (fw::PhysicalPosition{300, 748}));
    EXPECT_LT(rise[5].y, 1000);
    for (std::size_t i = 1; i < rise.size(); ++i) EXPECT_LE(rise[i].y, rise[i - 1].y);
}

TEST(Motion, MissingWindowOrMonitorIsReportedBeforeAnyMove) {
    PetWindowHarness none(false);
    Pauses pauses;
    EXPECT_EQ(quillet::animate_pet_window(*none.app, 0, 0, 0, std::nullopt, pauses.pause()).error(),
              "找不到桌宠窗口");
    EXPECT_EQ(quillet::throw_pet(*none.app, 0, 0, pauses.pause()).error(), "找不到桌宠窗口");
    EXPECT_EQ(quillet::drop_pet_to_desktop(*none.app, pauses.pause()).error(), "找不到桌宠窗口");
    EXPECT_EQ(quillet::resize_pet_window(*none.app, 300, 300, std::nullopt).error(),
              "找不到桌宠窗口");
    EXPECT_EQ(quillet::set_always_on_top(*none.app, true).error(), "找不到桌宠窗口");

    PetWindowHarness h;
    h.world->monitors.clear();
    EXPECT_EQ(quillet::throw_pet(*h.app, 0, 0, pauses.pause()).error(), "找不到当前显示器");
    EXPECT_EQ(quillet::drop_pet_to_desktop(*h.app, pauses.pause()).error(), "找不到当前显示器");
    EXPECT_TRUE(quillet::place_pet_at_bottom_right(*h.window)) << "quietly does nothing";
    EXPECT_TRUE(h.moves().empty());
    EXPECT_EQ(pauses.count, 0);
}

TEST(Motion, FailingQueryEndsWithItsText) {
    for (const char* query : {"main.outer_position", "main.outer_size", "main.current_monitor"}) {
        PetWindowHarness h;
        h.fail(query, std::string("no ") + query);
        Pauses pauses;
        EXPECT_EQ(quillet::throw_pet(*h.app, 0, 0, pauses.pause()).error(),
                  std::string("no ") + query);
        EXPECT_EQ(quillet::drop_pet_to_desktop(*h.app, pauses.pause()).error(),
                  std::string("no ") + query);
        EXPECT_TRUE(h.moves().empty());
    }
    PetWindowHarness h;
    h.fail("main.current_monitor", "monitor query refused");
    EXPECT_EQ(quillet::resize_pet_window(*h.app, 300, 300, std::nullopt).error(),
              "monitor query refused");
    EXPECT_EQ(quillet::place_pet_at_bottom_right(*h.window).error(), "monitor query refused");
}

TEST(Motion, RefusedMoveStopsTheMotionWhereItIs) {
    PetWindowHarness h;
    h.record().position = {500, 100};
    Pauses pauses;
    pauses.on_pause = [&] {
        if (pauses.count == 3) h.fail("main.set_outer_position", "move refused");
    };
    EXPECT_EQ(quillet::drop_pet_to_desktop(*h.app, pauses.pause()).error(), "move refused");
    EXPECT_EQ(pauses.count, 3);
    EXPECT_EQ(h.moves().size(), 4u) << "three made, the fourth refused, none after it";
    EXPECT_EQ(h.record().position, h.moves()[2]);
}

TEST(Resize, ClampsScalesAndKeepsTheBottomRightEdges) {
    PetWindowHarness h;
    h.world->monitors[0].scale_factor = 1.5;
    ASSERT_TRUE(quillet::resize_pet_window(*h.app, 100, 1000, std::nullopt));
    EXPECT_EQ(h.record().inner, (fw::PhysicalSize{330, 720}));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{50, -340}));  // edges stay at 380, 380
    EXPECT_EQ(h.changes(), (std::vector<std::string>{"main.set_inner_size 330x720",
                                                     "main.set_outer_position 50,-340"}));
}

TEST(Resize, LeftAnchorKeepsTheLeftEdge) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::resize_pet_window(*h.app, 400, 300, std::string("left")));
    EXPECT_EQ(h.record().inner, (fw::PhysicalSize{400, 300}));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{100, 80}));
    // Any other anchor keeps the right edge.
    PetWindowHarness r;
    ASSERT_TRUE(quillet::resize_pet_window(*r.app, 400, 300, std::string("Left")));
    EXPECT_EQ(r.record().position, (fw::PhysicalPosition{-20, 80}));
}

TEST(Resize, SameSizeChangesNothing) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::resize_pet_window(*h.app, 280, 280, std::nullopt));
    EXPECT_TRUE(h.changes().empty());
}

TEST(Resize, RefusedSizeLeavesThePositionAlone) {
    PetWindowHarness h;
    h.fail("main.set_inner_size", "size refused");
    EXPECT_EQ(quillet::resize_pet_window(*h.app, 400, 400, std::nullopt).error(), "size refused");
    EXPECT_TRUE(h.moves().empty());
}

TEST(AlwaysOnTop, SetsTheFlagOrPassesTheFailureOn) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::set_always_on_top(*h.app, true));
    EXPECT_TRUE(h.record().always_on_top);
    ASSERT_TRUE(quillet::set_always_on_top(*h.app, false));
    EXPECT_FALSE(h.record().always_on_top);
    h.fail("main.set_always_on_top", "pin refused");
    EXPECT_EQ(quillet::set_always_on_top(*h.app, true).error(), "pin refused");
}

TEST(BottomRight, TwentyFourPixelsFromBothEdgesOfTheCurrentWorkArea) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::place_pet_at_bottom_right(*h.window));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{1616, 736}));

    // A second monitor right of the first, with a bar on its left.
    h.world->monitors.push_back(
        fw::Monitor{"screen-1", {1920, 0}, {1280, 1024}, 1.0, {1968, 0}, {1232, 984}});
    h.record().monitor_index = 1;
    ASSERT_TRUE(quillet::place_pet_at_bottom_right(*h.window));
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{1968 + 1232 - 280 - 24, 984 - 280 - 24}));

    EXPECT_EQ(quillet::bottom_right_position({kMax - 10, 0, 4000, 1040}, {280, 280}).x, kMax)
        << "saturates instead of wrapping";
}

}  // namespace
