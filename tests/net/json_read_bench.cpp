// Benchmark of the service JSON reader on wide and deep replies: the time to read a profile
// reply whose record carries many keys beside the three read, strictly as the envelope reader
// does and plainly as the conversation readers do, with plain keys and with keys chosen to share
// one std::hash value; and to refuse a deeply nested value. Prints figures, asserts nothing.
//
// Arguments: counts of plain keys, then "--colliding" and counts of colliding keys.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/json_read.hpp"
#include "support/colliding_keys.hpp"

namespace net = quillet::net;
using quillet::testing_support::colliding_keys;
using quillet::testing_support::json_key;

namespace {

std::string profile_of(const std::vector<std::string>& json_keys) {
    std::string text = R"({"status":200,"msg":"ok","data":{)";
    for (const auto& key : json_keys) text += key + ":0,";
    return text + R"("uid":"u"}})";
}

std::string wide_profile(int keys) {
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i) names.push_back("\"k" + std::to_string(i) + "\"");
    return profile_of(names);
}

std::string colliding_profile(int keys, bool& collide) {
    auto found = colliding_keys(static_cast<std::size_t>(keys));
    const std::size_t first = std::hash<std::string>{}(found.front());
    collide = true;
    std::vector<std::string> names;
    for (const auto& key : found) {
        if (std::hash<std::string>{}(key) != first) collide = false;
        names.push_back(json_key(key));
    }
    return profile_of(names);
}

template <class F>
double millis(F&& read) {
    auto start = std::chrono::steady_clock::now();
    bool ok = read();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) std::printf("  (unreadable)\n");
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const net::ReadKeys kEnvelope{
        {{"status", {}}, {"msg", {}}, {"data", {{{"uid", {}}, {"nickname", {}}, {"avatar", {}}}}}}};
    bool colliding = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--colliding") {
            colliding = true;
            continue;
        }
        int keys = std::atoi(argv[i]);
        if (keys <= 0) continue;
        bool collide = false;
        std::string text = colliding ? colliding_profile(keys, collide) : wide_profile(keys);
        double strict = millis([&] { return net::parse_json_strict(text, kEnvelope).has_value(); });
        double plain = millis([&] { return net::parse_json(text).has_value(); });
        const char* kind = !colliding ? "plain"
                           : collide  ? "colliding (one std::hash value)"
                                      : "would-be colliding (this std::hash differs)";
        std::printf("profile of %d %s keys (%zu bytes): strict %.1f ms, plain %.1f ms\n", keys,
                    kind, text.size(), strict, plain);
    }
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    double refused = millis([&] { return !net::parse_json(deep).has_value(); });
    std::printf("100000 nested arrays refused in %.1f ms\n", refused);
}
