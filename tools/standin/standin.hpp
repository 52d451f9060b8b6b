#pragma once
// A local stand-in of the cloud AI service (and, later, the media service) for tests and for
// running the program locally. It serves over loopback, in HTTP or TLS, keeps a small model
// of the service (sign-in sessions, issued tokens, users, a chat answer), takes scripted
// replies and faults per route, and logs every request it saw.
//
// Routes are "METHOD /path" patterns whose "{name}" segments match one raw path segment, e.g.
// "POST /api/desktop-login/sessions/{id}/exchange". add_route() lets further services add
// theirs.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace quillet::standin {

using ojson = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One piece of a streamed body, sent after its delay.
struct Chunk {
    std::chrono::milliseconds delay{0};
    std::string data;
};

// What the stand-in answers to one request, faults included.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;  // sent whole (with its length) unless chunks are given
    Headers headers;
    std::chrono::milliseconds head_delay{0};  // wait before the head
    bool hang_head = false;                   // never answer (until the stand-in stops)
    std::optional<std::size_t> cut_after;     // declare body's length, send this many bytes, close
    std::vector<Chunk> chunks;                // a chunked body, piece by piece
    bool hang_after_chunks = false;           // then keep the stream open without data
    bool cut_after_chunks = false;            // then close without ending the body
    // A chunked body made while it is sent: each call gives the next piece, none at the end.
    std::function<std::optional<std::string>()> generator;
};

Reply json_reply(const ojson& body, int status = 200);
// {"status": status, "msg": msg, "data": data} with HTTP status http.
Reply envelope_reply(std::int64_t status, const std::string& msg, const ojson& data,
                     int http = 200);
// A text/event-stream body of lines, each followed by "\n", the first after first_delay and
// each further one after gap.
Reply stream_reply(const std::vector<std::string>& lines, std::chrono::milliseconds gap = {},
                   std::chrono::milliseconds first_delay = {});
// A text/event-stream body sent in these pieces as they stand (a line may be split between
// two), each after gap.
Reply stream_pieces_reply(std::vector<std::string> pieces, std::chrono::milliseconds gap);
// The chat stream line carrying one content piece: data: {"choices":[{"delta":{"content":..}}]}
std::string chat_delta_line(const std::string& piece);

// One part of a multipart/form-data request body.
struct FormPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
};

struct LoggedRequest {
    std::string route;  // the matched route, or "" when none matched
    std::string method;
    std::string target;  // the request target exactly as received
    std::string path;    // the target without its query
    std::string version;
    Headers headers;
    std::string body;
    std::vector<FormPart> form_parts;  // a multipart/form-data body, parsed

    std::optional<std::string> header(std::string_view name) const;
    // The request as text: request line, headers, blank line, body.
    std::string raw() const;
    // raw() as the request log writes it, since the log is a file: the values of the credential
    // headers (Authorization, Proxy-Authorization, Cookie) are hidden, and so are those of a
    // JSON body's credential fields (tokens, passwords, secrets) and what the user wrote
    // (message, content); a multipart body is listed part by part, without its bytes.
    std::string logged() const;
};

// body as a media host serves it to a request that may ask for one byte range ("Range:
// bytes=first-last", "first-" or "-suffix"): 206 with Content-Range for a satisfiable range,
// 416 with "Content-Range: bytes */size" for one past the end, else 200 with the whole body;
// every answer says "Accept-Ranges: bytes". A list of ranges or a malformed value is ignored.
Reply byte_range_reply(const LoggedRequest& req, std::string body, std::string content_type);

struct RouteMatch {
    std::map<std::string, std::string> raw;      // name -> raw segment
    std::map<std::string, std::string> decoded;  // name -> percent-decoded segment
};

using RouteHandler = std::function<Reply(const LoggedRequest&, const RouteMatch&)>;

struct TlsFiles {
    std::string ca_cert;      // PEM of the test CA, to trust
    std::string server_cert;  // PEM of the server certificate (localhost, 127.0.0.1)
    std::string server_key;   // PEM of its key (mode 0600)
};

// The program's built-in media service address (a build setting) and its host, which the
// stand-in plays when it has a certificate of its own.
std::string builtin_media_base_url();
std::string builtin_media_host();

// Makes a test CA and a server certificate signed by it in dir.
Result<TlsFiles> make_test_certificates(const std::filesystem::path& dir);

std::string percent_decode(std::string_view text);

class Standin {
  public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;                 // 0: any free port
        std::optional<TlsFiles> tls;  // serve TLS with these files
        bool approve_qr = false;      // approve every sign-in session at its first poll
        std::ostream* log = nullptr;  // every request as it arrives (LoggedRequest::logged)
        std::chrono::milliseconds chat_gap{0};  // pause between the pieces of the chat answer
        // Where the media service's addresses point (evidence images, event videos); empty:
        // this stand-in's own base address.
        std::string media_base_url;
        // A file that keeps the issued tokens (issued_tokens.hpp): the tokens in it are
        // accepted from the start, and each token issued is added. Empty: none is kept.
        std::filesystem::path token_file;
    };

    explicit Standin(Options options);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    Status start();
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:port" or "https://127.0.0.1:port".
    std::string base_url() const;
    // The media service's base address (Options::media_base_url or base_url()).
    std::string media_base_url() const;

    // Routes and scripts.
    void add_route(const std::string& route, RouteHandler handler);
    // The next `times` requests to route get reply (after replies scripted earlier).
    void script(const std::string& route, Reply reply, int times = 1);
    void clear_scripts();
    // Ends every hanging head or stream now.
    void release_hangs();

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(const std::string& route) const;
    void clear_requests();
    // Waits until count requests reached route, at most timeout.
    bool wait_for_requests(const std::string& route, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The service model.
    // A token whose claims name device_id and platform, issued to uid and accepted by the
    // profile and chat routes.
    std::string issue_token(const std::string& device_id, const std::string& platform = "windows",
                            const std::string& uid = "user-1");
    // Marks a token as rejected by the service: the profile answers 401 (or, with
    // envelope_expired, an envelope with status 110002).
    void reject_token(const std::string& token, bool envelope_expired = false);
    // The uid the request's bearer token was issued to; none without an accepted token.
    std::optional<std::string> token_user(const LoggedRequest& req) const;
    void set_user(const std::string& uid, std::optional<std::string> nickname,
                  std::optional<std::string> avatar);
    // Approves a pending session (the latest when id is empty) for uid; false when none.
    bool approve_session(const std::string& id = "", const std::string& uid = "user-1");
    std::optional<std::string> latest_session_id() const;
    // The pieces of the chat answer and an optional evidence line value.
    void set_chat_answer(std::vector<std::string> pieces, std::optional<ojson> evidence = {});
    // The turns that uid's chat requests added to a conversation, as history messages: each
    // question (with its picture or video) and the whole answer given to it (with evidence),
    // and the typing-care lines stored meanwhile, in the order they came.
    ojson chat_turns(const std::string& uid, const std::string& conversation) const;
    // Keeps one more history message after uid's turns in a conversation.
    void remember_message(const std::string& uid, const std::string& conversation, ojson message);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace quillet::standin
