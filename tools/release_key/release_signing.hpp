#pragma once
// Signs release files with an unencrypted minisign secret key (those that make-release-key
// writes, or `minisign -G -W`) and writes the release record that the updater reads.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/minisign.hpp"

namespace quillet::release_key {

struct SecretKey {
    fw::minisign::KeyId key_id{};
    std::array<uint8_t, 64> key{};  // libsodium's form: seed, then the public key
    ~SecretKey();
};

// The text of an unencrypted secret key file; its checksum is checked (a key whose checksum is
// all zero, as minisign writes it, is checked against its own seed instead).
Result<SecretKey> parse_secret_key(std::string_view text);
Result<SecretKey> read_secret_key(const std::string& path);

// The public key file that belongs to the secret key.
std::string public_key_file(const SecretKey& key);

struct SignOptions {
    bool prehashed = true;  // false: the legacy form, which signs the file itself
    std::string trusted_comment;
    std::string untrusted_comment = "signature from the Quillet release key";
};

// The text of the signature file of data.
std::string sign(std::string_view data, const SecretKey& key, const SignOptions& options);

// The trusted comment of a release's signature: "timestamp:<seconds>\tfile:<file name>\t
// version:<version>". The updater installs a release only when the version field names the
// version of the release file.
std::string release_trusted_comment(std::int64_t timestamp, std::string_view file_name,
                                    std::string_view version);

struct ReleaseInfo {
    std::string version;
    std::string notes;
    std::string pub_date;  // e.g. "2026-12-16T00:00:00Z"
    std::string platform;  // e.g. "linux-x86_64"
    std::string url;
};

// The release record: {"version", "notes", "pub_date", "platforms": {platform: {"url",
// "signature"}}}, where "signature" is the base64 of the signature file's text.
std::string release_json(const ReleaseInfo& release, std::string_view signature_file);

}  // namespace quillet::release_key
