/*
 * Runs a local HTTP or HTTPS server that stands in for the cloud services. Routes are registered
 * by name ("METHOD /path/{param}"). Each request is matched to the first fitting route, logged,
 * and answered either by a Reply scripted for that route or by the route's handler; apply then
 * turns the Reply into a response with its delays, hangs and cuts. Impl::mutex guards routes,
 * scripts, the log and the stop and release state, and its condition variable wakes both paused
 * responses and wait_for_requests. The ServiceModel keeps its own mutex for tokens, sessions,
 * users and chat state.
 */
#include "standin.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <random>

#include "account_routes.hpp"
#include "base/ascii.hpp"
#include "camera_routes.hpp"
#include "chat_media_routes.hpp"
#include "chat_routes.hpp"
#include "control_routes.hpp"
#include "issued_tokens.hpp"
#include "net/service_address.hpp"
#include "pets_routes.hpp"
#include "release_routes.hpp"
#include "service_model.hpp"
#include "typing_care_routes.hpp"

#ifndef QUILLET_MEDIA_BASE_URL
#define QUILLET_MEDIA_BASE_URL "https://media.quillet.example"
#endif

namespace quillet::standin {
namespace {

using Clock = std::chrono::steady_clock;

// Splits a path into segments after one leading slash. "/a/b" gives ["a","b"], "/" gives [""] and
// "/a/" gives ["a",""], so a trailing slash changes the segment count that route matching
// compares.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    if (!path.empty() && path.front() == '/') pos = 1;
    for (;;) {
        auto end = path.find('/', pos);
        parts.emplace_back(path.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return parts;
}

// Unpadded base64 with the URL-safe alphabet, through OpenSSL's encoder.
std::string base64url(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a terminating
    // NUL, hence the extra byte; the count it returns excludes that NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    // The resize drops the NUL; the loop below then strips '=' padding, so 4 input bytes give 8
    // characters minus "==", that is 6.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // '+' and '/' are the only characters in which the standard and URL-safe alphabets differ.
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

// Whether another socket holds host:port (an IPv4 address), the usual reason a bind fails.
bool port_taken(const std::string& host, int port) {
    // Probes by binding a fresh socket to the same address; a bind that fails with EADDRINUSE
    // means another socket holds it. A host that is not a literal IPv4 address, or a failed socket
    // call, counts as not taken.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // SO_REUSEADDR matches the option the server sets on its own socket, so connections left in
    // TIME_WAIT do not make the port look taken.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                 errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

}  // namespace

// Each thread has its own generator, seeded once from std::random_device. Every byte becomes two
// hex digits, so random_hex(16) is 32 characters long.
std::string random_hex(std::size_t bytes) {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(gen() & 0xFF);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The scheme must be written exactly "Bearer " (case-sensitive, one space); whatever follows, even
// an empty string, is the token.
std::optional<std::string> bearer_token(const LoggedRequest& req) {
    auto value = req.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
}

std::string builtin_media_base_url() { return QUILLET_MEDIA_BASE_URL; }

std::string builtin_media_host() { return net::host_of_address(builtin_media_base_url()); }

// Decodes a %XX escape only when two hex digits follow the '%'; a lone or malformed '%' stays as
// written. "50%" and "%zz" are unchanged while "%2F" becomes '/'. '+' is not turned into a space
// here.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Reply json_reply(const ojson& body, int status) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// The envelope status is a field of the JSON body and is independent of the HTTP status; routes
// set both, for example 401 in each for a missing token.
Reply envelope_reply(std::int64_t status, const std::string& msg, const ojson& data, int http) {
    return json_reply(ojson{{"status", status}, {"msg", msg}, {"data", data}}, http);
}

// Each line is sent as its own chunk ending in "\n": the first after first_delay and each later
// one after gap.
Reply stream_reply(const std::vector<std::string>& lines, std::chrono::milliseconds gap,
                   std::chrono::milliseconds first_delay) {
    Reply r;
    r.content_type = "text/event-stream";
    bool first = true;
    for (const auto& line : lines) {
        r.chunks.push_back(Chunk{first ? first_delay : gap, line + "\n"});
        first = false;
    }
    return r;
}

// Unlike stream_reply, pieces are sent unchanged with no line ending added, each one after gap.
Reply stream_pieces_reply(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
    Reply r;
    r.content_type = "text/event-stream";
    for (auto& piece : pieces) r.chunks.push_back(Chunk{gap, std::move(piece)});
    return r;
}

// Produces one server-sent-events line of the form data:
// {"choices":[{"delta":{"content":piece}}]}; the caller adds the line ending.
std::string chat_delta_line(const std::string& piece) {
    ojson value{{"choices", ojson::array({ojson{{"delta", ojson{{"content", piece}}}}})}};
    return "data: " + value.dump();
}

// Header names compare case-insensitively, and the first match wins when a header repeats.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (base::ascii_iequals(k, name)) return v;
    }
    return std::nullopt;
}

// Rebuilds the request in wire form with every header and the body as received; logged() is the
// variant that hides credentials.
std::string LoggedRequest::raw() const {
    std::string text = method + " " + target + " " + version + "\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

namespace {

// Keys of a JSON body whose values the request log does not write: credentials, and the text
// the user wrote.
bool hidden_body_key(std::string_view key) {
    // Example: "access_token", "DB_Password" and "Content" are hidden, while "tokens" and
    // "messages" are not, because "token" must end the key and "message" or "content" must be the
    // whole key.
    std::string lower;
    for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with("token") || lower.find("password") != std::string::npos ||
           lower.find("secret") != std::string::npos || lower == "message" || lower == "content";
}

// Hides the values of hidden keys in the objects of a JSON value, a few levels deep (the
// program's bodies are shallow).
void hide_body_fields(ojson& value, int depth = 0) {
    // The depth limit bounds the recursion; anything nested more than eight levels down is written
    // as it is.
    if (depth > 8) return;
    if (value.is_object()) {
        for (auto& [key, field] : value.items()) {
            // A null value stays null, so the log still shows that the field was empty.
            if (hidden_body_key(key) && !field.is_null()) {
                field = "(hidden)";
            } else {
                hide_body_fields(field, depth + 1);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) hide_body_fields(element, depth + 1);
    }
}

}  // namespace

// Like raw(), but credential headers keep only their scheme, e.g. "Authorization: Bearer
// (hidden)". A multipart body is summed up in one line per part and its content is not written.
std::string LoggedRequest::logged() const {
    std::string text = method + " " + target + " " + version + "\r\n";
    for (const auto& [k, v] : headers) {
        text += k + ": ";
        if (base::ascii_iequals(k, "Authorization") ||
            base::ascii_iequals(k, "Proxy-Authorization") || base::ascii_iequals(k, "Cookie")) {
            // The scheme stays readable; the credential does not reach the log.
            auto space = v.find(' ');
            if (space != std::string::npos) text += v.substr(0, space + 1);
            text += "(hidden)";
        } else {
            text += v;
        }
        text += "\r\n";
    }
    text += "\r\n";
    if (!form_parts.empty()) {
        for (const auto& part : form_parts) {
            text += "(part " + part.name + ": " + part.file_name + ", " + part.content_type + ", " +
                    std::to_string(part.content.size()) + " bytes)\n";
        }
        return text;
    }
    // A JSON body is parsed, hidden and dumped again compactly, so its layout may differ from what
    // was sent; any other body is written verbatim.
    auto json = ojson::parse(body, nullptr, false);
    if (json.is_discarded()) {
        text += body;
    } else {
        hide_body_fields(json);
        text += json.dump();
    }
    return text;
}

Reply byte_range_reply(const LoggedRequest& req, std::string body, std::string content_type) {
    Reply reply;
    reply.content_type = std::move(content_type);
    reply.headers = {{"Accept-Ranges", "bytes"}};
    const std::uint64_t size = body.size();
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    };
    std::optional<std::uint64_t> first, last;
    bool asked = false;
    if (auto value = req.header("Range"); value && value->starts_with("bytes=")) {
        std::string_view range = std::string_view(*value).substr(6);
        while (!range.empty() && range.front() == ' ') range.remove_prefix(1);
        while (!range.empty() && range.back() == ' ') range.remove_suffix(1);
        auto dash = range.find('-');
        if (range.find(',') == std::string_view::npos && dash != std::string_view::npos) {
            auto head = range.substr(0, dash), tail = range.substr(dash + 1);
            if (head.empty()) {
                // The last N bytes.
                if (auto suffix = number(tail)) {
                    asked = true;
                    if (*suffix > 0 && size > 0) {
                        first = size - std::min(*suffix, size);
                        last = size - 1;
                    }
                }
            } else if (auto start = number(head)) {
                // An open end reads as the largest value, which the clamp to size - 1 below brings
                // back inside the body.
                auto end = tail.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(tail);
                if (end && *end >= *start) {
                    asked = true;
                    if (*start < size) {
                        first = start;
                        last = std::min(*end, size - 1);
                    }
                }
            }
        }
    }
    if (!asked) {
        reply.body = std::move(body);
        return reply;
    }
    // A range that was asked for but left first unset parsed correctly yet lies wholly outside the
    // body, or the body is empty.
    if (!first) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return reply;
    }
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(*first) + "-" +
                                                    std::to_string(*last) + "/" +
                                                    std::to_string(size));
    reply.body = body.substr(*first, *last - *first + 1);
    return reply;
}

// Holds the server, its listening thread and all routing state. mutex guards routes, scripts, log,
// stopping and release_generation. changed is notified when a request is logged, on stop and on
// release_hangs.
struct Standin::Impl {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Each release_hangs call bumps this value. A waiter remembers the value it started with, so
    // only the hangs already waiting at the time are released.
    std::uint64_t release_generation = 0;

