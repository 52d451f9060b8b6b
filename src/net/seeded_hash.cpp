/*
 * Hashes text with libsodium's crypto_shorthash under a 16-byte key. The key used by SeededHash
 * comes from process_hash_key, made on its first call and then reused, so every table in the
 * process hashes alike.
 */
#include "net/seeded_hash.hpp"

#include <sodium.h>

#include <random>

namespace quillet::net {

static_assert(crypto_shorthash_KEYBYTES == std::tuple_size_v<HashKey>);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

std::uint64_t keyed_hash(std::string_view text, const HashKey& key) {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     key.data());
    std::uint64_t value = 0;
    // Reads the 8-byte digest little-endian: out[0] becomes the lowest byte, so a digest of 1
    // followed by seven zero bytes gives 1.
    for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) value = value << 8 | out[i];
    return value;
}

const HashKey& process_hash_key() {
    static const HashKey key = [] {
        HashKey made{};
        // A negative sodium_init means libsodium could not start, so its generator is not used.
        if (sodium_init() >= 0) {
            randombytes_buf(made.data(), made.size());
        } else {
            // No source for the library's generator: the system's, through the standard one.
            std::random_device device;
            for (auto& byte : made) byte = static_cast<unsigned char>(device());
        }
        return made;
    }();
    return key;
}

}  // namespace quillet::net
