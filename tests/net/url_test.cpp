#include "net/url.hpp"

#include <gtest/gtest.h>

namespace quillet::net {
namespace {

// Cases beyond the shared test data: the conversions the trust checks depend on.
TEST(Url, HostsAreConvertedAsTheFetchSeesThem) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: fails to parse
    };
    const Case cases[] = {
        {"HTTPS://Media.Example:443/a", "https://media.example/a"},
        {"https://media.example:8443/v.mp4", "https://media.example:8443/v.mp4"},
        {"https://\xE2\x98\x83.example/", "https://xn--n3h.example/"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"https://stra\xC3\x9F"
         "e.example/",
         "https://xn--strae-oqa.example/"},
        {"https://media\xE3\x80\x82"
         "example/",
         "https://media.example/"},
        {"https://%6d%65dia.example/", "https://media.example/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://user:pw@media.example\\x", "https://user:pw@media.example/x"},
        {"https://media.example%2F.evil/", nullptr},
        {"https://xn--a.example/", nullptr},
        {"https://a b/", nullptr},
        {"https:///", nullptr},
        {"https://media.example:65536/", nullptr},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        EXPECT_EQ(url ? url->href() : "(failure)", c.href ? c.href : "(failure)") << c.input;
    }
}

// A NUL in a host is a forbidden code point, also where the host takes the IDNA path (a
// non-ASCII character or an "xn--" label), whose converter reads NUL-terminated text.
TEST(Url, HostsHoldingANulAreRefused) {
    using namespace std::string_view_literals;
    for (std::string_view input : {
             "https://media.example%00.\xC3\xBC/x"sv,
             "https://media.example%00.xn--tda/x"sv,
             "https://media.example%00/x"sv,
             "https://media.example\0.\xC3\xBC/x"sv,
             "https://\xC3\xBC%00.media.example/x"sv,
             "https://media.example%00.\xC3\xBC:8443/x"sv,
         }) {
        auto url = parse_url(input);
        EXPECT_FALSE(url) << input << " -> " << url->href();
    }
}

TEST(Url, LongLabelsAreKeptAsInABrowser) {
    std::string label(70, 'a');
    auto url = parse_url("https://" + label + ".\xC3\xBC/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostname(), label + ".xn--tda");
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
    auto base = parse_url("https://media.example/a/b/c?q#f");
    ASSERT_TRUE(base);
    auto url = parse_url("../d/./e?x", &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://media.example/a/d/e?x");
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "d", "e"}));
}

}  // namespace
}  // namespace quillet::net
