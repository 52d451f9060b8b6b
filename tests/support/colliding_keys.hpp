#pragma once
// Keys that all have one std::hash<std::string> value on 64-bit libstdc++, for tests and the
// benchmark of hash tables keyed by outside text.
//
// libstdc++ hashes a string of 16 bytes as h = ((s ^ f(a)) * m ^ f(b)) * m, then mixes h into
// the result by a bijection; s is fixed by the length, a and b are the two 8-byte blocks, and
// f(x) = mix(x * m) * m is itself a bijection. For any first block a, the second block that
// gives a chosen h can be solved for; it is kept when JSON can carry its bytes in a key: any
// ASCII byte but NUL when escapes may be used (one block in 270 is kept), else printable ASCII
// other than '"' and '\', written as they are (one in 3,300).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillet::testing_support {

namespace colliding_keys_detail {

inline constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
inline constexpr std::uint64_t kSeed = 0xc70f6907;

constexpr std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}
inline constexpr std::uint64_t kMulInverse = inverse(kMul);

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr std::uint64_t block(std::uint64_t x) { return shift_mix(x * kMul) * kMul; }
constexpr std::uint64_t unblock(std::uint64_t y) {
    return shift_mix(y * kMulInverse) * kMulInverse;
}

}  // namespace colliding_keys_detail

enum class KeyBytes { Printable, Escaped };

// count distinct keys of 16 bytes with one std::hash value (on 64-bit libstdc++).
inline std::vector<std::string> colliding_keys(std::size_t count,
                                               KeyBytes bytes = KeyBytes::Printable) {
    using namespace colliding_keys_detail;
    const std::uint64_t start = kSeed ^ (16 * kMul);
    const std::uint64_t target = 0x0123456789abcdefULL;  // h before the final mixing
    std::vector<std::string> keys;
    keys.reserve(count);
    // First blocks "k" followed by seven letters of a counter in base 26: all distinct.
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        char first[8] = {'k'};
        std::uint64_t rest = n;
        for (int i = 1; i < 8; ++i, rest /= 26) first[i] = static_cast<char>('a' + rest % 26);
        std::uint64_t a = 0;
        std::memcpy(&a, first, 8);
        std::uint64_t h1 = (start ^ block(a)) * kMul;
        std::uint64_t b = unblock((target * kMulInverse) ^ h1);
        bool fits = true;
        for (int i = 0; i < 8 && fits; ++i) {
            auto byte = static_cast<std::uint8_t>(b >> (8 * i));
            fits = bytes == KeyBytes::Escaped
                       ? byte != 0 && byte < 0x80
                       : byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
        }
        if (!fits) continue;
        std::string key(first, 8);
        key.append(reinterpret_cast<const char*>(&b), 8);
        keys.push_back(std::move(key));
    }
    return keys;
}

// The key as a JSON string, quotes included; bytes below 0x20, '"' and '\' escaped.
inline std::string json_key(const std::string& key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : key) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace quillet::testing_support
