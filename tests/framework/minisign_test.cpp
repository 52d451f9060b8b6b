// Signature checks against signatures made by the release key tool and the minisign tool.
#include "framework/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/release_keys.hpp"
#include "support/standin_fixture.hpp"

namespace quillet {
namespace {

using namespace fw::minisign;
using testing_support::other_key;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::test_key;

const std::string kFile = std::string("#!/bin/sh\necho new release\n") + std::string(3000, 'x');

std::string sign(std::string_view data, const release_key::SecretKey& key, bool prehashed = true,
                 std::string comment = "timestamp:1765843200\tfile:quillet") {
    release_key::SignOptions options;
    options.prehashed = prehashed;
    options.trusted_comment = std::move(comment);
    return base64_encode(release_key::sign(data, key, options));
}

// Replaces line `index` of a signature file (base64 of its text) with `line`.
std::string with_line(const std::string& signature_base64, std::size_t index, std::string line) {
    std::string text = *base64_decode(signature_base64);
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    text.replace(start, text.find('\n', start) - start, line);
    return base64_encode(text);
}

TEST(Minisign, TheToolsPublicKeyMatchesItsSecretKey) {
    EXPECT_EQ(base64_encode(release_key::public_key_file(test_key().secret)),
              test_key().public_key_base64);
    auto key = parse_public_key(*base64_decode(test_key().public_key_base64));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id, test_key().secret.key_id);
}

TEST(Minisign, AcceptsBothFormsOfAGoodSignature) {
    for (bool prehashed : {true, false}) {
        auto status = verify_encoded(kFile, sign(kFile, test_key().secret, prehashed),
                                     test_key().public_key_base64);
        EXPECT_TRUE(status) << "prehashed " << prehashed << ": " << status.error();
    }
}

TEST(Minisign, AcceptsTheMinisignToolsSignatureWithEmptyLinesAfterIt) {
    TempDir temp;
    auto pub = temp.path() / "key.pub", sec = temp.path() / "key.sec";
    auto file = temp.path() / "release";
    std::ofstream(file, std::ios::binary) << kFile;
    auto run = [](const std::string& command) {
        return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'"), 0)
        << "minisign is missing (scripts/setup installs it)";
    ASSERT_EQ(run("minisign -S -s '" + sec.string() + "' -m '" + file.string() + "'"), 0);
    const std::string signature = read_file(file.string() + ".minisig");
    const std::string key = base64_encode(read_file(pub));
    std::string crlf;
    for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The tool itself takes its file with blank lines after it.
    std::ofstream(file.string() + ".minisig", std::ios::binary) << crlf << "\r\n\r\n";
    ASSERT_EQ(run("minisign -V -p '" + pub.string() + "' -m '" + file.string() + "'"), 0);

    for (const std::string& text :
         {signature, signature + "\n", signature + "\n\n", signature + "\r\n\r\n", crlf + "\r\n",
          signature.substr(0, signature.size() - 1)}) {
        auto status = verify_encoded(kFile, base64_encode(text), key);
        EXPECT_TRUE(status) << ::testing::PrintToString(text) << ": " << status.error();
    }
    // A line that is not empty is not a blank one.
    for (const std::string& text : {signature + " \n", signature + "\nx\n", "\n" + signature}) {
        auto status = verify_encoded(kFile, base64_encode(text), key);
        ASSERT_FALSE(status) << ::testing::PrintToString(text);
        EXPECT_EQ(status.error(), "invalid signature: not a minisign signature file");
    }
}

TEST(Minisign, TrustedCommentFieldsAreReadByName) {
    using V = std::vector<std::string>;
    const std::string comment = "timestamp:1765843200\tfile:quillet-0.2.0\tversion:0.2.0";
    EXPECT_EQ(trusted_comment_values(comment, "version"), V{"0.2.0"});
    EXPECT_EQ(trusted_comment_values(comment, "file"), V{"quillet-0.2.0"});
    EXPECT_EQ(trusted_comment_values("versions:1\tv:2\tversion 3", "version"), V{});
    EXPECT_EQ(trusted_comment_values("version:\tversion:a:b", "version"), (V{"", "a:b"}));
    EXPECT_EQ(trusted_comment_values("", "version"), V{});

    // The comment's own signature is checked without the file.
    auto good = *decode_signature(sign(kFile, test_key().secret));
    auto key = *decode_public_key(test_key().public_key_base64);
    EXPECT_TRUE(verify_trusted_comment(good, key));
    auto altered = good;
    altered.trusted_comment += "\tversion:9.9.9";
    EXPECT_FALSE(verify_trusted_comment(altered, key));
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
    const auto& key = test_key().public_key_base64;
    std::string good = sign(kFile, test_key().secret);
    std::string altered = kFile;
    altered[100] ^= 1;

    // Another key's signature, also when it claims this key's id.
    auto other = parse_signature(*base64_decode(sign(kFile, other_key().secret)));
    auto claimed = *other;
    claimed.key_id = test_key().secret.key_id;
    auto public_key = *parse_public_key(*base64_decode(key));

    struct Case {
        const char* what;
        Status status;
        std::string error;
    } cases[] = {
        {"wrong key", verify_encoded(kFile, sign(kFile, other_key().secret), key), "another key"},
        {"wrong key, this key's id", verify(kFile, claimed, public_key), "does not match the file"},
        {"altered file", verify_encoded(altered, good, key), "does not match the file"},
        {"altered file, legacy form",
         verify_encoded(altered, sign(kFile, test_key().secret, false), key),
         "does not match the file"},
        {"altered trusted comment",
         verify_encoded(kFile, with_line(good, 2, "trusted comment: timestamp:1\tfile:quillet"),
                        key),
         "trusted comment"},
        {"legacy signature relabelled as prehashed",
         verify_encoded(
             kFile,
             [&] {
                 auto s = *parse_signature(*base64_decode(sign(kFile, test_key().secret, false)));
                 std::string line = "ED";
                 line.append(reinterpret_cast<const char*>(s.key_id.data()), 8);
                 line.append(reinterpret_cast<const char*>(s.signature.data()), 64);
                 return with_line(sign(kFile, test_key().secret, false), 1, base64_encode(line));
             }(),
             key),
         "does not match the file"},
        {"not base64", verify_encoded(kFile, "%%%", key), "invalid signature"},
        {"three lines", verify_encoded(kFile, base64_encode("untrusted comment: x\nAAAA\n"), key),
         "invalid signature"},
        {"unknown algorithm",
         verify_encoded(kFile,
                        with_line(good, 1, base64_encode(std::string("Xx") + std::string(72, 'a'))),
                        key),
         "unknown signature algorithm"},
        {"bad public key", verify_encoded(kFile, good, base64_encode("untrusted comment: x\nAAAA")),
         "invalid public key"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_NE(c.status.error().find(c.error), std::string::npos)
            << c.what << ": " << c.status.error();
    }
}

}  // namespace
}  // namespace quillet
