#include "framework/gtk/page_schemes.hpp"

#include <brotli/decode.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quillet::fw::gtk {

namespace {

struct Served {
    std::vector<uint8_t> body;
    std::string media_type;
    std::optional<std::string> csp;
};

struct SchemeData {
    const AppContext* context;
    const PathService* paths;
    ViewFilter filter;
};

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string media_type_of(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".png", "image/png"},         {".ogg", "audio/ogg"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},     {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},      {".wasm", "application/wasm"}, {".mp4", "video/mp4"},
        {".webm", "video/webm"},       {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
        {".woff2", "font/woff2"},      {".txt", "text/plain"},
    };
    auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(path.substr(dot));
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& [suffix, type] : kTypes)
            if (ext == suffix) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> input) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::vector<uint8_t> out;
    const uint8_t* next_in = input.data();
    std::size_t avail_in = input.size();
    uint8_t buffer[64 * 1024];
    BrotliDecoderResult result;
    do {
        uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

// The embedded pages: a missing path falls back to path.html, path/index.html, index.html.
Result<Served> serve_page(const AppContext& context, std::string_view raw_path) {
    if (!context.assets) return fail("no pages are embedded");
    std::string path = percent_decode(raw_path);
    if (path.ends_with('/')) path.pop_back();
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        auto row = context.assets->lookup(key);
        if (!row) continue;
        auto body = brotli_decode(*row);
        if (!body) return fail("a page could not be decompressed");
        Served served{std::move(*body), media_type_of(key), std::nullopt};
        if (key.ends_with(".html")) served.csp = context.csp;
        return served;
    }
    return fail("not found");
}

// A local file, addressed as "/" + the percent-encoded absolute path, within the asset scope.
Result<Served> serve_local_file(const AppContext& context, const PathService& paths,
                                std::string_view raw_path) {
    std::string decoded = percent_decode(raw_path);
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    std::filesystem::path requested(decoded);
    if (!requested.is_absolute()) return fail("not an absolute path");
    std::error_code error;
    auto canonical = std::filesystem::canonical(requested, error);
    if (error) return fail("not found");
    bool allowed = false;
    for (const auto& pattern : context.asset_scope) {
        std::string expanded = pattern;
        auto replace = [&](std::string_view var, BaseFolder folder) {
            if (!expanded.starts_with(var)) return;
            auto base = paths.resolve(folder);
            if (!base) {
                expanded.clear();
                return;
            }
            expanded = base->string() + expanded.substr(var.size());
        };
        replace("$APPDATA", BaseFolder::Roaming);
        replace("$LOCALDATA", BaseFolder::Local);
        replace("$CACHE", BaseFolder::Local);
        if (!expanded.ends_with("/**")) continue;
        std::string prefix = expanded.substr(0, expanded.size() - 2);
        if (canonical.string().starts_with(prefix)) allowed = true;
    }
    if (!allowed) return fail("outside the asset scope");
    std::ifstream in(canonical, std::ios::binary);
    if (!in) return fail("not found");
    std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return Served{std::move(body), media_type_of(canonical.string()), std::nullopt};
}

void finish(WebKitURISchemeRequest* request, Result<Served> served, bool cross_origin) {
    if (!served) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::vector<uint8_t>(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->csp && !served->csp->empty())
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    if (cross_origin) {
        // Local files are another origin than the pages; let the pages read them (canvas).
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool request_allowed(const SchemeData& data, WebKitURISchemeRequest* request) {
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "GET") != 0 &&
        g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "HEAD") != 0)
        return false;
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return false;
    bool local_host = g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
    g_uri_unref(uri);
    if (!local_host) return false;
    return data.filter(webkit_uri_scheme_request_get_web_view(request));
}

std::string encoded_path(WebKitURISchemeRequest* request) {
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return {};
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& data = *static_cast<SchemeData*>(user_data);
    if (!request_allowed(data, request)) return finish(request, fail("refused"), false);
    finish(request, serve_page(*data.context, encoded_path(request)), false);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& data = *static_cast<SchemeData*>(user_data);
    if (!request_allowed(data, request)) return finish(request, fail("refused"), true);
    finish(request, serve_local_file(*data.context, *data.paths, encoded_path(request)), true);
}

}  // namespace

void register_page_schemes(WebKitWebContext* context, const AppContext& context_data,
                           const PathService& paths, ViewFilter filter) {
    auto* data =
        new SchemeData{&context_data, &paths, std::move(filter)};  // lives with the process
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, data, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"app", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

}  // namespace quillet::fw::gtk
