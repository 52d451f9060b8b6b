/*
 * Tests how requests for pages and files become responses. serve_page_asset resolves a request
 * path against the embedded table through a fallback chain, then picks the media type, the cache
 * header and the content-security policy. It also fills nonce placeholders in live and inline
 * pages. page_policy merges a configured policy with hashes and nonces, and percent_decode undoes
 * URL escapes. The AssetScope fixture builds a temporary tree of the program's roaming and local
 * folders, with neighbouring folders and symlinks pointing in and out. It checks that
 * asset_path_in_scope and serve_local_file admit only files inside the configured scope once dot
 * segments and links are resolved.
 */
#include "framework/asset_protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "config/app_config.hpp"
#include "support/asset_fixture.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace fw = quillet::fw;
using quillet::testing_support::read_file;

namespace {

// The base policy, with no hashes or nonces, which the served policies extend.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";

std::string text(const fw::AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

// The sources of one directive of a policy header.
std::string directive(const std::string& policy, const std::string& name) {
    // Matches name followed by a space and runs up to the next semicolon. For kPolicy and
    // style-src, this gives "style-src 'self' 'unsafe-inline'".
    size_t at = policy.find(name + " ");
    if (at == std::string::npos) return {};
    size_t end = policy.find(';', at);
    return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

fw::AssetResponse serve(std::string_view path) {
    auto table = quillet::testing_support::fixture_asset_table();
    auto r = fw::serve_page_asset(*table, kPolicy, path);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error());
    // On failure an empty response is returned, so the following checks fail instead of
    // dereferencing an error.
    return r ? *r : fw::AssetResponse{};
}

}  // namespace

TEST(AssetProtocol, RequestPathsResolveByTheFallbackChain) {
    struct Case {
        std::string_view path;
        std::string_view key;
        std::string_view media_type;
    };
    // The cases show the chain. An empty path or / gives the index, and an exact key is served as
    // is. Otherwise .html is appended, then the path is tried as a folder's index.html, and a
    // trailing slash is ignored. Anything still unmatched falls back to /index.html. Escapes such
    // as %2F and UTF-8 sequences are decoded before the match, and keys compare case-sensitively.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/chat", "/chat.html", "text/html"},
        {"/chat/", "/chat.html", "text/html"},
        {"chat.html", "/chat.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/pet/dog/000.png", "/index.html", "text/html"},  // missing file
        {"/Chat.html", "/index.html", "text/html"},        // keys are case-sensitive
        {"/CHAT", "/index.html", "text/html"},
        {"/assets/main-abc12345.js", "/assets/main-abc12345.js", "text/javascript"},
        {"/assets/main-abc12345.css", "/assets/main-abc12345.css", "text/css"},
        {"/pet/cat/000.png", "/pet/cat/000.png", "image/png"},
        {"/pet%2Fcat%2F000.png", "/pet/cat/000.png", "image/png"},
        {"/audio/tap.ogg", "/audio/tap.ogg", "audio/ogg"},
        {"/assets/%E5%90%8D%E5%AD%97.txt", "/assets/名字.txt", "text/plain"},
    };
    for (const auto& c : cases) {
        auto r = serve(c.path);
        EXPECT_EQ(r.key, c.key) << c.path;
        EXPECT_EQ(r.media_type, c.media_type) << c.path;
        // Only HTML responses carry a policy header.
        EXPECT_EQ(r.csp.has_value(), c.key.ends_with(".html")) << c.path;
        // A missing file answered with the index page must not be kept in place of the file.
        EXPECT_EQ(r.cache_control,
                  c.key.ends_with(".html") ? "no-store" : "max-age=31536000, immutable")
            << c.path;
    }
}

TEST(AssetProtocol, ServesTheFileBytes) {
    const fs::path root = quillet::testing_support::kFixturePagesDir;
    EXPECT_EQ(text(serve("/pet/cat/000.png")), read_file(root / "pet/cat/000.png"));
    EXPECT_EQ(text(serve("/chat")), read_file(root / "chat.html"));
    EXPECT_EQ(text(serve("/")), read_file(root / "index.html"));
}

TEST(AssetProtocol, FailsWithoutTheIndexPage) {
    quillet::config::EmbeddedAssetTable empty{quillet::config::EmbeddedAssetData{}};
    // Without /index.html there is nothing to fall back to, so even / fails.
    EXPECT_FALSE(fw::serve_page_asset(empty, kPolicy, "/"));
    fw::AppContext no_assets;
    // An AppContext with no assets configured fails the same way.
    EXPECT_FALSE(fw::serve_page_asset(no_assets, "/"));
}