    struct Route {
        std::string method;
        std::vector<std::string> pattern;
        std::string name;
        RouteHandler handler;
    };
    std::vector<Route> routes;
    // Replies queued per route name, used in order before the route's handler.
    std::map<std::string, std::deque<Reply>> scripts;
    std::vector<LoggedRequest> log;
    ServiceModel model;
    // The tokens that Options::token_file keeps, in the order issued (with model.mutex).
    std::vector<IssuedToken> kept_tokens;

    // Waits for d; false when the stand-in stops or hangs are released meanwhile.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        auto gen = release_generation;
        return !changed.wait_for(lock, d, [&] { return stopping || release_generation != gen; });
    }
    void hang() {
        std::unique_lock lock(mutex);
        auto gen = release_generation;
        // Unlike pause, this wait has no time limit.
        changed.wait(lock, [&] { return stopping || release_generation != gen; });
    }

    void handle(const httplib::Request& hreq, httplib::Response& res);
    void apply(const Reply& reply, httplib::Response& res);
};

// Runs on a server pool thread for every request. Matching and the script lookup happen under
// mutex, but the handler is called after the lock is released, so handlers may call Standin
// methods that take the same mutex.
void Standin::Impl::handle(const httplib::Request& hreq, httplib::Response& res) {
    // Routes answer byte ranges themselves; the server library must not slice their bodies.
    const_cast<httplib::Request&>(hreq).ranges.clear();
    LoggedRequest req;
    req.method = hreq.method;
    req.target = hreq.target;
    // path is target without its query string; the query stays in target for routes that parse it.
    req.path = req.target.substr(0, req.target.find('?'));
    req.version = hreq.version;
    for (const auto& [k, v] : hreq.headers) {
        // Connection address entries are dropped, so the log and raw() show only the request's own
        // headers.
        if (k == "LOCAL_ADDR" || k == "LOCAL_PORT" || k == "REMOTE_ADDR" || k == "REMOTE_PORT")
            continue;
        req.headers.emplace_back(k, v);
    }
    req.body = hreq.body;
    for (const auto& [name, file] : hreq.files) {
        req.form_parts.push_back(
            FormPart{file.name, file.filename, file.content_type, file.content});
    }

    auto segments = split_path(req.path);
    const Route* matched = nullptr;
    RouteMatch match;
    {
        std::lock_guard lock(mutex);
        for (const auto& route : routes) {
            // Routes are tried in the order they were added and the first match wins; the method
            // and the segment count must match exactly.
            if (route.method != req.method || route.pattern.size() != segments.size()) continue;
            RouteMatch m;
            bool ok = true;
            for (std::size_t i = 0; i < segments.size() && ok; ++i) {
                const auto& p = route.pattern[i];
                // A segment written "{name}" captures any value, kept both raw and
                // percent-decoded. "{}" is too short and matches only literally.
                if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
                    auto name = p.substr(1, p.size() - 2);
                    m.raw[name] = segments[i];
                    m.decoded[name] = percent_decode(segments[i]);
                } else {
                    ok = p == segments[i];
                }
            }
            if (ok) {
                matched = &route;
                match = std::move(m);
                break;
            }
        }
        if (matched) req.route = matched->name;
    }
    // Requests to control paths under /__standin/ are never logged, so wait_for_requests does not
    // count them.
    bool control = req.path.starts_with("/__standin/");
    std::optional<Reply> reply;
    RouteHandler handler;
    {
        std::lock_guard lock(mutex);
        if (!control) {
            log.push_back(req);
            if (options.log) {
                *options.log << "--- " << (req.route.empty() ? "(no route)" : req.route) << "\n"
                             << req.logged() << "\n";
                options.log->flush();
            }
        }
        if (matched) {
            auto it = scripts.find(matched->name);
            // A scripted reply takes the handler's place and is used once; with the queue empty,
            // the handler answers again.
            if (it != scripts.end() && !it->second.empty()) {
                reply = std::move(it->second.front());
                it->second.pop_front();
            } else {
                handler = matched->handler;
            }
        }
    }
    // Wakes wait_for_requests callers now that the log may have grown.
    changed.notify_all();
    if (!reply) {
        if (handler) {
            reply = handler(req, match);
        } else {
            // With no matching route, the reply is the 404 envelope.
            reply = envelope_reply(404, "no such route", nullptr, 404);
        }
    }
    apply(*reply, res);
}

