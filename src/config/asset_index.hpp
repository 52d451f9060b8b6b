#pragma once
// The perfect-hash index of the embedded asset table. The build computes, for a fixed set of
// keys, a seed and one displacement pair per bucket so that every key lands on a row of its
// own; a lookup then costs one hash of the key and one comparison with the row's key.
// The asset-table generator and the program share this header, so both hash alike.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillet::config {

struct Displacement {
    uint32_t d1 = 0;
    uint32_t d2 = 0;
};

constexpr uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian word of up to 8 bytes (the compiler turns this into one load).
constexpr uint64_t load_le(const char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    return v;
}

// Seeded 64-bit hash of the key's bytes, eight at a time, with a finaliser so that every
// output bit depends on every input bit.
constexpr uint64_t asset_key_hash(std::string_view key, uint64_t seed) {
    constexpr uint64_t kP1 = 0x9e3779b185ebca87ULL, kP2 = 0xc2b2ae3d27d4eb4fULL;
    uint64_t h = seed * kP1 + key.size() * kP2;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        h = rotl64(h ^ (load_le(key.data() + i, 8) * kP2), 31) * kP1;
    h = rotl64(h ^ (load_le(key.data() + i, key.size() - i) * kP2), 31) * kP1;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The three values a key's hash gives the index: its bucket and the two factors of its row.
struct KeyHash {
    uint32_t bucket = 0;
    uint32_t f1 = 0;
    uint32_t f2 = 0;
};

constexpr KeyHash split_key_hash(uint64_t h) {
    uint64_t m = (h ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
    m ^= m >> 31;
    return {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(h), static_cast<uint32_t>(m)};
}

// The row of a key given its hash values and its bucket's displacement; rows < 2^31.
constexpr uint32_t displaced_row(const KeyHash& k, const Displacement& d, uint32_t rows) {
    return static_cast<uint32_t>((uint64_t{k.f2} + uint64_t{k.f1} * d.d1 + d.d2) % rows);
}

struct PerfectHashIndex {
    uint64_t seed = 0;
    std::span<const Displacement> displacements;  // one per bucket; a power of two of them
    uint32_t rows = 0;

    // The row the index assigns to key (meaningful only when rows > 0). A key outside the set
    // lands on some row too; the caller compares that row's key.
    constexpr uint32_t row_of(std::string_view key) const {
        KeyHash k = split_key_hash(asset_key_hash(key, seed));
        return displaced_row(k, displacements[k.bucket & (displacements.size() - 1)], rows);
    }
};

}  // namespace quillet::config
