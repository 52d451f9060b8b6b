#include "shell/window_motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace quillet {

namespace {

constexpr uint32_t kGlideDefaultSteps = 22;
constexpr uint32_t kGlideMinSteps = 12;
constexpr uint32_t kGlideMaxSteps = 120;
constexpr int kThrowFrames = 90;
constexpr double kThrowMaxSpeedX = 1500;
constexpr double kThrowMinSpeedY = -1200;  // upwards
constexpr double kThrowMaxSpeedY = 900;    // downwards
constexpr double kGravityPerFrame = 25;
constexpr double kFramesPerSecond = 60;
constexpr double kWallBounce = 0.42;
constexpr int64_t kFloorMargin = 12;
constexpr int kDropSteps = 30;
constexpr uint32_t kMinLogicalSide = 220;
constexpr uint32_t kMaxLogicalWidth = 650;
constexpr uint32_t kMaxLogicalHeight = 480;
constexpr int64_t kCornerMargin = 24;

void wait_frame(const FramePause& pause) {
    if (pause) {
        pause(kFramePause);
    } else {
        std::this_thread::sleep_for(kFramePause);
    }
}

fw::PhysicalPosition to_position(double x, double y) {
    return {coordinate_to_i32(x), coordinate_to_i32(y)};
}

int64_t floor_of(const WorkArea& area, fw::PhysicalSize size) {
    return int64_t{area.y} + area.height - size.height - kFloorMargin;
}

Result<fw::WindowPtr> pet_window(fw::App& app) {
    auto window = app.get_window(kPetWindowLabel);
    if (!window) return fail(kPetWindowMissing);
    return window;
}

// Position, size and work area of the current monitor, queried in that order.
struct Placement {
    fw::PhysicalPosition position;
    fw::PhysicalSize size;
    WorkArea area;
};

Result<Placement> read_placement(fw::Window& window) {
    auto position = window.outer_position();
    if (!position) return fail(position.error());
    auto size = window.outer_size();
    if (!size) return fail(size.error());
    auto monitor = window.current_monitor();
    if (!monitor) return fail(monitor.error());
    if (!*monitor) return fail(kNoCurrentMonitor);
    return Placement{*position, *size, work_area_of(**monitor)};
}

Status play(fw::Window& window, const std::vector<fw::PhysicalPosition>& path,
            const FramePause& pause) {
    for (const auto& position : path) {
        if (auto moved = window.set_position(position); !moved) return moved;
        wait_frame(pause);
    }
    return {};
}

}  // namespace

int32_t saturate_i32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t coordinate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(rounded);
}

uint32_t size_to_u32(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    if (rounded <= 0) return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(rounded);
}

WorkArea work_area_of(const fw::Monitor& monitor) {
    return {monitor.work_area_position.x, monitor.work_area_position.y,
            monitor.work_area_size.width, monitor.work_area_size.height};
}

uint32_t glide_step_count(std::optional<uint64_t> duration_ms) {
    if (!duration_ms) return kGlideDefaultSteps;
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(*duration_ms / kFramePause.count(), kGlideMinSteps, kGlideMaxSteps));
}

std::vector<fw::PhysicalPosition> glide_path(fw::PhysicalPosition start, int32_t target_x,
                                             int32_t target_y, int32_t arc_height,
                                             std::optional<uint64_t> duration_ms) {
    const uint32_t steps = glide_step_count(duration_ms);
    // 64-bit deltas are exact as doubles, so the last step lands exactly on the target.
    const double dx = static_cast<double>(int64_t{target_x} - start.x);
    const double dy = static_cast<double>(int64_t{target_y} - start.y);
    std::vector<fw::PhysicalPosition> path;
    path.reserve(steps);
    for (uint32_t u = 1; u <= steps; ++u) {
        const double w = static_cast<double>(u) / steps;
        const double e = 1 - std::pow(1 - w, 3);  // ease-out cubic
        const double x = start.x + e * dx;
        const double y = start.y + e * dy + arc_height * std::sin(-std::numbers::pi * w);
        path.push_back(to_position(x, y));
    }
    return path;
}

ThrowPath throw_path(fw::PhysicalPosition start, fw::PhysicalSize size, const WorkArea& area,
                     double velocity_x, double velocity_y) {
    const double left = area.x;
    const double right = saturate_i32(int64_t{area.x} + area.width - size.width);
    const double floor = saturate_i32(floor_of(area, size));
    double vx = std::clamp(velocity_x, -kThrowMaxSpeedX, kThrowMaxSpeedX);
    double vy = std::clamp(velocity_y, kThrowMinSpeedY, kThrowMaxSpeedY);
    double x = start.x;
    double y = start.y;
    ThrowPath path;
    path.frames.reserve(kThrowFrames);
    for (int frame = 0; frame < kThrowFrames; ++frame) {
        vy += kGravityPerFrame;
        const double gx = x + vx / kFramesPerSecond;
        x = std::min(right, std::max(left, gx));
        y = std::min(floor, y + vy / kFramesPerSecond);
        path.frames.push_back(to_position(x, y));
        if (y >= floor) {
            path.landed = true;
            break;
        }
        if (gx < left) vx = std::abs(vx) * kWallBounce;
        if (std::max(left, gx) > right) vx = -std::abs(vx) * kWallBounce;
    }
    return path;
}

