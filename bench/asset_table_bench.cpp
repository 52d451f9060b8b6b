// Figures of the embedded asset table: lookups per second (hits and misses) and the time to
// serve index.html (decompression, nonces and policy).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "framework/asset_protocol.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// An empty asm statement that takes the value's address and clobbers memory makes the compiler
// treat each lookup result as used, so the timed loop cannot be optimised away.
template <class T>
inline void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace

int main() {
    auto table = quillet::config::embedded_asset_table();
    auto rows = table->rows();
    // An empty table prints a hint and exits with status 0, not a failure.
    if (rows.empty()) {
        std::printf("asset table: empty (build the pages first: npm --prefix web run build)\n");
        return 0;
    }
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.emplace_back(row.key);
    // Every real key gets a copy with ".missing" appended, so half of all lookups are misses.
    for (const auto& row : rows) keys.push_back(std::string(row.key) + ".missing");

    // Lookups: every key and as many misses, round after round.
    const int rounds = std::max<int>(1, 4'000'000 / static_cast<int>(keys.size()));
    // Rounds are 4,000,000 / keys and at least 1: 100 rows give 200 keys and 20,000 rounds, which
    // is 4 million lookups.
    size_t found = 0;
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& key : keys) {
            auto hit = table->lookup(key);
            keep(hit);
            found += hit.has_value();
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double lookups = double(rounds) * double(keys.size());
    std::printf("asset table: %zu rows, %.1f million lookups/s (%.1f ns each, half misses)\n",
                rows.size(), lookups / seconds / 1e6, seconds / lookups * 1e9);
    // Only the real keys should hit, so the expected count is rounds times rows.
    if (found != size_t(rounds) * rows.size()) std::printf("unexpected lookup results\n");

    // Serving index.html.
    auto context = quillet::config::create_app_context();
    std::vector<double> times;
    size_t bytes = 0;
    // The p99 is index size * 99 / 100, which is entry 1980 of the 2000 sorted times.
    for (int i = 0; i < 2000; ++i) {
        auto t0 = Clock::now();
        auto response = quillet::fw::serve_page_asset(context, "/");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!response) {
            std::printf("serving index.html failed: %s\n", response.error().c_str());
            return 1;
        }
        // Holds the body size of the last serve, which is the one printed.
        bytes = response->body.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("serve index.html (%zu bytes): median %.1f us, p99 %.1f us\n", bytes,
                times[times.size() / 2], times[times.size() * 99 / 100]);
    return 0;
}
