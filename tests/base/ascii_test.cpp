#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace quillet {
namespace {

// Only A-Z fold, whatever the locale: bytes of UTF-8 letters and the other ASCII characters
// next to the letters ('@', '[', '`', '{') stay as they are.
TEST(Ascii, OnlyTheAsciiLettersFold) {
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(base::ascii_lower("HTTPS://Ä.Example/@[`{Z"), "https://Ä.example/@[`{z");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"%2E", "%2e", true},
        {"Ä", "ä", false},
        {"@", "`", false},
        {"[", "{", false},
        {"abc", "abcd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(base::ascii_iequals(c.a, c.b), c.equal) << c.a << c.b;
    EXPECT_TRUE(base::ascii_istarts_with("HTTPS://host", "https://"));
    EXPECT_FALSE(base::ascii_istarts_with("http", "https://"));
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quillet
