/*
 * Tests check_media_url. It answers the working address text when the address is https on the
 * media host's name, and otherwise fails with an invalid-address or an untrusted-source error.
 * checked() renders a failure as "!" plus the error, so each case is one string comparison against
 * kBase.
 */
#include "media/media_address.hpp"

#include <gtest/gtest.h>

namespace media = quillet::media;

namespace {

constexpr const char* kBase = "https://media.quillet.example";

// The base passed here is what a relative address gets joined onto.
std::string checked(const std::string& address) {
    auto r = media::check_media_url(address, kBase);
    return r ? *r : "!" + r.error();
}

// A path starting with a slash is appended to the base, even "//evil.example/x", so it is never
// read as a host. Absolute addresses on the media host come back unchanged.
TEST(CheckMediaUrl, AcceptsHttpsOnTheMediaHostAndAnswersTheWorkingText) {
    struct Case {
        std::string address, answer;
    };
    for (const Case& c : {
             Case{"/snap/1.jpg?x=1", "https://media.quillet.example/snap/1.jpg?x=1"},
             Case{"//evil.example/x", "https://media.quillet.example//evil.example/x"},
             Case{"https://media.quillet.example/a?b#c", "https://media.quillet.example/a?b#c"},
             // Scheme and host compare in their normalised forms; the text comes back as is.
             Case{"HTTPS://Media.Quillet.EXAMPLE/A", "HTTPS://Media.Quillet.EXAMPLE/A"},
             // Port, user information, path, query and fragment are not looked at.
             Case{"https://media.quillet.example:8443/live.m3u8",
                  "https://media.quillet.example:8443/live.m3u8"},
             Case{"https://u:p@media.quillet.example/x", "https://u:p@media.quillet.example/x"},
             Case{"https:media.quillet.example/x", "https:media.quillet.example/x"},
         }) {
        EXPECT_EQ(checked(c.address), c.answer) << c.address;
    }
}

// These do not parse as absolute addresses with a valid host and port, so they get the
// invalid-address error rather than the source error. The last two show that a host containing an
// encoded NUL is refused whole.
TEST(CheckMediaUrl, RefusesWhatIsNotAnAbsoluteAddress) {
    for (const char* address : {"", "snap.jpg", "media.quillet.example/x", "://x", "https://",
                                "https://media.quillet.example:99999/x", "https://a b/x",
                                "1http://media.quillet.example/",
                                // A NUL ends nothing: the whole host is refused.
                                "https://media.quillet.example%00.\xC3\xBC/x",
                                "https://media.quillet.example%00.xn--tda/x"}) {
        EXPECT_EQ(checked(address), "!媒体地址无效") << address;
    }
}

// Each parses, but either the scheme is not https or the host is not exactly the media host. A
// trailing dot, a prefix or suffix on the name, or user information ahead of another host all
// count as other hosts.
TEST(CheckMediaUrl, RefusesOtherSchemesAndLookAlikeHosts) {
    for (const char* address : {
             "http://media.quillet.example/a.jpg",
             "data:image/png;base64,AAAA",
             "blob:https://media.quillet.example/1",
             "wss://media.quillet.example/",
             "https://evil.example/a.jpg",
             "https://media.quillet.example.evil.example/a.jpg",
             "https://evilmedia.quillet.example/a.jpg",
             "https://quillet.example/a.jpg",
             "https://media.quillet.example./a.jpg",
             "https://media.quillet.example@evil.example/a.jpg",
             "https://evil.example\\@media.quillet.example/",
             "https://evil.example?@media.quillet.example/",
             "https://evil.example#@media.quillet.example/",
         }) {
        EXPECT_EQ(checked(address), "!媒体来源不受信任") << address;
    }
}

TEST(CheckMediaUrl, TheBuiltInBaseIsHttpsWithoutPathOrTrailingSlash) {
    std::string base = media::media_service_base_url();
    ASSERT_TRUE(base.starts_with("https://")) << base;
    EXPECT_EQ(base.find('/', 8), std::string::npos) << base;
    EXPECT_EQ(media::check_media_url("/x").value_or(""), base + "/x");
}

}  // namespace
