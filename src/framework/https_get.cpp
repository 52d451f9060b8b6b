/*
 * Fetches one HTTPS address into memory with libcurl. https_get sets up an easy handle whose write
 * callback, Transfer::on_data, reads the status and the announced length on the first piece,
 * enforces the size limit, stores the body and drives the progress callbacks. When an extra CA
 * file is given, Transfer::on_ssl_ctx adds it to the TLS certificate store. After the transfer,
 * the flags in Transfer and the curl result become either an error text or the body.
 */
#include "framework/https_get.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace quillet::fw {

namespace {

struct Transfer {
    const HttpsGetOptions& options;
    CURL* easy;
    std::string body;
    bool started = false;
    bool ok_status = false;
    bool too_large = false;

    static size_t on_data(char* data, size_t size, size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        size_t length = size * count;
        // The headers are complete by the first piece, so the status and Content-Length read here
        // are final, and a body announced above max_bytes is refused before any of it is stored.
        if (!t.started) {
            t.started = true;
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            t.ok_status = status == 200;
            curl_off_t announced = -1;
            curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && static_cast<uint64_t>(announced) > t.options.max_bytes) {
                t.too_large = true;
                // Returning fewer bytes than were given makes curl abort with a write error;
                // too_large lets https_get report the size instead.
                return 0;
            }
            if (t.ok_status && t.options.on_start)
                t.options.on_start(announced >= 0 ? std::optional<uint64_t>(announced)
                                                  : std::nullopt);
        }
        // Bodies with no length or a wrong one are cut here: with the 1 MiB default, 1,048,000
        // stored bytes plus a 1,000-byte piece exceed 1,048,576 and stop the transfer.
        if (t.body.size() + length > t.options.max_bytes) {
            t.too_large = true;
            return 0;
        }
        t.body.append(data, length);
        if (t.ok_status && t.options.on_piece) t.options.on_piece(length);
        return length;
    }

    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        if (store == nullptr || X509_STORE_load_file(store, t.options.extra_ca_file->c_str()) != 1)
            return CURLE_SSL_CACERT_BADFILE;
        return CURLE_OK;
    }
};

}  // namespace

bool is_https_url(std::string_view url) {
    if (url.size() <= 8) return false;
    for (size_t i = 0; i < 8; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != "https://"[i]) return false;
    return true;
}

Result<std::string> https_get(const std::string& url, const HttpsGetOptions& options) {
    if (!is_https_url(url)) return fail("the address is not HTTPS: " + url);
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("cannot fetch " + url + ": the HTTP client cannot be set up");
    Transfer transfer{options, easy.get(), {}};
    CURL* e = easy.get();
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // NOSIGNAL keeps curl's timeouts from relying on signals, as libcurl requires when transfers
    // run on more than one thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillet-updater");
    if (options.extra_ca_file) {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &transfer);
    }
    CURLcode code = curl_easy_perform(e);
    if (transfer.too_large)
        return fail(url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return fail("fetching " + url + " took longer than " +
                    std::to_string(options.timeout.count()) + " ms");
    if (code != CURLE_OK)
        return fail("cannot fetch " + url + ": " + (*error ? error : curl_easy_strerror(code)));
    long status = 0;
    // The status is read again here because an empty body never reaches on_data, so ok_status
    // would stay unset.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail(url + " answered HTTP " + std::to_string(status));
    return std::move(transfer.body);
}

}  // namespace quillet::fw
