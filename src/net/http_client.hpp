#pragma once
// Blocking HTTP(S) clients over libcurl with the service's client profiles.
//
// A profile sets two limits: the connect limit (connection and TLS set-up) and the request
// limit, which bounds each wait of the caller: the wait for the reply's head (from sending),
// a whole-body read, and every single wait for more data when the body is read piece by piece
// (so a stream may last any time but fails when a limit passes without data).
//
// Certificates are always verified (the system store plus the profile's optional extra CA
// bundle); this is the one place that sets up TLS trust. Redirects are never followed and only http
// and https are spoken, unless a request asks for redirects to https addresses only; dot segments
// in a path are sent as they are.
//
// A body is the resource's bytes: every request asks for "Accept-Encoding: identity" (unless
// it names its own), and a reply whose head names a content coding all the same ("gzip",
// "deflate", and "br" and "zstd" where libcurl has them) is read decoded. A reply whose head
// names a transfer coding other than "chunked", a content coding that cannot be undone, or any
// content coding in answer to a request with a "Range" (whose offsets count coded bytes) has
// no readable body: every read fails at once with a text that names the coding, before any of
// it is decoded. Byte bounds count the body's bytes after decoding, kept as they arrive, so no
// read ever holds more than its bound however far a coded body expands; a read that passes
// its bound ends the transfer, and every later read fails with the same text.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "net/client_reach.hpp"
#include "net/json_read.hpp"

namespace quillet::net {

// A request limit that never passes: the waits are bounded by nothing but the connection.
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

// The longest body a client reads whole and the longest line it reads, unless its profile
// says otherwise: far above any reply of the services, so that a careless or hostile one costs
// no more memory than that.
inline constexpr std::uint64_t kDefaultBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kDefaultLineLimit = 1024 * 1024;

struct ClientProfile {
    std::chrono::milliseconds connect_limit;
    std::chrono::milliseconds request_limit;
    std::uint64_t body_limit = kDefaultBodyLimit;  // read_all refuses a longer body
    std::size_t line_limit = kDefaultLineLimit;    // read_line refuses a longer line
    ClientReach reach = {};
};

// The extra CA bundle the build trusts (a build setting; none when it names none).
std::optional<std::string> builtin_extra_ca_file();

using Headers = std::vector<std::pair<std::string, std::string>>;

// One file sent as the only part of a multipart/form-data body, read from the open file while
// the request is sent (never loaded whole).
struct FormFile {
    std::string field;
    std::string file_name;
    std::string content_type;
    std::shared_ptr<std::FILE> file;
    std::uint64_t size = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::optional<FormFile> form_file = std::nullopt;  // replaces body when set
    // When set: only https is spoken, and up to this many redirects are followed, each to an
    // https address. None: redirects are never followed.
    std::optional<long> https_redirects = std::nullopt;
    // When set: the whole transfer, head and body, ends by this limit too.
    std::optional<std::chrono::milliseconds> total_limit = std::nullopt;
};

// A request with a compact JSON body (keys in ascending order) and content type
// "application/json".
HttpRequest json_request(std::string method, std::string url, const body_json& body);

class Transfer;

// A reply whose head has arrived; its body is read through it. Move-only; dropping it ends
// the transfer and closes the connection.
class HttpResponse {
  public:
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // The address that was requested.
    const std::string& url() const;
    // The first header of that name (case-insensitive), none when absent.
    std::optional<std::string> header(std::string_view name) const;
    const Headers& headers() const;
    // Whether the head names a content coding other than "identity": the body is read decoded
    // (or not at all, see above).
    bool content_coded() const;
    // The body's length as "Content-Length" states it; none when absent or not a number, and
    // when the body is coded (the header counts the coded bytes, not those read).
    std::optional<std::uint64_t> content_length() const;

    // The whole body; one wait with one request limit. A body longer than the profile's
    // body_limit fails as soon as its stated length or the bytes read show it.
    Result<std::string> read_all();
    // The next line: the bytes up to "\n", with the "\n" and then one "\r" removed; the last
    // line needs no "\n". None at the end of the body. Each wait for data has its own limit.
    // A line longer than max_bytes (the profile's line_limit when not given; its "\n" and "\r"
    // not counted) fails as soon as the bytes read show it, so an endless line costs no more.
    Result<std::optional<std::string>> read_line();
    Result<std::optional<std::string>> read_line(std::size_t max_bytes);
    // The next piece of the body as it arrives; none at the end. Each wait has its own limit.
    // A piece is what one step of the transfer brought: far below 16 MiB for a body as it is
    // sent or decoded from a usual compression, so a piece that would pass 16 MiB fails.
    Result<std::optional<std::string>> read_chunk();
    // The whole body when it holds at most limit bytes, read piece by piece so that a larger
    // one costs no more than limit bytes of memory; none once it passes limit. One wait with
    // one request limit, like read_all.
    Result<std::optional<std::string>> read_up_to(std::uint64_t limit);

  private:
    std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
  public:
    // Limits, trust and connections as the profile says.
    explicit HttpClient(ClientProfile profile);
    const ClientProfile& profile() const { return profile_; }

    // Sends the request and waits for the reply's head. Fails with the client's description:
    // a header holding CR, LF or NUL, a connection or TLS failure, a time-out, ...
    Result<HttpResponse> send(const HttpRequest& request) const;

  private:
    ClientProfile profile_;
};

// A fresh client of the profile (one of net/client_profiles.hpp's). Building sets nothing up
// that can fail: what can fail (a handle, the CA bundle, the connection) fails the request.
HttpClient build_http_client(const ClientProfile& profile);

}  // namespace quillet::net