void Standin::Impl::apply(const Reply& reply, httplib::Response& res) {
    // hang_head holds the response before anything is sent, until stop or release_hangs, and then
    // answers 503.
    if (reply.hang_head) {
        hang();
        res.status = 503;
        return;
    }
    // head_delay holds back the status and headers. If stop or release_hangs cuts it short, the
    // reply is still sent.
    if (reply.head_delay.count() > 0) pause(reply.head_delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // The provider announces the full length but writes only the first cut_after bytes and then
    // fails, so the connection ends short of the declared length. A 100-byte body with cut_after
    // 40 sends 40 bytes.
    if (reply.cut_after) {
        auto body = std::make_shared<std::string>(reply.body);
        std::size_t keep = std::min(*reply.cut_after, body->size());
        res.set_content_provider(
            body->size(), reply.content_type,
            [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= keep) return false;
                sink.write(body->data() + offset, std::min(keep - offset, length));
                return true;
            });
        return;
    }
    // The generator is polled until it yields nothing; a write the client no longer accepts ends
    // the response.
    if (reply.generator) {
        auto next = reply.generator;
        res.set_chunked_content_provider(
            reply.content_type, [next](std::size_t, httplib::DataSink& sink) {
                while (auto piece = next()) {
                    if (!sink.is_writable() || !sink.write(piece->data(), piece->size()))
                        return false;
                }
                sink.done();
                return true;
            });
        return;
    }
    // Chunks are written after their delays, and stop or release_hangs during a delay aborts the
    // response. After the last chunk, hang_after_chunks waits for a release, and cut_after_chunks
    // ends the stream without its closing chunk.
    if (!reply.chunks.empty() || reply.hang_after_chunks || reply.cut_after_chunks) {
        auto chunks = std::make_shared<std::vector<Chunk>>(reply.chunks);
        bool hang_after = reply.hang_after_chunks;
        bool cut_after = reply.cut_after_chunks;
        res.set_chunked_content_provider(
            reply.content_type,
            [this, chunks, hang_after, cut_after](std::size_t, httplib::DataSink& sink) {
                for (const auto& chunk : *chunks) {
                    if (chunk.delay.count() > 0 && !pause(chunk.delay)) return false;
                    if (!sink.is_writable() || !sink.write(chunk.data.data(), chunk.data.size()))
                        return false;
                }
                if (hang_after) {
                    hang();
                    return false;
                }
                if (cut_after) return false;
                sink.done();
                return true;
            });
        return;
    }
    res.set_content(reply.body, reply.content_type);
}

