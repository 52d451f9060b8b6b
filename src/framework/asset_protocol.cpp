/*
 * Answers page and local-file requests. An embedded page is looked up in the AssetTable and
 * brotli-decompressed; an HTML page also gets fresh nonces and a content security policy derived
 * from the configured one. serve_page_asset maps a request path to candidate keys, fill_nonces
 * rewrites the body, and page_policy merges the nonces with the table's global and per-page hashes
 * into script-src and style-src. serve_local_file and asset_path_in_scope share scoped_canonical,
 * which admits a path only when its canonical form matches a $LOCALDATA or $APPDATA scope pattern
 * resolved through the PathService.
 */
#include "framework/asset_protocol.hpp"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "base/ascii.hpp"

namespace quillet::fw {
namespace fs = std::filesystem;

namespace {

// Returns -1 for any character that is not a hex digit, which percent_decode takes to mean "not an
// escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The buffer grows only on NEEDS_MORE_OUTPUT. Any other result, including NEEDS_MORE_INPUT from a
// truncated stream, counts as corrupt. For example, 40,000 compressed bytes start with 40,000 +
// 10,000 + 4,096 = 54,096 bytes of room, then 108,192 if that fills.
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> in) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return fail("out of memory");
    // Pictures and sounds barely compress, so start near the compressed size; text grows
    // the buffer a few times at most.
    std::vector<uint8_t> out(in.size() + in.size() / 4 + 4096);
    size_t avail_in = in.size();
    const uint8_t* next_in = in.data();
    size_t total = 0;
    for (;;) {
        // avail_out and next_out are rebuilt from total on each pass because resize may move the
        // buffer.
        size_t avail_out = out.size() - total;
        uint8_t* next_out = out.data() + total;
        auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                               &next_out, nullptr);
        total = static_cast<size_t>(next_out - out.data());
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            out.resize(total);
            return out;
        }
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return fail("corrupt asset");
        out.resize(out.size() * 2);
    }
}

