#pragma once
// Release keys for the tests, made by tools/release_key/make-release-key once per test process.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "release_signing.hpp"
#include "support/files.hpp"

namespace quillet::testing_support {

struct ReleaseKey {
    std::string file;  // the secret key file
    release_key::SecretKey secret;
    std::string public_key_base64;  // as make-release-key prints it: the updater's setting
};

inline ReleaseKey make_release_key(const std::string& name) {
    static const TempDir dir;  // removed when the process ends
    auto file = dir.path() / name;
    std::string command = std::string(QUILLET_SOURCE_DIR) +
                          "/tools/release_key/make-release-key '" + file.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run make-release-key");
    std::array<char, 512> line{};
    std::string printed;
    while (std::fgets(line.data(), line.size(), out)) printed += line.data();
    if (::pclose(out) != 0) throw std::runtime_error("make-release-key failed");
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    auto secret = release_key::read_secret_key(file.string());
    if (!secret) throw std::runtime_error(secret.error());
    return {file.string(), *secret, printed};
}

// The keys every test of a binary shares: two unrelated key pairs.
inline const ReleaseKey& test_key() {
    static const ReleaseKey key = make_release_key("first.key");
    return key;
}
inline const ReleaseKey& other_key() {
    static const ReleaseKey key = make_release_key("second.key");
    return key;
}

}  // namespace quillet::testing_support
