#pragma once
// Window geometry in physical pixels.
#include <cstdint>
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

}  // namespace quillet::fw