// A fresh nonce: 128 random bits as hex.
Result<std::string> make_nonce() {
    // The 16 bytes print as 32 lowercase hex characters, high nibble first, so byte 0x3c gives
    // "3c".
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("no random source for the page nonce");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Replaces every nonce placeholder of the page with its own fresh nonce.
Status fill_nonces(std::vector<uint8_t>& body, std::vector<std::string>& script_nonces,
                   std::vector<std::string>& style_nonces) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // A body without "__QUILLET_" is returned as it is, and no nonces are added.
    if (text.find("__QUILLET_") == std::string_view::npos) return {};
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t script = text.find(kScriptNoncePlaceholder, pos);
        size_t style = text.find(kStyleNoncePlaceholder, pos);
        // Whichever placeholder comes first is replaced next, and each occurrence gets its own
        // nonce. A page with two script placeholders therefore yields two script nonces, kept in
        // page order.
        size_t at = std::min(script, style);
        if (at == std::string_view::npos) break;
        bool is_script = at == script;
        auto nonce = make_nonce();
        if (!nonce) return std::unexpected(nonce.error());
        out.append(text.substr(pos, at - pos));
        out += *nonce;
        (is_script ? script_nonces : style_nonces).push_back(std::move(*nonce));
        pos = at + (is_script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size();
    }
    if (pos < text.size()) out.append(text.substr(pos));
    // The body is replaced only after every placeholder succeeded, so a failing random source
    // leaves it unchanged.
    body.assign(out.begin(), out.end());
    return {};
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits on ';' into directives and each directive on spaces or tabs into its name and sources;
// empty parts are dropped. "default-src 'self';; img-src data: blob:" gives default-src with
// 'self' and img-src with data: and blob:.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        size_t cut = policy.find(';');
        std::string_view part = trim(policy.substr(0, cut));
        policy = cut == std::string_view::npos ? std::string_view{} : policy.substr(cut + 1);
        if (part.empty()) continue;
        Directive d;
        while (!part.empty()) {
            size_t sp = part.find_first_of(" \t");
            std::string_view word = part.substr(0, sp);
            part = sp == std::string_view::npos ? std::string_view{} : trim(part.substr(sp));
            if (d.name.empty()) {
                d.name = word;
            } else {
                d.sources.emplace_back(word);
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Extends the named directive or appends it at the end, adding 'self' when absent, because a
// script-src without it would stop the page's own files from loading. "default-src 'self'" plus
// one script nonce becomes "default-src 'self'; script-src 'self' 'nonce-…'".
void add_sources(std::vector<Directive>& policy, std::string_view name,
                 const std::vector<std::string>& additions) {
    if (additions.empty()) return;
    auto it = std::ranges::find(policy, name, &Directive::name);
    if (it == policy.end()) it = policy.insert(policy.end(), Directive{std::string(name), {}});
    if (std::ranges::find(it->sources, "'self'") == it->sources.end())
        it->sources.emplace_back("'self'");
    it->sources.insert(it->sources.end(), additions.begin(), additions.end());
}

// The extension counts only when the last dot follows the last slash: "/img/Logo.PNG" gives "png",
// "/v1.2/readme" gives "", and "a.tar.gz" gives "gz".
std::string lower_extension(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return base::ascii_lower(path.substr(dot + 1));
}

// Canonical form without a trailing separator; nothing when the path cannot be resolved.
std::optional<fs::path> canonical_form(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical resolves the existing part and normalizes the rest lexically, so a path to
    // a missing file still gets a form. A trailing separator leaves an empty filename, which the
    // loop strips; it stops at a root, which has no relative path.
    fs::path c = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    while (c.has_relative_path() && c.filename().empty()) c = c.parent_path();
    return c;
}

// Compares whole path elements, so base /data/app does not contain /data/apple/x. The target needs
// at least one element more, so base itself is not below it, while /data/app/x is.
bool strictly_below(const fs::path& target, const fs::path& base) {
    auto t = target.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++t) {
        if (t == target.end() || *t != *b) return false;
    }
    return t != target.end();
}

// The canonical form of path when it lies within one of the context's scope patterns.
std::optional<fs::path> scoped_canonical(const AppContext& context, const PathService& paths,
                                         const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    // The system reads a name only up to a NUL byte, so such a name would open another file
    // than the one checked here.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    auto target = canonical_form(path);
    if (!target) return std::nullopt;
    for (std::string_view pattern : context.asset_scope) {
        BaseFolder folder;
        if (pattern.starts_with("$LOCALDATA")) {
            folder = BaseFolder::Local;
            pattern.remove_prefix(10);
        } else if (pattern.starts_with("$APPDATA")) {
            folder = BaseFolder::Roaming;
            pattern.remove_prefix(8);
        } else {
            continue;
        }
        if (!pattern.empty() && pattern.front() != '/') continue;
        bool recursive = pattern == "/**" || pattern.ends_with("/**");
        if (recursive) pattern.remove_suffix(3);
        // Only literal folder names are supported between the variable and "/**".
        if (pattern.find_first_of("*?[") != std::string_view::npos) continue;
        fs::path rest = fs::path(pattern).relative_path();
        // A ".." element is refused so that the base stays inside the resolved folder.
        if (std::ranges::find(rest, fs::path("..")) != rest.end()) continue;
        auto root = paths.resolve(folder);
        // A folder that does not resolve, or resolves to a relative path, makes that pattern skip.
        if (!root || !root->is_absolute()) continue;
        auto base = canonical_form(*root / rest);
        if (!base) continue;
        // The first matching pattern wins. The canonical target is returned, so serve_local_file
        // opens the checked path rather than the request's raw form.
        if (recursive ? strictly_below(*target, *base) : *target == *base) return target;
    }
    return std::nullopt;
}

}  // namespace

// A '%' without two hex digits after it stays literal, so "a%2Fb%zz" gives "a/b%zz". Decoding runs
// once, so "%252F" becomes "%2F".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Matching is case-insensitive through lower_extension. An unknown or missing extension gives
// application/octet-stream.
std::string_view media_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},       {"htm", "text/html"},    {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},     {"json", "application/json"},
        {"map", "application/json"}, {"png", "image/png"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},    {"webp", "image/webp"},
        {"svg", "image/svg+xml"},    {"ico", "image/x-icon"}, {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},        {"mp3", "audio/mpeg"},   {"wav", "audio/wav"},
        {"mp4", "video/mp4"},        {"webm", "video/webm"},  {"woff2", "font/woff2"},
        {"woff", "font/woff"},       {"ttf", "font/ttf"},     {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    };
    std::string ext = lower_extension(path);
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

