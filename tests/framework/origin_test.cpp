#include "framework/origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Origin, SchemeHostAndPortOfAnAddress) {
    struct Case {
        const char* url;
        const char* origin;
    };
    for (auto [url, origin] : {
             Case{"app://localhost/index.html", "app://localhost"},
             Case{"app://localhost", "app://localhost"},
             Case{"app://localhost?x=1", "app://localhost"},
             Case{"app://localhost#top", "app://localhost"},
             Case{"APP://LocalHost/chat.html", "app://localhost"},
             Case{"app://user:secret@localhost/", "app://localhost"},
             // Look-alikes are other origins.
             Case{"app://localhost.evil/index.html", "app://localhost.evil"},
             Case{"app://localhost@evil.example/", "app://evil.example"},
             Case{"https://media.example:8443/v?x#y", "https://media.example:8443"},
             Case{"http://127.0.0.1:047844/", "http://127.0.0.1:47844"},
             Case{"http://[::1]:80/", "http://[::1]:80"},
             Case{"http://[::1]/", "http://[::1]"},
             // No origin that could be taken for the program's own.
             Case{"about:blank", ""},
             Case{"file:///tmp/index.html", ""},
             Case{"", ""},
             Case{"://localhost/", ""},
             Case{"1app://localhost/", ""},
             Case{"app://localhost:99999/", ""},
             Case{"app://localhost:8a/", ""},
             Case{"http://[::1/", ""},
         }) {
        EXPECT_EQ(quillet::fw::origin_of(url), origin) << url;
    }
}

}  // namespace