TEST(AssetProtocol, LivePageGetsAFreshStyleNonceInElementAndHeader) {
    // A 32-hex-digit nonce placed on the style element.
    const std::regex nonce_attr(R"re(<style nonce="([0-9a-f]{32})">)re");
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto r = serve("/live.html");
        std::string body = text(r);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(body, m, nonce_attr)) << body;
        // No placeholder text may remain in the served page.
        EXPECT_EQ(body.find("__QUILLET_"), std::string::npos);
        ASSERT_TRUE(r.csp);
        EXPECT_NE(directive(*r.csp, "style-src").find("'nonce-" + m[1].str() + "'"),
                  std::string::npos)
            << *r.csp;
        // The nonce goes only to style-src; script-src gets none.
        EXPECT_EQ(directive(*r.csp, "script-src").find("'nonce-"), std::string::npos);
        seen.insert(m[1].str());
    }
    // Three serves give three different nonces.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(AssetProtocol, EveryPageGetsTheGlobalScriptHashesAndOnlyLiveAStyleNonce) {
    auto table = quillet::testing_support::fixture_asset_table();
    std::string hashes;
    // Each global hash is prefixed with a space, in table order, matching how the policy appends
    // them.
    for (const auto& h : table->global_hashes()) hashes += " " + std::string(h.source);
    ASSERT_EQ(table->global_hashes().size(), 5u);

    EXPECT_EQ(*serve("/").csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'" +
                  hashes);
    // Pages without inline content all get the same policy.
    EXPECT_EQ(*serve("/chat").csp, *serve("/index.html").csp);
    auto live = serve("/live");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*live.csp, m, std::regex("'nonce-[0-9a-f]{32}'")));
    // The live page's nonce is appended to style-src after the configured sources.
    EXPECT_EQ(*live.csp, "default-src 'self'; style-src 'self' 'unsafe-inline' " + m[0].str() +
                             "; script-src 'self'" + hashes);

    // A page's inline script: its nonce placeholder filled and its own hash added.
    auto inline_page = serve("/inline.html");
    std::string body = text(inline_page);
    std::smatch n;
    ASSERT_TRUE(std::regex_search(body, n, std::regex(R"re(<script nonce="([0-9a-f]{32})">)re")));
    // Order in script-src: 'self', the page's nonce, the global hashes, then the page's own hash
    // last.
    EXPECT_EQ(directive(*inline_page.csp, "script-src"),
              "script-src 'self' 'nonce-" + n[1].str() + "'" + hashes + " " +
                  std::string(table->page_hashes("/inline.html")[0].source));
}

TEST(AssetProtocol, PolicyAdditions) {
    const fw::CspHash script_hash{fw::CspHash::Kind::Script, "'sha256-s'"};
    const fw::CspHash style_hash{fw::CspHash::Kind::Style, "'sha256-t'"};
    // Argument order as used here: policy, script hashes, style hashes, script nonces, style
    // nonces.
    const std::vector<std::string> none, nonce{"abc"};
    // Nothing to add: the configured text as it is.
    EXPECT_EQ(fw::page_policy(kPolicy, {}, {}, none, none), kPolicy);
    // 'self' added where absent; a missing directive is added.
    EXPECT_EQ(fw::page_policy("default-src 'self';  script-src https://x ", {&script_hash, 1}, {},
                              none, nonce),
              "default-src 'self'; script-src https://x 'self' 'sha256-s'; "
              "style-src 'self' 'nonce-abc'");
    // A style hash and a script nonce each go after the existing sources of their own directive.
    EXPECT_EQ(fw::page_policy(kPolicy, {}, {&style_hash, 1}, nonce, none),
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-t'; "
              "script-src 'self' 'nonce-abc'");
}