// Sources are ordered as nonces, then global hashes, then page hashes. With nothing to add,
// configured comes back byte for byte. Otherwise the policy is rebuilt with "; " separators, so an
// empty policy plus one script nonce becomes "script-src 'self' 'nonce-…'".
std::string page_policy(std::string_view configured, std::span<const CspHash> global_hashes,
                        std::span<const CspHash> page_hashes,
                        std::span<const std::string> script_nonces,
                        std::span<const std::string> style_nonces) {
    std::vector<std::string> script, style;
    for (const auto& n : script_nonces) script.push_back("'nonce-" + n + "'");
    for (const auto& n : style_nonces) style.push_back("'nonce-" + n + "'");
    for (auto hashes : {global_hashes, page_hashes}) {
        for (const auto& h : hashes)
            (h.kind == CspHash::Kind::Script ? script : style).emplace_back(h.source);
    }
    if (script.empty() && style.empty()) return std::string(configured);
    auto policy = parse_policy(configured);
    add_sources(policy, "script-src", script);
    add_sources(policy, "style-src", style);
    std::string out;
    for (const auto& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

Result<AssetResponse> serve_page_asset(const AssetTable& table, std::string_view configured_csp,
                                       std::string_view request_path) {
    // The trailing slash is stripped before decoding, so "/guide/" and "/guide" resolve the same
    // way, and "/" becomes index.html.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // "/guide" tries "/guide", "/guide.html", "/guide/index.html", then "/index.html". An unknown
    // path therefore serves the main page while the table holds one, and fails only when it does
    // not.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        auto row = table.lookup(key);
        if (!row) continue;
        auto body = decompress(*row);
        if (!body) return fail(body.error() + ": " + key);
        AssetResponse response{key,
                               std::move(*body),
                               std::string(media_type_for(key)),
                               {},
                               std::string(kEmbeddedFileCaching)};
        // HTML is served with kFreshEachTime, since each response carries nonces made for it
        // alone. Page hashes are looked up by the matched key, so "/guide" served from
        // "/guide.html" uses that file's hashes.
        if (key.ends_with(".html")) {
            response.cache_control = kFreshEachTime;
            std::vector<std::string> script_nonces, style_nonces;
            if (auto s = fill_nonces(response.body, script_nonces, style_nonces); !s)
                return std::unexpected(s.error());
            response.csp = page_policy(configured_csp, table.global_hashes(),
                                       table.page_hashes(key), script_nonces, style_nonces);
        }
        return response;
    }
    return fail("asset not found: " + path);
}

Result<AssetResponse> serve_page_asset(const AppContext& context, std::string_view request_path) {
    if (!context.assets) return fail("no embedded assets");
    return serve_page_asset(*context.assets, context.csp, request_path);
}

bool asset_path_in_scope(const AppContext& context, const PathService& paths,
                         const fs::path& path) {
    return scoped_canonical(context, paths, path).has_value();
}

Result<AssetResponse> serve_local_file(const AppContext& context, const PathService& paths,
                                       std::string_view request_path) {
    std::string decoded = percent_decode(request_path);
    // Only one leading slash is dropped, so "//home/u/pic.png" becomes the absolute
    // "/home/u/pic.png".
    if (decoded.starts_with("//")) decoded.erase(0, 1);
    auto path = scoped_canonical(context, paths, fs::path(decoded));
    if (!path) return fail("asset path outside the allowed scope: " + decoded);
    std::error_code ec;
    // Directories and missing files are refused after the scope check.
    if (!fs::is_regular_file(*path, ec)) return fail("asset not found: " + decoded);
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail("asset not readable: " + decoded);
    // The response key is the canonical path, not the request.
    AssetResponse response{path->string(),
                           {},
                           std::string(media_type_for(path->string())),
                           {},
                           std::string(kFreshEachTime)};
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // bad() catches a failure during the read; reaching end of file is the normal stop.
    if (in.bad()) return fail("asset not readable: " + decoded);
    return response;
}

}  // namespace quillet::fw
