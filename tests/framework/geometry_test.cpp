#include "framework/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "framework/memory/memory_backend.hpp"

namespace fw = quillet::fw;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

fw::Monitor screen(std::string name, fw::PhysicalPosition at, fw::PhysicalSize size) {
    return fw::Monitor{std::move(name), at, size, 1.0, at, size};
}

const fw::Monitor kLeft = screen("left", {0, 0}, {1920, 1080});
const fw::Monitor kRight = screen("right", {1920, 0}, {1280, 1024});
// A small monitor beside the left one, half-way down its edge.
const fw::Monitor kSmall = screen("small", {1920, 400}, {400, 200});
const fw::Monitor kFar = screen("far", {kMax - 500, 0}, {500, 1000});

TEST(MonitorOfWindow, LargestShareOfTheWindowElseNearestToItsCentre) {
    struct Case {
        const char* what;
        std::vector<fw::Monitor> monitors;
        fw::PhysicalPosition position;
        fw::PhysicalSize size;
        const char* expected;  // null: no monitor
    };
    const Case cases[] = {
        {"no monitor", {}, {0, 0}, {280, 280}, nullptr},
        {"wholly on one", {kLeft, kRight}, {100, 100}, {280, 280}, "left"},
        {"most of it on the second", {kLeft, kRight}, {1800, 100}, {280, 280}, "right"},
        {"centre on a small monitor, most on the large one",
         {kLeft, kSmall},
         {1500, 0},
         {900, 1000},
         "left"},
        {"equal shares: the first listed", {kLeft, kRight}, {1780, 100}, {280, 280}, "left"},
        {"equal shares, other order", {kRight, kLeft}, {1780, 100}, {280, 280}, "right"},
        {"on none, right of both", {kLeft, kRight}, {4000, 100}, {280, 280}, "right"},
        {"on none, above both", {kLeft, kRight}, {100, -1000}, {280, 280}, "left"},
        {"at the end of the coordinate range", {kLeft, kFar}, {kMax - 100, 0}, {280, 280}, "far"},
    };
    for (const auto& c : cases) {
        const fw::Monitor* found = fw::monitor_of_window(c.monitors, c.position, c.size);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.what;
        } else {
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(found->name, c.expected) << c.what;
        }
    }
}

TEST(MonitorOfWindow, IsTheMemoryBackendsCurrentMonitor) {
    fw::AppContext context;
    context.windows = {fw::memory::hidden_window("main", "index.html")};
    fw::memory::MemoryApp memory(context);
    memory.world->monitors = {kLeft, kSmall};
    auto& record = memory.world->windows["main"];
    record.position = {1500, 0};
    record.inner = {900, 1000};
    auto current = memory.app->get_window("main")->current_monitor();
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->name, "left");
}

}  // namespace
