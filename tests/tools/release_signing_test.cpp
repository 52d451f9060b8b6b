// Release keys made by the minisign tool itself sign releases that the tool verifies.
#include "release_signing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/minisign.hpp"
#include "support/standin_fixture.hpp"

namespace release_key = quillet::release_key;
namespace mini = quillet::fw::minisign;
using quillet::testing_support::TempDir;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Appends a redirect that discards both output streams, so only the exit status from std::system
// is left, and 0 means the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The secret key file's text with one byte of its decoded key changed.
std::string with_byte_flipped(const std::string& key_file, std::size_t at) {
    // lines is the end of the first line, the untrusted comment, and the encoded key sits on the
    // line after it.
    auto lines = key_file.find('\n');
    std::string encoded = key_file.substr(lines + 1);
    encoded = encoded.substr(0, encoded.find('\n'));
    std::string bytes = *mini::base64_decode(encoded);
    // Flips only the lowest bit of the chosen byte, so the decoded length and the base64 length
    // stay the same.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    // Keeps the first line as it was and puts the changed key back with a trailing newline, the
    // same shape as the tool's file.
    return key_file.substr(0, lines + 1) + mini::base64_encode(bytes) + "\n";
}

TEST(ReleaseSigning, AnUnencryptedKeyOfTheMinisignToolSignsWhatTheToolVerifies) {
    TempDir temp;
    auto pub = temp.path() / "key.pub", sec = temp.path() / "key.sec";
    // -G makes a key pair and -W stores it without a password; stdin from /dev/null keeps the tool
    // from waiting for input.
    ASSERT_EQ(run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' </dev/null"),
              0)
        << "minisign is missing (scripts/setup installs it)";
    // The tool leaves the checksum of such a key all zero.
    std::string text = read_file(sec);
    // 212 base64 characters cover the whole 158-byte record (2+2+2+32+8+8+8 header bytes, 64 key
    // bytes, 32 checksum bytes), whose last 32 bytes are the checksum.
    std::string decoded = *mini::base64_decode(text.substr(text.find('\n') + 1, 212));
    ASSERT_EQ(decoded.substr(decoded.size() - 32), std::string(32, '\0'));

    auto key = release_key::read_secret_key(sec.string());
    ASSERT_TRUE(key) << key.error();
    auto second_line = [](const std::string& file) {
        auto start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    };
    // Compares only the second lines, the encoded keys, because the first line is a free comment
    // that may differ between the two files.
    EXPECT_EQ(second_line(release_key::public_key_file(*key)), second_line(read_file(pub)));

    std::string release = "#!/bin/sh\necho release\n" + std::string(5000, 'r');
    auto file = temp.path() / "quillet";
    write_file(file, release);
    release_key::SignOptions options;
    options.trusted_comment = release_key::release_trusted_comment(1765843200, "quillet", "1.2.3");
    write_file(temp.path() / "quillet.minisig", release_key::sign(release, *key, options));
    // The signature written beside the file must pass the tool's own check, and after one more
    // byte is appended below it must fail.
    EXPECT_EQ(run("minisign -V -p '" + pub.string() + "' -m '" + file.string() + "'"), 0);
    write_file(file, release + "x");
    EXPECT_NE(run("minisign -V -p '" + pub.string() + "' -m '" + file.string() + "'"), 0);

    // Without a checksum a damaged key is still refused: a byte of the seed or of the public
    // half changed.
    const std::size_t kKey = 2 + 2 + 2 + 32 + 8 + 8 + 8;
    // kKey is the first seed byte; kKey + 40 is 8 bytes into the public half, because the seed is
    // 32 bytes.
    for (std::size_t at : {kKey, kKey + 40}) {
        SCOPED_TRACE(at);
        auto damaged = release_key::parse_secret_key(with_byte_flipped(text, at));
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error(), "the secret key is damaged");
    }
}

}  // namespace
