#pragma once
// Moving, sizing and pinning the pet window "main": eased glides, throws under gravity, drops
// onto the floor of the work area, anchored resizes and the bottom-right placement. Every
// coordinate is in physical pixels. The motion paths are computed up front by pure functions;
// the commands then set one position per frame with a 16 ms pause between frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/geometry.hpp"
#include "framework/window.hpp"

namespace quillet {

inline constexpr const char* kPetWindowLabel = "main";
inline constexpr const char* kPetWindowMissing = "找不到桌宠窗口";
inline constexpr const char* kNoCurrentMonitor = "找不到当前显示器";
inline constexpr std::chrono::milliseconds kFramePause{16};

// Waits between two frames of a motion. Empty means a real sleep of the given time.
using FramePause = std::function<void(std::chrono::milliseconds)>;

// Geometry arithmetic: sums in 64 bits, saturated to the 32-bit range.
int32_t saturate_i32(int64_t value);
// A computed coordinate as a position component: half away from zero, NaN 0, saturated.
int32_t coordinate_to_i32(double value);
// A computed size: half away from zero, NaN 0, limited to 0..4294967295.
uint32_t size_to_u32(double value);

struct WorkArea {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
WorkArea work_area_of(const fw::Monitor& monitor);

// Number of glide steps: durationMs / 16 within 12..120, or 22 without a duration.
uint32_t glide_step_count(std::optional<uint64_t> duration_ms);

// The positions of a glide from start to target (start excluded, target last).
std::vector<fw::PhysicalPosition> glide_path(fw::PhysicalPosition start, int32_t target_x,
                                             int32_t target_y, int32_t arc_height,
                                             std::optional<uint64_t> duration_ms);

// The positions of a throw, one per frame (at most 90). When the last one lies on the floor
// the throw landed and ends without a pause after it.
struct ThrowPath {
    std::vector<fw::PhysicalPosition> frames;
    bool landed = false;
};
ThrowPath throw_path(fw::PhysicalPosition start, fw::PhysicalSize size, const WorkArea& area,
                     double velocity_x, double velocity_y);

// The 30 positions of a straight fall (or rise) onto the floor of the work area.
std::vector<fw::PhysicalPosition> drop_path(fw::PhysicalPosition start, fw::PhysicalSize size,
                                            const WorkArea& area);

// New size and position of an anchored resize; nothing when the size stays the same.
struct ResizePlan {
    fw::PhysicalSize size;
    fw::PhysicalPosition position;
};
std::optional<ResizePlan> resize_plan(fw::PhysicalSize size, fw::PhysicalPosition position,
                                      double scale, uint32_t width, uint32_t height,
                                      const std::optional<std::string>& anchor);

// The bottom-right corner of the work area, 24 pixels from the right and bottom edges.
fw::PhysicalPosition bottom_right_position(const WorkArea& area, fw::PhysicalSize size);

// Commands. Each looks up the window "main" first.
Status animate_pet_window(fw::App& app, int32_t target_x, int32_t target_y, int32_t arc_height,
                          std::optional<uint64_t> duration_ms, const FramePause& pause = {});
Status throw_pet(fw::App& app, double velocity_x, double velocity_y, const FramePause& pause = {});
Status drop_pet_to_desktop(fw::App& app, const FramePause& pause = {});
Status resize_pet_window(fw::App& app, uint32_t width, uint32_t height,
                         const std::optional<std::string>& anchor);
Status set_always_on_top(fw::App& app, bool enabled);

// Puts the window into the bottom-right corner of its monitor's work area; without a current
// monitor it does nothing and succeeds.
Status place_pet_at_bottom_right(fw::Window& window);

}  // namespace quillet