// Registers every route group before any request can arrive, then loads the kept tokens so that
// tokens issued by an earlier run still sign in.
Standin::Standin(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    add_account_routes(*this, impl_->model, impl_->options.approve_qr);
    add_chat_routes(*this, impl_->model, impl_->options.chat_gap);
    add_control_routes(*this);
    add_pet_routes(*this);
    add_camera_routes(*this);
    add_typing_care_routes(*this);
    add_chat_media_routes(*this);
    add_release_routes(*this);
    // A token file that cannot be read is as none: the program signs in again, and the next
    // token issued writes the file anew.
    if (!impl_->options.token_file.empty()) {
        auto kept = load_issued_tokens(impl_->options.token_file);
        if (!kept && impl_->options.log)
            *impl_->options.log << "token file " << impl_->options.token_file.string() << ": "
                                << kept.error() << "; starting without its tokens\n";
        if (kept) {
            impl_->kept_tokens = std::move(*kept);
            // Kept tokens go straight into the model; the file is written again only by
            // issue_token.
            for (const auto& t : impl_->kept_tokens) impl_->model.tokens[t.token] = t.uid;
        }
    }
}

std::string Standin::media_base_url() const {
    return impl_->options.media_base_url.empty() ? base_url() : impl_->options.media_base_url;
}

