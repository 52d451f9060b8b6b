#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "base/ascii.hpp"

#ifndef QUILLET_CA_FILE_DEFAULT
#define QUILLET_CA_FILE_DEFAULT ""
#endif

namespace quillet::net {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The most bytes one read_chunk hands out: far more than libcurl passes on in one step of an
// uncoded body, or of a coded one that decodes to a few times its size, so that only a body
// that grows without measure in memory (a compression bomb) reaches it.
constexpr std::uint64_t kMaxPiece = 16 * 1024 * 1024;

// The content codings libcurl undoes, as this build of it has them.
std::span<const std::string_view> decodable_codings() {
    static const std::vector<std::string_view> codings = [] {
        std::vector<std::string_view> names{"identity"};
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const int features = info != nullptr ? info->features : 0;
        if (features & CURL_VERSION_LIBZ) names.insert(names.end(), {"gzip", "x-gzip", "deflate"});
        if (features & CURL_VERSION_BROTLI) names.emplace_back("br");
        if (features & CURL_VERSION_ZSTD) names.emplace_back("zstd");
        return names;
    }();
    return codings;
}

// now + limit, saturating: kNoLimit never passes.
Clock::time_point deadline_after(std::chrono::milliseconds limit) {
    auto now = Clock::now();
    if (limit >=
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

bool holds_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The first coding a "Transfer-Encoding" or "Content-Encoding" value names beyond those
// allowed; none when it names no other. Codings are comma-separated and case-insensitive.
std::optional<std::string> other_coding(std::string_view value,
                                        std::span<const std::string_view> allowed) {
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view coding = trim_blanks(value.substr(0, comma));
        coding = trim_blanks(coding.substr(0, coding.find(';')));
        if (!coding.empty() && std::ranges::none_of(allowed, [&](std::string_view name) {
                return base::ascii_iequals(coding, name);
            }))
            return std::string(coding);
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> builtin_extra_ca_file() {
    std::string built = QUILLET_CA_FILE_DEFAULT;
    if (built.empty()) return std::nullopt;
    return built;
}

HttpRequest json_request(std::string method, std::string url, const body_json& body) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_request_body(body);
    return request;
}

// One transfer on its own multi handle, driven by the calling thread.
class Transfer {
  public:
    Transfer() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
    ~Transfer() {
        if (multi_ != nullptr && easy_ != nullptr && added_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
        if (header_list_ != nullptr) curl_slist_free_all(header_list_);
        if (mime_ != nullptr) curl_mime_free(mime_);
        if (connect_to_ != nullptr) curl_slist_free_all(connect_to_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Status start(const HttpRequest& request, const ClientProfile& profile);
    enum class Wait { Ready, Done, TimedOut };
    template <class Pred>
    Wait drive(Pred ready, Clock::time_point deadline);

    std::string failure_text() const;
    std::string timeout_text(std::chrono::milliseconds limit) const;

    std::string url;
    std::chrono::milliseconds limit{0};
    std::uint64_t body_limit = 0;
    std::size_t line_limit = 0;
    int status = 0;
    Headers headers;
    bool head_done = false;
    bool follows_redirects = false;
    bool ranged = false;  // the request names a "Range"
    bool coded = false;   // the reply's head names a content coding other than identity
    bool done = false;
    CURLcode result = CURLE_OK;
    std::string multi_error;
    std::string buffer;          // received body bytes from `consumed` on
    std::size_t consumed = 0;    // bytes of buffer already handed out
    std::uint64_t received = 0;  // body bytes taken from libcurl, after its decoding

    // Bounds the body callback keeps as the bytes arrive, so that no read holds more than its
    // bound however much one step of libcurl hands over: the transfer stops at once (capped)
    // when received would pass cap, or when the bytes since the last "\n" would pass
    // line_cap (tail: how many there are now). Before the first read (while the head is
    // awaited), the bound of one piece.
    std::uint64_t cap = kMaxPiece;
    std::size_t line_cap = std::numeric_limits<std::size_t>::max();
    std::size_t tail = 0;
    bool capped = false;
    // Why the body can no longer be read (its head names a coding that cannot be undone, or a
    // read found it past its bound): every later read fails with this text at once.
    std::string unreadable;
    std::unexpected<std::string> stop(std::string text) {
        unreadable = text;
        return fail(std::move(text));
    }

    std::string_view pending() const { return std::string_view(buffer).substr(consumed); }
    // The count of body bytes handed out so far.
    std::uint64_t taken() const { return received - pending().size(); }
    // Bounds the bytes of the body from those taken so far on to at most bound; no line bound.
    void bound_body(std::uint64_t bound) {
        cap = bound > std::numeric_limits<std::uint64_t>::max() - taken()
                  ? std::numeric_limits<std::uint64_t>::max()
                  : taken() + bound;
        line_cap = std::numeric_limits<std::size_t>::max();
    }
    // Bounds the bytes after the last "\n" to max_bytes and a "\r", and the bytes not yet
    // handed out to one piece (or one such line, when longer).
    void bound_lines(std::size_t max_bytes) {
        const std::size_t longest = std::numeric_limits<std::size_t>::max() - 2;
        bound_body(std::max<std::uint64_t>(kMaxPiece, std::min(max_bytes, longest) + 2));
        line_cap = std::min(max_bytes, longest) + 1;
        auto last = pending().rfind('\n');
        tail = last == std::string_view::npos ? pending().size() : pending().size() - last - 1;
    }
    void take(std::size_t n) {
        consumed += n;
        if (consumed == buffer.size()) {
            buffer.clear();
            consumed = 0;
        } else if (consumed > 65536 && consumed * 2 > buffer.size()) {
            buffer.erase(0, consumed);
            consumed = 0;
        }
    }

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    void refuse_codings();
    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self);
    static std::size_t on_file_read(char* buffer, std::size_t size, std::size_t count, void* file);
    static int on_file_seek(void* file, curl_off_t offset, int origin);
    Status attach_form_file(const FormFile& form);

    CURLM* multi_;
    CURL* easy_;
    curl_slist* header_list_ = nullptr;
    curl_mime* mime_ = nullptr;
    curl_slist* connect_to_ = nullptr;
    std::shared_ptr<std::FILE> form_file_;
    bool added_ = false;
    std::string body_;
    std::string ca_file_;
    char error_[CURL_ERROR_SIZE] = {};
};

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.headers.clear();
        return size * count;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &code);
        // A redirect that libcurl follows is not the reply: the next head is.
        bool followed = t.follows_redirects && code >= 300 && code < 400 &&
                        std::ranges::any_of(t.headers, [](const auto& header) {
                            return base::ascii_iequals(header.first, "Location");
                        });
        if (code >= 200 && !followed && !t.head_done) {
            t.status = static_cast<int>(code);
            t.head_done = true;
            t.refuse_codings();
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // The optional white space around a field value is not part of it.
        t.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim_blanks(line.substr(colon + 1))));
    }
    return size * count;
}

void Transfer::refuse_codings() {
    // A transfer coding other than "chunked" is refused: no request asks for one. A content
    // coding that libcurl undoes is read as the resource it codes (the body bounds count its
    // decoded bytes), unless the request asked for a range: the range's offsets count coded
    // bytes, so what it decodes to is no known part of the resource.
    static constexpr std::string_view kTransferCodings[] = {"chunked", "identity"};
    static constexpr std::string_view kIdentity[] = {"identity"};
    for (const auto& [name, value] : headers) {
        if (base::ascii_iequals(name, "Transfer-Encoding")) {
            if (auto coding = other_coding(value, kTransferCodings)) {
                unreadable = "the answer's transfer coding \"" + *coding + "\" is not supported";
                return;
            }
        } else if (base::ascii_iequals(name, "Content-Encoding")) {
            auto coding = other_coding(value, kIdentity);
            if (!coding) continue;
            coded = true;
            if (ranged) {
                unreadable = "the answer's content coding \"" + *coding + "\" was not asked for";
                return;
            }
            if (auto other = other_coding(value, decodable_codings())) {
                unreadable = "the answer's content coding \"" + *other + "\" is not supported";
                return;
            }
        }
    }
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    if (!t.unreadable.empty()) return CURL_WRITEFUNC_ERROR;
    if (t.received >= t.cap || n > t.cap - t.received) {
        t.capped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.line_cap != std::numeric_limits<std::size_t>::max()) {
        std::string_view piece(data, n);
        auto last = piece.rfind('\n');
        std::size_t tail = last == std::string_view::npos ? t.tail + n : n - last - 1;
        if (tail > t.line_cap) {
            // The whole lines before the long one are still read.
            std::size_t whole = last == std::string_view::npos ? 0 : last + 1;
            t.buffer.append(data, whole);
            t.received += whole;
            t.capped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t.tail = tail;
    }
    t.buffer.append(data, n);
    t.received += n;
    return n;
}

CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr || X509_STORE_load_file(store, t.ca_file_.c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

std::size_t Transfer::on_file_read(char* buffer, std::size_t size, std::size_t count, void* file) {
    auto* f = static_cast<std::FILE*>(file);
    std::size_t n = std::fread(buffer, size, count, f);
    if (n == 0 && std::ferror(f)) return CURL_READFUNC_ABORT;
    return n;
}

int Transfer::on_file_seek(void* file, curl_off_t offset, int origin) {
    return fseeko(static_cast<std::FILE*>(file), offset, origin) == 0 ? CURL_SEEKFUNC_OK
                                                                      : CURL_SEEKFUNC_FAIL;
}

Status Transfer::attach_form_file(const FormFile& form) {
    if (!form.file) return fail("builder error: no file for the form part");
    form_file_ = form.file;
    mime_ = curl_mime_init(easy_);
    curl_mimepart* part = mime_ != nullptr ? curl_mime_addpart(mime_) : nullptr;
    if (part == nullptr || curl_mime_name(part, form.field.c_str()) != CURLE_OK ||
        curl_mime_filename(part, form.file_name.c_str()) != CURLE_OK ||
        curl_mime_type(part, form.content_type.c_str()) != CURLE_OK ||
        curl_mime_data_cb(part, static_cast<curl_off_t>(form.size), &Transfer::on_file_read,
                          &Transfer::on_file_seek, nullptr, form_file_.get()) != CURLE_OK) {
        return fail("builder error: cannot build the form part");
    }
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
    return {};
}

Status Transfer::start(const HttpRequest& request, const ClientProfile& profile) {
    if (multi_ == nullptr || easy_ == nullptr) return fail("failed to set up the HTTP client");
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || holds_line_break(name) || name.find(':') != std::string::npos) {
            return fail("builder error: invalid HTTP header name");
        }
        if (holds_line_break(value)) {
            // The value is not repeated: it may be a secret.
            return fail("builder error: invalid HTTP header value for \"" + name + "\"");
        }
    }
    url = request.url;
    limit = profile.request_limit;
    body_limit = profile.body_limit;
    line_limit = profile.line_limit;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(profile.connect_limit.count()));
    if (request.https_redirects) {
        follows_redirects = true;
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, *request.https_redirects);
    } else {
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    }
    if (request.total_limit)
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.total_limit->count()));
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (!profile.reach.connect_to.empty()) {
        for (const auto& entry : profile.reach.connect_to)
            connect_to_ = curl_slist_append(connect_to_, entry.c_str());
        curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    }
    if (const auto& extra_ca = profile.reach.extra_ca_file) {
        ca_file_ = *extra_ca;
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    }

    if (request.method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (request.form_file) {
        if (auto attached = attach_form_file(*request.form_file); !attached) return attached;
    } else {
        if (request.method != "POST") {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        body_ = request.body.value_or("");
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    }

    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's form for a header sent with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // Asks for the body uncompressed ("Accept-Encoding: identity", unless the request names
    // its own codings, which libcurl then sends in its place) and has libcurl undo a content
    // coding that comes all the same.
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "identity");
    ranged = std::ranges::any_of(request.headers, [](const auto& header) {
        return base::ascii_iequals(header.first, "Range");
    });
    // No "Expect: 100-continue" round trip before a body.
    if (request.body || request.form_file)
        header_list_ = curl_slist_append(header_list_, "Expect:");
    if (header_list_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
        return fail("failed to start the HTTP transfer");
    added_ = true;
    return {};
}

template <class Pred>
Transfer::Wait Transfer::drive(Pred ready, Clock::time_point deadline) {
    for (;;) {
        if (ready()) return Wait::Ready;
        if (done) return Wait::Done;
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) {
            done = true;
            result = CURLE_FAILED_INIT;
            multi_error = curl_multi_strerror(mc);
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        if (done && result == CURLE_OK && !head_done) {
            // A reply without a blank line after its head (or without a body callback).
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
            head_done = true;
        }
        if (ready()) return Wait::Ready;
        if (done) return Wait::Done;
        auto now = Clock::now();
        if (now >= deadline) return Wait::TimedOut;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        curl_multi_poll(multi_, nullptr, 0,
                        static_cast<int>(std::clamp<long long>(left + 1, 1, 1000)), nullptr);
    }
}

std::string Transfer::failure_text() const {
    if (!unreadable.empty()) return unreadable;
    if (!multi_error.empty()) return multi_error;
    std::string text = curl_easy_strerror(result);
    std::string detail = error_;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (!detail.empty() && detail != text) text += ": " + detail;
    return text;
}

std::string Transfer::timeout_text(std::chrono::milliseconds waited) const {
    return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
           ": Operation timed out after " + std::to_string(waited.count()) + " milliseconds with " +
           std::to_string(received) + " bytes received";
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }
const std::string& HttpResponse::url() const { return transfer_->url; }
const Headers& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : transfer_->headers) {
        if (base::ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

Result<std::string> HttpResponse::read_all() {
    auto& t = *transfer_;
    if (!t.unreadable.empty()) return fail(t.unreadable);
    const std::uint64_t limit = t.body_limit;
    auto too_long = [&] {
        return t.stop("the answer's body is longer than " + std::to_string(limit) + " bytes");
    };
    if (auto declared = content_length(); declared && *declared > limit) return too_long();
    if (t.capped || t.pending().size() > limit) return too_long();
    t.bound_body(limit);
    auto wait = t.drive([&] { return t.capped; }, deadline_after(t.limit));
    if (t.capped) return too_long();
    if (wait == Transfer::Wait::TimedOut) return fail(t.timeout_text(t.limit));
    if (t.result != CURLE_OK) return fail(t.failure_text());
    std::string body(t.pending());
    t.take(body.size());
    return body;
}

Result<std::optional<std::string>> HttpResponse::read_line() {
    return read_line(transfer_->line_limit);
}

Result<std::optional<std::string>> HttpResponse::read_line(std::size_t max_bytes) {
    auto& t = *transfer_;
    if (!t.unreadable.empty()) return fail(t.unreadable);
    std::size_t searched = 0;
    auto too_long = [&] {
        return t.stop("a line of the answer is longer than " + std::to_string(max_bytes) +
                      " bytes");
    };
    t.bound_lines(max_bytes);
    for (;;) {
        auto pending = t.pending();
        auto newline = pending.find('\n', searched);
        if (newline != std::string_view::npos) {
            std::string line(pending.substr(0, newline));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > max_bytes) return too_long();
            t.take(newline + 1);
            return std::optional<std::string>(std::move(line));
        }
        // The bytes so far, but for a "\r" that a "\n" may still follow, are all of the line.
        if (t.capped || (!pending.empty() && pending.size() - 1 > max_bytes)) return too_long();
        searched = pending.size();
        if (t.done) {
            if (t.result != CURLE_OK) return fail(t.failure_text());
            if (pending.empty()) return std::optional<std::string>();
            if (pending.size() > max_bytes) return too_long();
            std::string last(pending);
            t.take(last.size());
            return std::optional<std::string>(std::move(last));
        }
        std::size_t before = t.buffer.size();
        auto wait =
            t.drive([&] { return t.buffer.size() > before || t.capped; }, deadline_after(t.limit));
        if (wait == Transfer::Wait::TimedOut) return fail(t.timeout_text(t.limit));
    }
}

Result<std::optional<std::string>> HttpResponse::read_chunk() {
    auto& t = *transfer_;
    if (!t.unreadable.empty()) return fail(t.unreadable);
    t.bound_body(kMaxPiece);
    if (t.pending().empty() && !t.done) {
        auto wait =
            t.drive([&] { return !t.pending().empty() || t.capped; }, deadline_after(t.limit));
        if (wait == Transfer::Wait::TimedOut) return fail(t.timeout_text(t.limit));
    }
    if (t.capped)
        return t.stop("a piece of the answer is longer than " + std::to_string(kMaxPiece) +
                      " bytes");
    if (!t.pending().empty()) {
        std::string piece(t.pending());
        t.take(piece.size());
        return std::optional<std::string>(std::move(piece));
    }
    if (t.result != CURLE_OK) return fail(t.failure_text());
    return std::optional<std::string>();
}

bool HttpResponse::content_coded() const { return transfer_->coded; }

std::optional<std::uint64_t> HttpResponse::content_length() const {
    // A coded body's length counts its coded bytes, not those that are read.
    if (transfer_->coded) return std::nullopt;
    auto text = header("Content-Length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

Result<std::optional<std::string>> HttpResponse::read_up_to(std::uint64_t limit) {
    auto& t = *transfer_;
    if (!t.unreadable.empty()) return fail(t.unreadable);
    // One deadline for the whole body, however it is split into pieces.
    auto deadline = deadline_after(t.limit);
    auto too_long = [&] {
        (void)t.stop("the answer's body is longer than " + std::to_string(limit) + " bytes");
        return std::optional<std::string>();
    };
    std::string body;
    if (auto declared = content_length(); declared && *declared <= limit) body.reserve(*declared);
    t.bound_body(limit);
    for (;;) {
        auto pending = t.pending();
        if (t.capped || pending.size() > limit - body.size()) return too_long();
        body += pending;
        t.take(pending.size());
        if (t.done) {
            if (t.result != CURLE_OK) return fail(t.failure_text());
            return std::optional<std::string>(std::move(body));
        }
        auto wait = t.drive([&] { return !t.pending().empty() || t.capped; }, deadline);
        if (wait == Transfer::Wait::TimedOut) return fail(t.timeout_text(t.limit));
    }
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    global_init();
    auto transfer = std::make_unique<Transfer>();
    if (auto started = transfer->start(request, profile_); !started) return fail(started.error());
    auto& t = *transfer;
    auto wait = t.drive([&] { return t.head_done; }, deadline_after(profile_.request_limit));
    if (wait == Transfer::Wait::TimedOut) return fail(t.timeout_text(profile_.request_limit));
    if (!t.head_done || (t.done && t.result != CURLE_OK && t.status == 0))
        return fail(t.failure_text());
    return HttpResponse(std::move(transfer));
}

HttpClient::HttpClient(ClientProfile profile) : profile_(std::move(profile)) { global_init(); }

HttpClient build_http_client(const ClientProfile& profile) { return HttpClient(profile); }

}  // namespace quillet::net
