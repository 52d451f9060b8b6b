/*
 * Reads an unencrypted minisign Ed25519 secret key, builds its public key file, and writes
 * minisign signature files and the updater's release record. parse_secret_key decodes and checks
 * the key, and read_secret_key wraps it for a file. sign then needs only the resulting SecretKey,
 * whose 64-byte libsodium key is the seed followed by the public key. Copies of secret material
 * are wiped with sodium_memzero once they have been used.
 */
#include "release_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/json.hpp"

namespace quillet::release_key {

namespace mini = fw::minisign;

namespace {

// "Ed" kdf(2) "B2" salt(32) opslimit(8) memlimit(8), then key id(8) key(64) checksum(32).
constexpr std::size_t kHeader = 2 + 2 + 2 + 32 + 8 + 8;
// The header is 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes, so a decoded key file is 54 + 8 + 64 + 32 = 158
// bytes, the only size parse_secret_key accepts.
constexpr std::size_t kSecretKeyBytes = kHeader + 8 + 64 + 32;
constexpr std::array<char, 32> kNoChecksum{};

template <std::size_t N>
std::string_view bytes_of(const std::array<uint8_t, N>& a) {
    // Views the array's bytes as characters without copying, so the view is valid only while the
    // array lives.
    return {reinterpret_cast<const char*>(a.data()), N};
}

std::array<uint8_t, 64> ed25519_sign(std::string_view message, const SecretKey& key) {
    std::array<uint8_t, 64> out{};
    // key.key is already libsodium's 64-byte secret key, so it signs directly; the length output
    // is not needed because a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached(out.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.key.data());
    return out;
}

}  // namespace

// Wipes the key bytes when the key is destroyed; key_id is left as it is.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

Result<SecretKey> parse_secret_key(std::string_view text) {
    // libsodium must be initialised before its functions are used, and repeated calls do no harm.
    if (sodium_init() < 0) return fail("libsodium failed to start");
    std::istringstream lines{std::string(text)};
    std::string comment, encoded;
    std::getline(lines, comment);
    std::getline(lines, encoded);
    // Drops a trailing carriage return so a file with CRLF line ends still decodes.
    if (!encoded.empty() && encoded.back() == '\r') encoded.pop_back();
    auto bytes = mini::base64_decode(encoded);
    // Line one must carry the minisign comment prefix, and line two must decode to exactly 158
    // bytes.
    if (!comment.starts_with("untrusted comment: ") || !bytes || bytes->size() != kSecretKeyBytes)
        return fail("not a minisign secret key file");
    std::string_view b(*bytes);
    if (b.substr(0, 2) != "Ed" || b.substr(4, 2) != "B2") return fail("not an Ed25519 secret key");
    // The two kdf bytes are zero only for a key stored without a password; any other value means
    // the key part is encrypted and cannot be read here.
    if (b.substr(2, 2) != std::string_view("\0\0", 2))
        return fail("the secret key is encrypted; this tool reads unencrypted keys only");
    SecretKey key;
    std::copy_n(b.data() + kHeader, 8, key.key_id.begin());
    std::copy_n(b.data() + kHeader + 8, 64, key.key.begin());
    // The checksum is the last 32 bytes, right after the key id and the key.
    std::string_view stored = b.substr(kHeader + 8 + 64, 32);
    bool intact;
    if (stored == std::string_view(kNoChecksum.data(), kNoChecksum.size())) {
        // minisign itself leaves the checksum of an unencrypted key all zero; such a key is
        // whole when its public half is the one its seed gives.
        std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
        std::array<uint8_t, crypto_sign_SECRETKEYBYTES> derived{};
        // The seed is the first 32 bytes of key.key; regenerating the full 64-byte key from it and
        // comparing in constant time shows whether the stored public half belongs to it.
        crypto_sign_seed_keypair(public_key.data(), derived.data(), key.key.data());
        intact = sodium_memcmp(derived.data(), key.key.data(), derived.size()) == 0;
        sodium_memzero(derived.data(), derived.size());
    } else {
        std::array<uint8_t, 32> check{};
        crypto_generichash_state state;
        // Otherwise the checksum is an unkeyed 32-byte BLAKE2b over "Ed", the key id and the
        // 64-byte key, that is, bytes 54 to 125 of the decoded file.
        crypto_generichash_init(&state, nullptr, 0, check.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
        crypto_generichash_update(
            &state, reinterpret_cast<const unsigned char*>(b.data() + kHeader), 8 + 64);
        crypto_generichash_final(&state, check.data(), check.size());
        intact = bytes_of(check) == stored;
    }
    // The decoded bytes hold the secret key, so they are wiped before either result is returned.
    sodium_memzero(bytes->data(), bytes->size());
    if (!intact) return fail("the secret key is damaged");
    return key;
}

Result<SecretKey> read_secret_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = parse_secret_key(text);
    // The file text holds the encoded secret key and is wiped whether or not parsing succeeded.
    sodium_memzero(text.data(), text.size());
    if (!key) return fail(path + ": " + key.error());
    return key;
}

std::string public_key_file(const SecretKey& key) {
    std::string bytes = "Ed";
    bytes += bytes_of(key.key_id);
    // The public key is the second half of libsodium's secret key; the payload is "Ed", the key id
    // and the public key, 42 bytes before base64.
    bytes.append(reinterpret_cast<const char*>(key.key.data()) + 32, 32);
    return "untrusted comment: minisign public key " + mini::key_id_text(key.key_id) + "\n" +
           mini::base64_encode(bytes) + "\n";
}

std::string sign(std::string_view data, const SecretKey& key, const SignOptions& options) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::string_view message = data;
    // Prehashed signing signs the 64-byte BLAKE2b digest of the data instead of the data itself,
    // and marks the signature "ED" rather than "Ed".
    if (options.prehashed) {
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        message = bytes_of(digest);
    }
    auto signature = ed25519_sign(message, key);
    std::string line = options.prehashed ? "ED" : "Ed";
    line += bytes_of(key.key_id);
    line += bytes_of(signature);
    // The global signature covers the first signature followed by the trusted comment, which ties
    // the comment to this signature.
    std::string global(bytes_of(signature));
    global += options.trusted_comment;
    // The result has four lines: the untrusted comment, base64 of algorithm, key id and signature,
    // the trusted comment, and base64 of the global signature.
    return "untrusted comment: " + options.untrusted_comment + "\n" + mini::base64_encode(line) +
           "\ntrusted comment: " + options.trusted_comment + "\n" +
           mini::base64_encode(bytes_of(ed25519_sign(global, key))) + "\n";
}

std::string release_trusted_comment(std::int64_t timestamp, std::string_view file_name,
                                    std::string_view version) {
    // For timestamp 12, file a.zip and version 1.2 this gives "timestamp:12", "file:a.zip" and
    // "version:1.2" joined by tab characters.
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file_name) +
           "\tversion:" + std::string(version);
}

std::string release_json(const ReleaseInfo& release, std::string_view signature_file) {
    ojson record{{"version", release.version},
                 {"notes", release.notes},
                 {"pub_date", release.pub_date},
                 {"platforms",
                  {{release.platform,
                    {{"url", release.url}, {"signature", mini::base64_encode(signature_file)}}}}}};
    // dump(2) indents by two spaces, and a newline ends the text.
    return record.dump(2) + "\n";
}

}  // namespace quillet::release_key
