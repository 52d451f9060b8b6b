#pragma once
// The asset protocol's serving rules: a page request path to the embedded file, its media type
// and, for a page, the security policy with fresh nonces; and local files within the scope.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/app_context.hpp"
#include "framework/asset_table.hpp"
#include "framework/paths.hpp"

namespace quillet::fw {

// Placeholders the pages write where a fresh nonce goes, e.g. <style
// nonce="__QUILLET_STYLE_NONCE__">. Every occurrence gets its own nonce on every response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLET_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLET_STYLE_NONCE__";

struct AssetResponse {
    std::string key;  // the table key (or local path) that was served
    std::vector<uint8_t> body;
    std::string media_type;
    std::optional<std::string> csp;  // Content-Security-Policy header, for pages
    std::string cache_control;       // Cache-Control header
};

// Embedded files never change while the program runs, so the views keep them; a page is sent
// afresh each time (its nonces are new on every response), and so is a local file, which can
// change on disk.
inline constexpr std::string_view kEmbeddedFileCaching = "max-age=31536000, immutable";
inline constexpr std::string_view kFreshEachTime = "no-store";

// "%41" -> "A"; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Media type of a file by its extension ("application/octet-stream" when unknown).
std::string_view media_type_for(std::string_view path);

// The configured policy with the page's additions: script-src gains 'self' (if absent), one
// 'nonce-...' per script nonce and the script hashes; style-src likewise with the style nonces
// and style hashes. A directive with nothing to add stays as configured.
std::string page_policy(std::string_view configured, std::span<const CspHash> global_hashes,
                        std::span<const CspHash> page_hashes,
                        std::span<const std::string> script_nonces,
                        std::span<const std::string> style_nonces);

// Serves a request path of a window page from the table: drops one trailing "/", decodes
// percent escapes ("" means "index.html"), then tries "/"+path, path+".html",
// path+"/index.html" and "/index.html". Fails only when none of these is present or a row
// does not decompress.
Result<AssetResponse> serve_page_asset(const AssetTable& table, std::string_view configured_csp,
                                       std::string_view request_path);
Result<AssetResponse> serve_page_asset(const AppContext& context, std::string_view request_path);

// Whether a local file lies within the configured asset scope. Patterns are "$LOCALDATA" (the
// program's local folder) or "$APPDATA" (its roaming folder), optionally followed by folders,
// and end in "/**" (anything below) or name one file. Paths are made canonical first (".."
// and symbolic links resolved), so neither can leave the scope.
bool asset_path_in_scope(const AppContext& context, const PathService& paths,
                         const std::filesystem::path& path);

// Serves a local file of the "asset" scheme: the request path is "/" followed by the
// percent-encoded absolute path. Refused outside the scope.
Result<AssetResponse> serve_local_file(const AppContext& context, const PathService& paths,
                                       std::string_view request_path);

}  // namespace quillet::fw
