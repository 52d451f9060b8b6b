/*
 * Chooses a window's monitor by largest overlap with its outer rectangle, falling back to the
 * monitor nearest its centre; all edge sums are widened to 64 bits.
 */
#include "framework/geometry.hpp"

#include <algorithm>

namespace quillet::fw {

namespace {

// Sums in 64 bits: a 32-bit position plus a 32-bit size does not fit 32 bits.
int64_t overlap(const Monitor& m, PhysicalPosition p, PhysicalSize s) {
    int64_t left = std::max<int64_t>(m.position.x, p.x);
    int64_t top = std::max<int64_t>(m.position.y, p.y);
    int64_t right = std::min<int64_t>(int64_t{m.position.x} + m.size.width, int64_t{p.x} + s.width);
    int64_t bottom =
        std::min<int64_t>(int64_t{m.position.y} + m.size.height, int64_t{p.y} + s.height);
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

// Squared distance from a point to a monitor's rectangle (0 inside it).
int64_t distance2(const Monitor& m, int64_t x, int64_t y) {
    // Each axis takes the gap outside the rectangle, or 0 inside it: for a monitor spanning x 0 to
    // 1920, x = 2000 gives 80 and x = 500 gives 0.
    int64_t dx = std::max<int64_t>(
        {int64_t{m.position.x} - x, 0, x - (int64_t{m.position.x} + m.size.width)});
    int64_t dy = std::max<int64_t>(
        {int64_t{m.position.y} - y, 0, y - (int64_t{m.position.y} + m.size.height)});
    return dx * dx + dy * dy;
}

}  // namespace

const Monitor* monitor_of_window(std::span<const Monitor> monitors, PhysicalPosition position,
                                 PhysicalSize size) {
    if (monitors.empty()) return nullptr;
    const Monitor* best = nullptr;
    int64_t best_overlap = 0;
    for (const auto& m : monitors) {
        int64_t o = overlap(m, position, size);
        // Strict > keeps the first of equal overlaps, and a zero overlap never selects a monitor.
        if (o > best_overlap) {
            best_overlap = o;
            best = &m;
        }
    }
    if (best) return best;
    int64_t cx = int64_t{position.x} + size.width / 2;
    int64_t cy = int64_t{position.y} + size.height / 2;
    // monitors is not empty here, so the result can be dereferenced; min_element returns the first
    // of equal distances.
    return &*std::ranges::min_element(monitors, {},
                                      [&](const Monitor& m) { return distance2(m, cx, cy); });
}

}  // namespace quillet::fw
