#include "framework/gtk/page_schemes.hpp"

#include <optional>
#include <string>

#include "framework/asset_protocol.hpp"

namespace quillet::fw::gtk {

namespace {

struct SchemeData {
    const AppContext* context;
    const PathService* paths;
    ViewFilter filter;
};

void finish(WebKitURISchemeRequest* request, Result<AssetResponse> served, bool cross_origin) {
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
    soup_message_headers_append(headers, "Cache-Control", served->cache_control.c_str());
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
    finish(request, serve_page_asset(*data.context, encoded_path(request)), false);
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
