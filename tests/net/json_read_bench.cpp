// Benchmark of the service JSON reader on wide and deep replies: the time to read a profile
// reply whose record carries many keys beside the three read, strictly as the envelope reader
// does and plainly as the conversation readers do. Prints figures, asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/json_read.hpp"

namespace net = quillet::net;

namespace {

std::string wide_profile(int keys) {
    std::string text = R"({"status":200,"msg":"ok","data":{)";
    for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    return text + R"("uid":"u"}})";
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
    for (int i = 1; i < argc; ++i) {
        int keys = std::atoi(argv[i]);
        std::string text = wide_profile(keys);
        double strict = millis([&] { return net::parse_json_strict(text, kEnvelope).has_value(); });
        double plain = millis([&] { return net::parse_json(text).has_value(); });
        std::printf("profile of %d keys (%zu bytes): strict %.1f ms, plain %.1f ms\n", keys,
                    text.size(), strict, plain);
    }
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    double refused = millis([&] { return !net::parse_json(deep).has_value(); });
    std::printf("100000 nested arrays refused in %.1f ms\n", refused);
}
