#pragma once
// Checks minisign signatures (Ed25519 through libsodium): the public key file, the signature
// file with its trusted comment, and both signature forms, the prehashed one ("ED": the
// signature covers the BLAKE2b-512 digest of the file) and the legacy one ("Ed": it covers the
// file itself).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillet::fw::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};  // covers signature || trusted comment
};

// Standard base64 (with padding) to bytes; none when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const KeyId& id);

// The text of a public key file (an "untrusted comment:" line, then the key line), or the key
// line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);

// Whether signature is key's valid signature of data, trusted comment included. The error
// says which check failed.
Status verify(std::string_view data, const Signature& signature, const PublicKey& key);

// Whether the trusted comment is signed by key; needs no data, so a comment can be read before
// its file is fetched.
Status verify_trusted_comment(const Signature& signature, const PublicKey& key);

// The forms an updater is configured with: base64 of the public key file's text and base64 of
// the signature file's text.
Result<PublicKey> decode_public_key(std::string_view public_key_base64);
Result<Signature> decode_signature(std::string_view signature_base64);
Status verify_encoded(std::string_view data, std::string_view signature_base64,
                      std::string_view public_key_base64);

// The values of the trusted comment's fields named name: the comment is a list of fields
// separated by tabs, each a name, a colon and the value ("timestamp:1765843200\tfile:x").
std::vector<std::string> trusted_comment_values(std::string_view comment, std::string_view name);

}  // namespace quillet::fw::minisign