TEST(AssetProtocol, PercentDecoding) {
    EXPECT_EQ(fw::percent_decode("a%2Fb%20c"), "a/b c");
    // Invalid or truncated escapes, and a trailing %, are kept literally.
    EXPECT_EQ(fw::percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(fw::percent_decode("100%"), "100%");
    // Lowercase hex is accepted, and the decoded bytes form UTF-8.
    EXPECT_EQ(fw::percent_decode("%e5%90%8d"), "名");
}

namespace {

class FakePaths : public fw::PathService {
  public:
    std::optional<fs::path> roaming, local;
    // Roaming maps to roaming; every other folder maps to local, with Log adding logs. An unset
    // folder fails.
    quillet::Result<fs::path> resolve(fw::BaseFolder folder) const override {
        const auto& p = folder == fw::BaseFolder::Roaming ? roaming : local;
        if (!p) return quillet::fail("no folder");
        return folder == fw::BaseFolder::Log ? *p / "logs" : *p;
    }
};

class AssetScope : public ::testing::Test {
  protected:
    // The tree holds an in-scope file in each base folder and a sibling app folder beside local.
    // Beside the animations folder sit a file and a folder sharing the pet-animations prefix.
    // Links under pet-animations point out of scope to the file and the sibling folder, and into
    // scope to the local image.
    void SetUp() override {
        local = root / "cache/app.quillet.pet";
        roaming = root / "data/app.quillet.pet";
        for (auto dir : {local / "event-images", root / "cache/other-app",
                         roaming / "pet-animations/cat/1", roaming / "pet-animations-x"})
            fs::create_directories(dir);
        for (auto file : {local / "event-images/a.png", root / "cache/other-app/x.png",
                          roaming / "pet-animations/cat/1/000.png", roaming / "desktop-auth.json",
                          roaming / "pet-animations-x/a.png"})
            std::ofstream(file) << "data";
        fs::create_symlink(roaming / "desktop-auth.json", roaming / "pet-animations/token.png");
        fs::create_directory_symlink(root / "cache/other-app", roaming / "pet-animations/other");
        fs::create_symlink(local / "event-images/a.png", roaming / "pet-animations/local.png");
        paths.local = local;
        paths.roaming = roaming;
        // The scope comes from the program's configuration, so these tests follow whatever folders
        // it grants.
        context.asset_scope = quillet::config::asset_scope();
    }
    bool in_scope(const fs::path& p) { return fw::asset_path_in_scope(context, paths, p); }

    quillet::testing_support::TempDir temp;
    fs::path root = temp.path(), local, roaming;
    FakePaths paths;
    fw::AppContext context;
};

}  // namespace

TEST_F(AssetScope, OnlyTheProgramsOwnFoldersAfterResolvingDotsAndLinks) {
    struct Case {
        fs::path path;
        bool inside;
    };
    // Per the cases, a path inside a granted folder passes even if the file does not exist. The
    // base folder itself, relative paths and prefix-sharing siblings do not. Links and .. are
    // judged by where they finally point.
    const Case cases[] = {
        {local / "event-images/a.png", true},
        {local / "event-videos/not-yet.mp4", true},
        {local, false},
        {root / "cache/other-app/x.png", false},  // local data, but not the program's folder
        {local / "../other-app/x.png", false},
        {local / "event-images/../../other-app/x.png", false},
        {roaming / "pet-animations/cat/1/000.png", true},
        {roaming / "pet-animations/cat/1/../1/000.png", true},
        {roaming / "desktop-auth.json", false},
        {roaming / "pet-animations/../desktop-auth.json", false},
        {roaming / "pet-animations/missing/../../desktop-auth.json", false},
        {roaming / "pet-animations-x/a.png", false},
        {roaming / "pet-animations/token.png", false},  // link out of the scope
        {roaming / "pet-animations/other/x.png", false},
        {roaming / "pet-animations/local.png", true},  // link to another file in the scope
        {"pet-animations/cat/1/000.png", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(in_scope(c.path), c.inside) << c.path;
}

TEST_F(AssetScope, FolderThatCannotBeResolvedGrantsNothing) {
    paths.roaming.reset();
    // Entries under an unresolvable base folder are dropped, while the other folder's entries
    // still apply.
    EXPECT_FALSE(in_scope(roaming / "pet-animations/cat/1/000.png"));
    EXPECT_TRUE(in_scope(local / "event-images/a.png"));
}

TEST_F(AssetScope, LinkedBaseFolderStillMatches) {
    fs::create_directory_symlink(roaming, root / "roaming-link");
    paths.roaming = root / "roaming-link";
    // Both the real path and the path through the linked base folder match, since both sides are
    // resolved before comparing.
    EXPECT_TRUE(in_scope(roaming / "pet-animations/cat/1/000.png"));
    EXPECT_TRUE(in_scope(root / "roaming-link/pet-animations/cat/1/000.png"));
    EXPECT_FALSE(in_scope(root / "roaming-link/desktop-auth.json"));
}

TEST_F(AssetScope, ServesLocalFilesByTheirEncodedPath) {
    // Escapes every byte except letters, digits, -, _ and ., slashes included, behind a single
    // leading slash.
    auto encode = [](const std::string& s) {
        std::string out = "/";
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    };
    auto frame = fw::serve_local_file(context, paths,
                                      encode((roaming / "pet-animations/cat/1/000.png").string()));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(std::string(frame->body.begin(), frame->body.end()), "data");
    EXPECT_EQ(frame->media_type, "image/png");
    // A local file gets no policy header.
    EXPECT_FALSE(frame->csp);
    EXPECT_EQ(frame->cache_control, "no-store");  // the file can change on disk

    // Refused: a file beside the scope, an in-scope link leading out, a directory, and a missing
    // file.
    EXPECT_FALSE(
        fw::serve_local_file(context, paths, encode((roaming / "desktop-auth.json").string())));
    EXPECT_FALSE(fw::serve_local_file(context, paths,
                                      encode((roaming / "pet-animations/token.png").string())));
    EXPECT_FALSE(
        fw::serve_local_file(context, paths, encode((roaming / "pet-animations").string())));
    EXPECT_FALSE(fw::serve_local_file(context, paths,
                                      encode((roaming / "pet-animations/cat/9.png").string())));
}

TEST_F(AssetScope, EscapedNulByteNeverReachesTheFileSystem) {
    // The scope check compares the whole name; the system would stop reading it at the NUL,
    // here at a link out of the scope.
    const std::string escaped[] = {
        (roaming / "pet-animations/missing/../token.png").string() + "%00.png",
        (roaming / "pet-animations/cat/1/000.png").string() + "%00",
    };
    // %00 decodes to a NUL byte. Both the server and the scope check must refuse, whether the text
    // before the NUL names a link out of scope or an in-scope file.
    for (const auto& path : escaped) {
        EXPECT_FALSE(fw::serve_local_file(context, paths, path)) << path;
        EXPECT_FALSE(in_scope(fw::percent_decode(path))) << path;
    }
}
