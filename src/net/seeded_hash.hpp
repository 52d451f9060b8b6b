#pragma once
// A string hash for tables whose keys come from outside: SipHash-2-4 under a random key made
// once per process, so that which keys collide can be neither known nor chosen in advance (a
// fixed, public hash lets a sender fill one bucket and turn every look-up linear).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::net {

using HashKey = std::array<unsigned char, 16>;

// The hash of text under key.
std::uint64_t keyed_hash(std::string_view text, const HashKey& key);

// The process's key: random, made at its first use, the same for the rest of the process.
const HashKey& process_hash_key();

// keyed_hash under the process's key, as the hasher of an unordered container.
struct SeededHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return static_cast<std::size_t>(keyed_hash(text, process_hash_key()));
    }
    std::size_t operator()(const std::string& text) const noexcept {
        return (*this)(std::string_view(text));
    }
};

}  // namespace quillet::net