Standin::~Standin() { stop(); }

// Creates and binds the server and listens on its own thread. It returns only once the server is
// running, so requests can be sent right after.
Status Standin::start() {
    auto& im = *impl_;
    if (im.options.tls) {
        im.server = std::make_unique<httplib::SSLServer>(im.options.tls->server_cert.c_str(),
                                                         im.options.tls->server_key.c_str());
    } else {
        im.server = std::make_unique<httplib::Server>();
    }
    if (!im.server->is_valid())
        return fail("the stand-in server could not be set up (certificate?)");
    // Twenty-four workers let that many requests be held by pauses and hangs at once.
    im.server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Each connection serves a single request, so every request arrives on a fresh connection.
    im.server->set_keep_alive_max_count(1);
    im.server->set_payload_max_length(256 * 1024 * 1024);
    // The library's default also sets SO_REUSEPORT, with which a second stand-in would listen
    // on a port one already holds; address reuse alone only spares connections in TIME_WAIT.
    im.server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    // Every path reaches handle for these methods, which does its own matching against the
    // registered routes.
    im.server->Get(".*", handler);
    im.server->Post(".*", handler);
    im.server->Put(".*", handler);
    im.server->Patch(".*", handler);
    im.server->Delete(".*", handler);
    // Port 0 asks for any free port, whose number becomes port_.
    if (im.options.port == 0) {
        port_ = im.server->bind_to_any_port(im.options.host);
    } else {
        port_ = im.server->bind_to_port(im.options.host, im.options.port) ? im.options.port : -1;
    }
    // On failure, the probe tells a port held by another socket apart from other bind errors.
    if (port_ <= 0) {
        if (im.options.port != 0 && port_taken(im.options.host, im.options.port))
            return fail("port " + std::to_string(im.options.port) + " on " + im.options.host +
                        " is taken (is another stand-in running?)");
        return fail("the stand-in could not bind " + im.options.host);
    }
    im.thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // stop() only ends a server that is already running: wait until it is.
    while (!im.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

// Sets stopping first so that every pause and hang returns and its response ends, letting the
// server stop and the listening thread be joined. Without a started server or thread, it only sets
// the flag.
void Standin::stop() {
    auto& im = *impl_;
    {
        std::lock_guard lock(im.mutex);
        im.stopping = true;
    }
    im.changed.notify_all();
    if (im.server) im.server->stop();
    if (im.thread.joinable()) im.thread.join();
}

// port_ names the bound port only after start has succeeded.
std::string Standin::base_url() const {
    return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.host + ":" +
           std::to_string(port_);
}

// The string splits at its first space into a method and a path pattern. The full string stays the
// route's name for scripts, the log and requests_to.
void Standin::add_route(const std::string& route, RouteHandler handler) {
    auto space = route.find(' ');
    Impl::Route r{route.substr(0, space), split_path(route.substr(space + 1)), route,
                  std::move(handler)};
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back(std::move(r));
}

// Queues times copies of reply behind any already queued for that route name; zero or fewer queues
// nothing.
void Standin::script(const std::string& route, Reply reply, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i) impl_->scripts[route].push_back(reply);
}

void Standin::clear_scripts() {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear();
}

// Releases only the pauses and hangs waiting now; ones that start later wait for the next call.
void Standin::release_hangs() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->release_generation;
    }
    impl_->changed.notify_all();
}

std::vector<LoggedRequest> Standin::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<LoggedRequest> Standin::requests_to(const std::string& route) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.route == route) out.push_back(r);
    }
    return out;
}

void Standin::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