std::vector<fw::PhysicalPosition> drop_path(fw::PhysicalPosition start, fw::PhysicalSize size,
                                            const WorkArea& area) {
    int32_t x = start.x;
    if (start.x < area.x) {
        x = area.x;
    } else {
        const int64_t rightmost =
            std::max<int64_t>(area.x, int64_t{area.x} + area.width - size.width);
        x = saturate_i32(std::min<int64_t>(start.x, rightmost));
    }
    const int64_t floor = saturate_i32(floor_of(area, size));
    const double distance = static_cast<double>(floor - start.y);
    std::vector<fw::PhysicalPosition> path;
    path.reserve(kDropSteps);
    for (int i = 1; i <= kDropSteps; ++i) {
        const double t = static_cast<double>(i) / kDropSteps;
        path.push_back({x, coordinate_to_i32(start.y + t * t * distance)});
    }
    return path;
}

std::optional<ResizePlan> resize_plan(fw::PhysicalSize size, fw::PhysicalPosition position,
                                      double scale, uint32_t width, uint32_t height,
                                      const std::optional<std::string>& anchor) {
    const uint32_t logical_w = std::clamp(width, kMinLogicalSide, kMaxLogicalWidth);
    const uint32_t logical_h = std::clamp(height, kMinLogicalSide, kMaxLogicalHeight);
    const fw::PhysicalSize next{size_to_u32(logical_w * scale), size_to_u32(logical_h * scale)};
    if (next == size) return std::nullopt;
    const bool keep_left = anchor && *anchor == "left";
    const int32_t x = keep_left
                          ? position.x
                          : saturate_i32(int64_t{position.x} + int64_t{size.width} - next.width);
    const int32_t y = saturate_i32(int64_t{position.y} + int64_t{size.height} - next.height);
    return ResizePlan{next, {x, y}};
}

fw::PhysicalPosition bottom_right_position(const WorkArea& area, fw::PhysicalSize size) {
    return {saturate_i32(int64_t{area.x} + area.width - size.width - kCornerMargin),
            saturate_i32(int64_t{area.y} + area.height - size.height - kCornerMargin)};
}

Status animate_pet_window(fw::App& app, int32_t target_x, int32_t target_y, int32_t arc_height,
                          std::optional<uint64_t> duration_ms, const FramePause& pause) {
    auto window = pet_window(app);
    if (!window) return fail(window.error());
    auto start = (*window)->outer_position();
    if (!start) return fail(start.error());
    return play(**window, glide_path(*start, target_x, target_y, arc_height, duration_ms), pause);
}

Status throw_pet(fw::App& app, double velocity_x, double velocity_y, const FramePause& pause) {
    auto window = pet_window(app);
    if (!window) return fail(window.error());
    auto placement = read_placement(**window);
    if (!placement) return fail(placement.error());
    auto path =
        throw_path(placement->position, placement->size, placement->area, velocity_x, velocity_y);
    for (std::size_t i = 0; i < path.frames.size(); ++i) {
        if (auto moved = (*window)->set_position(path.frames[i]); !moved) return moved;
        // A landing ends the throw at once; every other frame is followed by a pause.
        if (path.landed && i + 1 == path.frames.size()) break;
        wait_frame(pause);
    }
    return {};
}

Status drop_pet_to_desktop(fw::App& app, const FramePause& pause) {
    auto window = pet_window(app);
    if (!window) return fail(window.error());
    auto placement = read_placement(**window);
    if (!placement) return fail(placement.error());
    return play(**window, drop_path(placement->position, placement->size, placement->area), pause);
}

Status resize_pet_window(fw::App& app, uint32_t width, uint32_t height,
                         const std::optional<std::string>& anchor) {
    auto window = pet_window(app);
    if (!window) return fail(window.error());
    auto size = (*window)->outer_size();
    if (!size) return fail(size.error());
    auto position = (*window)->outer_position();
    if (!position) return fail(position.error());
    auto scale = (*window)->scale_factor();
    if (!scale) return fail(scale.error());
    auto plan = resize_plan(*size, *position, *scale, width, height, anchor);
    if (!plan) return {};
    // The window has no frame, so its inner and outer sizes are the same.
    if (auto sized = (*window)->set_size(plan->size); !sized) return sized;
    return (*window)->set_position(plan->position);
}

Status set_always_on_top(fw::App& app, bool enabled) {
    auto window = pet_window(app);
    if (!window) return fail(window.error());
    return (*window)->set_always_on_top(enabled);
}

Status place_pet_at_bottom_right(fw::Window& window) {
    auto monitor = window.current_monitor();
    if (!monitor) return fail(monitor.error());
    if (!*monitor) return {};
    auto size = window.outer_size();
    if (!size) return fail(size.error());
    return window.set_position(bottom_right_position(work_area_of(**monitor), *size));
}

}  // namespace quillet
