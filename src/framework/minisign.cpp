/*
 * Reads and checks minisign signatures with libsodium. Keys and signature files are parsed from
 * their text, or from that text wrapped in one more layer of base64, into fixed-size byte arrays.
 * verify first checks the file's signature, hashing the data beforehand for prehashed signatures,
 * and then the global signature that ties the trusted comment to it. Every check needs libsodium
 * started, which sodium_ready does once for the process.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace quillet::fw::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // The static is initialised once and thread-safely, so sodium_init runs on the first call only
    // and its result is kept.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a file, without their "\n" or "\r\n"; empty lines at its end are dropped, as
// the minisign tool ignores them (a file saved with a blank line after its last one).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A last line with no newline ends the loop here. "a\r\nb\n\n" gives "a", "b" and an empty
        // line, which the loop below then drops.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

template <std::size_t N>
void copy_to(std::array<uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), N, out.begin());
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    // The buffer allows three bytes per four characters plus slack: a 56-character key line gets
    // 45 bytes, enough for its 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Decoding must consume the whole text; any character where sodium stops, such as a trailing
    // space, makes the result absent.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string key_id_text(const KeyId& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are printed from last to first in upper-case hex: an id whose first byte is 0x01
    // and last is 0xAB prints as "AB…01".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += hex[*it >> 4];
        out += hex[*it & 15];
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    // The untrusted comment line is optional. What remains must be one key line that decodes to 42
    // bytes: a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key.
    if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return fail("invalid public key: expected one key line");
    auto bytes = base64_decode(lines.front());
    if (!bytes || bytes->size() != 2 + 8 + 32) return fail("invalid public key: bad key line");
    if (bytes->substr(0, 2) != "Ed") return fail("invalid public key: not an Ed25519 key");
    PublicKey key;
    copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_to(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    // A signature file has exactly four lines: the untrusted comment, the signature line, the
    // trusted comment and the global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("invalid signature: not a minisign signature file");
    auto sig = base64_decode(lines[1]);
    // The signature line decodes to 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 2 + 8 + 64) return fail("invalid signature: bad signature line");
    Signature out;
    std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    // "ED" marks a signature over the hash of the file, and "Ed" one over the file itself.
    if (algorithm == "ED") {
        out.prehashed = true;
    } else if (algorithm == "Ed") {
        out.prehashed = false;
    } else {
        return fail("invalid signature: unknown signature algorithm");
    }
    copy_to(out.key_id, std::string_view(*sig).substr(2, 8));
    copy_to(out.signature, std::string_view(*sig).substr(10, 64));
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return fail("invalid signature: bad trusted comment signature");
    copy_to(out.global_signature, *global);
    return out;
}

Status verify(std::string_view data, const Signature& signature, const PublicKey& key) {
    if (!sodium_ready()) return fail("cannot check the signature: libsodium failed to start");
    if (signature.key_id != key.key_id)
        return fail("the signature was made with another key (key id " +
                    key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    auto message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_size = data.size();
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // A prehashed signature covers the unkeyed 64-byte BLAKE2b hash of the data rather than the
    // data itself.
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                    key.key.data()) != 0)
        return fail("the signature does not match the file");
    return verify_trusted_comment(signature, key);
}

Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    if (!sodium_ready()) return fail("cannot check the signature: libsodium failed to start");
    if (signature.key_id != key.key_id)
        return fail("the signature was made with another key (key id " +
                    key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // a change to either one makes it fail.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return fail("the signature of the trusted comment does not match");
    return {};
}

Result<PublicKey> decode_public_key(std::string_view public_key_base64) {
    // The argument is the whole key file encoded once more as base64, and its decoded text is then
    // parsed as a key file.
    auto key_text = base64_decode(public_key_base64);
    if (!key_text) return fail("invalid public key: not base64");
    return parse_public_key(*key_text);
}

Result<Signature> decode_signature(std::string_view signature_base64) {
    auto signature_text = base64_decode(signature_base64);
    if (!signature_text) return fail("invalid signature: not base64");
    return parse_signature(*signature_text);
}

Status verify_encoded(std::string_view data, std::string_view signature_base64,
                      std::string_view public_key_base64) {
    if (!sodium_ready()) return fail("cannot check the signature: libsodium failed to start");
    auto key = decode_public_key(public_key_base64);
    if (!key) return fail(key.error());
    auto signature = decode_signature(signature_base64);
    if (!signature) return fail(signature.error());
    // The key is decoded before the signature, so a bad key is reported even when the signature is
    // bad too.
    return verify(data, *signature, *key);
}

std::vector<std::string> trusted_comment_values(std::string_view comment, std::string_view name) {
    std::vector<std::string> values;
    for (;;) {
        auto end = comment.find('\t');
        auto field = comment.substr(0, end);
        // Fields are split on tabs and matched as name:value. With name "file", the comment
        // "timestamp:1<tab>file:a.zip<tab>file:" gives "a.zip" and then an empty value, while a
        // bare "file" field is skipped.
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            values.emplace_back(field.substr(name.size() + 1));
        if (end == std::string_view::npos) return values;
        comment.remove_prefix(end + 1);
    }
}

}  // namespace quillet::fw::minisign