// Counts logged requests with that route name, including those logged before the call. Returns
// false if count is not reached within timeout; clear_requests resets the count.
bool Standin::wait_for_requests(const std::string& route, std::size_t count,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   impl_->log.begin(), impl_->log.end(),
                   [&](const LoggedRequest& r) { return r.route == route; })) >= count;
    });
}

// Builds a token shaped like a JWT: base64url header and claims, then base64url of 32 random hex
// characters as the third part. The token is recognized by lookup in model.tokens, not by checking
// its parts.
std::string Standin::issue_token(const std::string& device_id, const std::string& platform,
                                 const std::string& uid) {
    ojson header{{"alg", "HS256"}, {"typ", "JWT"}};
    ojson claims{
        {"device_id", device_id}, {"platform", platform}, {"uid", uid}, {"iat", unix_seconds()}};
    std::string token =
        base64url(header.dump()) + "." + base64url(claims.dump()) + "." + base64url(random_hex(16));
    std::lock_guard lock(impl_->model.mutex);
    impl_->model.tokens[token] = uid;
    if (!impl_->options.token_file.empty()) {
        auto& kept = impl_->kept_tokens;
        kept.push_back({token, uid});
        // The file keeps only the newest kIssuedTokensKept tokens, dropping the oldest first; a
        // dropped token stays valid in model.tokens for the rest of this run.
        if (kept.size() > kIssuedTokensKept) kept.erase(kept.begin());
        // A failed save is only logged; the token is returned either way.
        if (auto saved = save_issued_tokens(impl_->options.token_file, kept);
            !saved && impl_->options.log)
            *impl_->options.log << "token file " << impl_->options.token_file.string() << ": "
                                << saved.error() << "\n";
    }
    return token;
}

void Standin::reject_token(const std::string& token, bool envelope_expired) {
    std::lock_guard lock(impl_->model.mutex);
    impl_->model.rejected[token] = envelope_expired;
}

// A rejected token fails even if it was issued; otherwise the result is the uid the token was
// issued for.
std::optional<std::string> Standin::token_user(const LoggedRequest& req) const {
    auto token = bearer_token(req);
    std::lock_guard lock(impl_->model.mutex);
    if (!token || impl_->model.rejected.contains(*token)) return std::nullopt;
    auto it = impl_->model.tokens.find(*token);
    if (it == impl_->model.tokens.end()) return std::nullopt;
    return it->second;
}

void Standin::set_user(const std::string& uid, std::optional<std::string> nickname,
                       std::optional<std::string> avatar) {
    std::lock_guard lock(impl_->model.mutex);
    impl_->model.users[uid] = ServiceModel::User{std::move(nickname), std::move(avatar)};
}

// An empty id means the latest session. A missing or consumed session gives false; approving again
// only replaces the uid.
bool Standin::approve_session(const std::string& id, const std::string& uid) {
    std::lock_guard lock(impl_->model.mutex);
    std::string key = id.empty() ? impl_->model.latest_session : id;
    auto it = impl_->model.sessions.find(key);
    if (it == impl_->model.sessions.end() || it->second.consumed) return false;
    it->second.approved = true;
    it->second.uid = uid;
    return true;
}

std::optional<std::string> Standin::latest_session_id() const {
    std::lock_guard lock(impl_->model.mutex);
    if (impl_->model.latest_session.empty()) return std::nullopt;
    return impl_->model.latest_session;
}

void Standin::set_chat_answer(std::vector<std::string> pieces, std::optional<ojson> evidence) {
    std::lock_guard lock(impl_->model.mutex);
    impl_->model.chat_pieces = std::move(pieces);
    impl_->model.chat_evidence = std::move(evidence);
}

// The first message for a (uid, conversation) pair creates its array. Messages stay in the order
// remembered, which is the order chat_turns returns them in.
void Standin::remember_message(const std::string& uid, const std::string& conversation,
                               ojson message) {
    std::lock_guard lock(impl_->model.mutex);
    ojson& list = impl_->model.turns[{uid, conversation}];
    if (!list.is_array()) list = ojson::array();
    list.push_back(std::move(message));
}

// Returns a copy, so the caller can change it without holding model.mutex; an unknown pair gives
// an empty array.
ojson Standin::chat_turns(const std::string& uid, const std::string& conversation) const {
    std::lock_guard lock(impl_->model.mutex);
    auto it = impl_->model.turns.find({uid, conversation});
    return it == impl_->model.turns.end() ? ojson::array() : it->second;
}

}  // namespace quillet::standin
