#pragma once
// Window geometry in physical pixels.
#include <cstdint>
#include <span>
#include <string>

namespace quillet::fw {

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;  // the monitor's top-left corner
    PhysicalSize size;
    double scale_factor = 1.0;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    bool operator==(const Monitor&) const = default;
};

// The monitor a window is on, the rule of every backend: the one that holds the largest part of
// the window's outer rectangle; for a window on no monitor, the one whose rectangle is nearest
// to the window's centre. Of equals, the first listed. Null when there is no monitor.
const Monitor* monitor_of_window(std::span<const Monitor> monitors, PhysicalPosition position,
                                 PhysicalSize size);

}  // namespace quillet::fw
