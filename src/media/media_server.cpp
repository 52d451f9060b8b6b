#include "media/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/ascii.hpp"
#include "base/posix_io.hpp"
#include "framework/threads.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace {

constexpr std::size_t kReaderBuffer = 8192;
// Connection threads only parse a few lines and copy with sendfile.
constexpr std::size_t kConnectionStack = 256 * 1024;

// ---- request parsing ----

// A decimal number of ASCII digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct ByteRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;  // inclusive
};

bool segment_accepted(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The segments of an accepted target, or none when the target is refused.
std::optional<std::vector<std::string_view>> accepted_segments(std::string_view target) {
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    std::vector<std::string_view> segments;
    for (std::size_t pos = 0;;) {
        std::size_t slash = target.find('/', pos);
        segments.push_back(
            target.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
        if (segments.size() > 5) return std::nullopt;
    }
    if (segments.size() < 3 || segments.size() > 5) return std::nullopt;
    for (auto segment : segments) {
        if (!segment_accepted(segment)) return std::nullopt;
    }
    return segments;
}

// A header line that names a byte range: no range, or the range it asks for.
std::optional<std::optional<ByteRange>> range_of_header(std::string_view line) {
    if (line.size() < 13) return std::nullopt;
    std::string_view name = line.substr(0, 13);
    if (name != "Range: bytes=" && name != "range: bytes=") return std::nullopt;
    std::string_view value = net::trim_unicode(line.substr(13));
    std::size_t dash = value.find('-');
    auto start = parse_u64(value.substr(0, dash));
    if (!start) return std::optional<ByteRange>{};
    ByteRange range{*start, std::nullopt};
    if (dash != std::string_view::npos) {
        std::string_view rest = value.substr(dash + 1);
        range.end = parse_u64(rest.substr(0, rest.find('-')));
    }
    return std::optional<ByteRange>{range};
}

// The value of a Host header line ("Host:" in any case, the value without the blanks around
// it), or none for any other line.
std::optional<std::string_view> host_of_header(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !base::ascii_iequals(line.substr(0, colon), "host"))
        return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
}

// Whether a Host value names this server: its loopback address or "localhost" (in any case),
// each with the port it listens on. Any other name reaches the server only through a resolver
// that was made to point it at the loopback address, as a page that rebinds its name does.
bool names_this_server(std::string_view host, std::uint16_t port) {
    std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) return false;
    host.remove_suffix(suffix.size());
    return host == "127.0.0.1" || base::ascii_iequals(host, "localhost");
}

// The port the connection was accepted on, which is the port the server listens on.
std::optional<std::uint16_t> local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return std::nullopt;
    return ntohs(address.sin_port);
}

// How long an answered connection is kept to read what the client still sends, and how much of
// it is read: a connection closed with unread bytes is reset, and a reset can reach the client
// before it has read the answer, which it then never sees. Shutting the write side first ends
// the answer, so a client closes as soon as it has read it.
constexpr std::chrono::milliseconds kCloseLinger{1'000};
constexpr std::size_t kCloseLingerBytes = 64 * 1024;

// Ends an answered connection cleanly: the write side is shut, then what the client sends is
// read and dropped until it closes, for kCloseLinger and kCloseLingerBytes at most. The caller
// closes the descriptor.
void finish_answer(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + kCloseLinger;
    std::array<char, 4096> sink;
    for (std::size_t read = 0; read < kCloseLingerBytes;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        read += static_cast<std::size_t>(n);
    }
}

// Connections waiting for a slot, which a head reader watches: while any wait, a connection
// accepted longer than the busy bound ago whose head is not yet all there gives its slot up.
struct SlotPressure {
    const std::atomic<std::size_t>* waiting = nullptr;
    std::chrono::milliseconds busy_head_timeout{0};
    std::chrono::steady_clock::time_point accepted{};
};

// How often a head reader looks whether connections wait for its slot.
constexpr std::chrono::milliseconds kPressureLook{100};

// Reads lines from a connection through an 8192-byte buffer, within one deadline for the
// whole head.
class LineReader {
  public:
    LineReader(int fd, std::chrono::steady_clock::time_point deadline, std::size_t max_line,
               SlotPressure pressure = {})
        : fd_(fd), deadline_(deadline), max_line_(max_line), pressure_(pressure) {}

    // The next line with its line feed; shorter at the end of input, empty once it is reached.
    Result<std::string> read_line() {
        std::string line;
        for (;;) {
            if (pos_ == len_) {
                auto got = fill();
                if (!got) return fail(got.error());
                if (*got == 0) break;
            }
            const char* begin = buffer_.data() + pos_;
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
            std::size_t take = lf ? static_cast<std::size_t>(lf - begin) + 1 : len_ - pos_;
            if (line.size() + take > max_line_) return fail("line too long");
            line.append(begin, take);
            pos_ += take;
            if (lf) break;
        }
        if (!net::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
        return line;
    }

  private:
    Result<std::size_t> fill() {
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
            if (left.count() <= 0) return fail("timed out reading the request");
            long long wait = std::min<long long>(left.count(), 60'000);
            if (pressure_.waiting) {
                // Bytes already there are read first; a head still missing some is given up
                // once it is too late and others wait.
                pollfd now_ready{fd_, POLLIN, 0};
                if (::poll(&now_ready, 1, 0) == 0 && pressure_.waiting->load() > 0 &&
                    now - pressure_.accepted >= pressure_.busy_head_timeout)
                    return fail("gave its slot up to a waiting connection");
                wait = std::min<long long>(wait, kPressureLook.count());
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(wait));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail(base::errno_text(errno));
            }
            if (ready == 0) continue;
            ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail(base::errno_text(errno));
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return len_;
        }
    }

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t max_line_;
    SlotPressure pressure_;
    std::array<char, kReaderBuffer> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Writes the answer to the non-blocking connection for as long as the client keeps taking
// it: once the client has taken no byte for the stall bound, the answer fails. The bound runs
// from the last byte taken, not from each write, so however the copy is split into writes a
// client that stops reading loses its connection after the bound.
class AnswerWriter {
  public:
    AnswerWriter(int fd, std::chrono::milliseconds stall)
        : fd_(fd), stall_(stall), last_progress_(std::chrono::steady_clock::now()) {}

    Status send(std::string_view data, int flags) {
        while (!data.empty()) {
            auto n = write_some(
                [&] { return ::send(fd_, data.data(), data.size(), flags | MSG_NOSIGNAL); });
            if (!n) return std::unexpected(n.error());
            data.remove_prefix(*n);
        }
        return {};
    }

    // Copies count bytes of the file from offset; stops early when the file has shrunk.
    Status send_file(int file, std::uint64_t offset, std::uint64_t count) {
        auto pos = static_cast<off_t>(offset);
        while (count > 0) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30));
            auto n = write_some([&] { return ::sendfile(fd_, file, &pos, piece); });
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            count -= *n;
        }
        return {};
    }

  private:
    // Runs one write until it takes bytes, fails, or the client has stalled past the bound;
    // a write that took bytes counts as progress.
    template <typename Write>
    std::expected<std::size_t, std::string> write_some(Write write) {
        for (;;) {
            ssize_t n = write();
            if (n >= 0) {
                if (n > 0) last_progress_ = std::chrono::steady_clock::now();
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return std::unexpected(base::errno_text(errno));
            if (auto ready = wait_writable(); !ready) return std::unexpected(ready.error());
        }
    }

    // Waits until the connection takes more bytes (or fails), within the stall bound.
    Status wait_writable() {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                last_progress_ + stall_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail("the client stopped reading");
            pollfd p{fd_, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) return fail(base::errno_text(errno));
            // Writable, or an error or hang-up that the next write reports.
            if (ready > 0) return {};
        }
    }

    int fd_;
    std::chrono::milliseconds stall_;
    std::chrono::steady_clock::time_point last_progress_;
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

Status serve_request(int fd, const std::filesystem::path& root, const MediaServerLimits& limits,
                     SlotPressure pressure = {}) {
    // Every wait on the connection is bounded by a poll: the reads by the head deadline, the
    // writes by the stall bound.
    if (int flags = ::fcntl(fd, F_GETFL);
        flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(base::errno_text(errno));
    LineReader reader(fd, std::chrono::steady_clock::now() + limits.head_timeout,
                      limits.max_line_bytes, pressure);

    auto request_line = reader.read_line();
    if (!request_line) return fail(request_line.error());
    auto pieces = net::split_unicode(*request_line);
    std::string_view method = pieces.size() > 0 ? pieces[0] : std::string_view{};
    std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view{};

    AnswerWriter writer(fd, limits.send_stall_timeout);
    // An answer sent whole ends with a clean close; a failed one ends the connection at once.
    auto answered = [fd](Status sent) {
        if (sent) finish_answer(fd);
        return sent;
    };
    auto segments = accepted_segments(target);
    if ((method != "GET" && method != "HEAD") || !segments) {
        return answered(writer.send(kMediaNotFound, 0));
    }

    std::optional<ByteRange> range;
    std::optional<std::string> host;
    bool host_repeated = false;
    for (std::size_t lines = 0;; ++lines) {
        auto line = reader.read_line();
        if (!line) return fail(line.error());
        if (line->empty() || *line == "\r\n") break;
        if (lines == limits.max_header_lines) return fail("too many header lines");
        if (auto found = range_of_header(*line)) range = *found;
        if (auto named = host_of_header(*line)) {
            host_repeated = host.has_value();
            host = std::string(*named);
        }
    }
    auto port = local_port(fd);
    if (!host || host_repeated || !port || !names_this_server(*host, *port)) {
        return answered(writer.send(kMediaMisdirected, 0));
    }

    auto file = open_media_file(root, *segments);
    if (!file) return answered(writer.send(kMediaNotFound, 0));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return fail(base::errno_text(errno));
    auto size = static_cast<std::uint64_t>(info.st_size);

    std::uint64_t start = 0;
    std::uint64_t length = size;
    std::optional<std::uint64_t> end;
    if (size > 0 && range) {
        std::uint64_t last = size - 1;
        start = std::min(range->start, last);
        end = range->end && *range->end >= start ? std::min(*range->end, last) : last;
        length = *end - start + 1;
    }

    std::string head;
    head.reserve(256);
    head += end ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += ends_with(target, ".png") ? "Content-Type: image/png\r\n"
                                      : "Content-Type: video/quicktime\r\n";
    head += "Accept-Ranges: bytes\r\n";
    if (end) {
        head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(*end) + "/" +
                std::to_string(size) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Cache-Control: private, max-age=3600\r\nConnection: close\r\n\r\n";

    bool body = method == "GET" && length > 0;
    if (auto sent = writer.send(head, body ? MSG_MORE : 0); !sent) return sent;
    if (body) return answered(writer.send_file(file->get(), start, length));
    return answered({});
}

}  // namespace

Result<base::Fd> open_media_file(const std::filesystem::path& root,
                                 std::span<const std::string_view> segments) {
    base::Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(base::errno_text(errno));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        // Non-blocking, so that a FIFO in the cache cannot stall the open.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        if (!last) flags |= O_DIRECTORY;
        std::string name(segments[i]);
        base::Fd next(::openat(folder.get(), name.c_str(), flags));
        if (!next) {
            if (errno == ELOOP) return fail(std::string(base::kNotRegularFileText));
            return fail(base::errno_text(errno));
        }
        folder = std::move(next);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return fail(base::errno_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(std::string(base::kNotRegularFileText));
    return folder;
}

Status serve_media_connection(int connection, const std::filesystem::path& root,
                              const MediaServerLimits& limits) {
    base::Fd owned(connection);
    return serve_request(connection, root, limits);
}

// Connection threads, the hand-off of accepted connections to idle ones, and the connections
// waiting for a slot. A slot is taken and given up under the lock, so that a slot that comes
// free always goes to a waiting connection when there is one.
struct LocalMediaServer::Workers {
    std::atomic<std::size_t> active{0};  // connections being served (slots taken)
    std::mutex mutex;
    std::condition_variable wake;
    struct Accepted {
        int fd;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Accepted> pending;  // accepted connections handed to idle threads
    std::size_t idle = 0;          // threads waiting for a connection; never fewer than pending
    std::deque<Accepted> waiting;  // connections waiting for a slot, oldest first
    std::atomic<std::size_t> waiting_count{0};  // waiting.size(), read by head readers
};

namespace {

// How long a connection thread waits for another connection before it ends.
constexpr auto kIdleThreadLinger = std::chrono::seconds(2);

// Connections that the listener answers itself (busy), each closed as finish_answer closes a
// served one, but without holding the listener: the short answer fits the empty send buffer of
// a new connection, the write side is shut at once, and the listener's poll watches the
// connection until the client closes it, sends more than kCloseLingerBytes, or kCloseLinger
// passes. Past kMaxClosing connections at once, one is closed at once.
class ClosingConnections {
  public:
    static constexpr std::size_t kMaxClosing = 1024;

    ClosingConnections() = default;
    ClosingConnections(const ClosingConnections&) = delete;
    ClosingConnections& operator=(const ClosingConnections&) = delete;
    // Takes over the connection fd.
    void answer(int fd, std::string_view answer) {
        base::Fd connection(fd);
        (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        if (closing_.size() >= kMaxClosing) return;
        closing_.push_back(
            {std::move(connection), std::chrono::steady_clock::now() + kCloseLinger, 0});
    }

    // Adds a poll entry for each connection, in order.
    void watch(std::vector<pollfd>& polls) const {
        for (const auto& closing : closing_) polls.push_back({closing.fd.get(), POLLIN, 0});
    }

    // Reads what the connections of the watched entries sent, and closes those that are done.
    void handle(std::span<const pollfd> polled) {
        auto now = std::chrono::steady_clock::now();
        std::array<char, 4096> sink;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < closing_.size(); ++i) {
            Closing& c = closing_[i];
            bool done = c.deadline <= now;
            if (!done && i < polled.size() && polled[i].revents != 0) {
                for (;;) {
                    ssize_t n = ::recv(c.fd.get(), sink.data(), sink.size(), MSG_DONTWAIT);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (n <= 0 || (c.read += static_cast<std::size_t>(n)) >= kCloseLingerBytes) {
                        done = true;
                        break;
                    }
                }
            }
            if (done) {
                c.fd.reset();
                continue;
            }
            if (kept != i) closing_[kept] = std::move(c);
            ++kept;
        }
        closing_.resize(kept);
    }

    // The time until the first connection's linger ends, if any lingers.
    std::optional<std::chrono::milliseconds> next_deadline() const {
        if (closing_.empty()) return std::nullopt;
        auto first = closing_.front().deadline;  // added in order, all with the same linger
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()));
    }

  private:
    struct Closing {
        base::Fd fd;
        std::chrono::steady_clock::time_point deadline;
        std::size_t read;
    };
    std::vector<Closing> closing_;
};

}  // namespace

LocalMediaServer::LocalMediaServer(base::Fd listener, std::uint16_t port,
                                   std::filesystem::path root, MediaServerLimits limits,
                                   fw::Spawner spawner)
    : listener_(std::move(listener)),
      port_(port),
      root_(std::move(root)),
      limits_(limits),
      spawner_(std::move(spawner)),
      workers_(std::make_shared<Workers>()) {}

LocalMediaServer::~LocalMediaServer() {
    std::lock_guard lock(workers_->mutex);
    for (const auto& waiting : workers_->waiting) ::close(waiting.fd);
    workers_->waiting.clear();
    workers_->waiting_count = 0;
}

std::size_t LocalMediaServer::active_connections() const { return workers_->active.load(); }

std::size_t LocalMediaServer::waiting_connections() const { return workers_->waiting_count.load(); }

Result<std::unique_ptr<LocalMediaServer>> LocalMediaServer::bind(std::filesystem::path root,
                                                                 MediaServerOptions options) {
    base::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return fail(base::errno_text(errno));
    const int fd = socket.get();
    // On Linux this only lets the port be bound again while connections of an earlier run
    // linger in TIME_WAIT; a port held by another listener still fails the bind.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return fail(base::errno_text(errno));
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::unique_ptr<LocalMediaServer>(
        new LocalMediaServer(std::move(socket), ntohs(address.sin_port), std::move(root),
                             options.limits, std::move(options.spawner)));
}

void LocalMediaServer::stop() {
    stopping_ = true;
    // Wakes a blocked poll or accept.
    ::shutdown(listener_.get(), SHUT_RDWR);
}

std::optional<std::chrono::milliseconds> LocalMediaServer::take_expired_waits(
    std::vector<int>& refused) {
    std::optional<std::chrono::milliseconds> next;
    {
        std::lock_guard lock(workers_->mutex);
        auto now = std::chrono::steady_clock::now();
        auto& waiting = workers_->waiting;
        while (!waiting.empty() && waiting.front().at + limits_.slot_wait <= now) {
            refused.push_back(waiting.front().fd);
            waiting.pop_front();
        }
        workers_->waiting_count = waiting.size();
        if (!waiting.empty())
            next = std::chrono::ceil<std::chrono::milliseconds>(waiting.front().at +
                                                                limits_.slot_wait - now);
    }
    return next;
}

Status LocalMediaServer::run() {
    const SlotPressure pressure{&workers_->waiting_count, limits_.busy_head_timeout};
    ClosingConnections closing;
    std::vector<int> refused;
    std::vector<pollfd> polls;
    while (!stopping_) {
        refused.clear();
        auto next_expiry = take_expired_waits(refused);
        for (int fd : refused) closing.answer(fd, kMediaBusy);
        // The listener is watched until the next waiting connection's wait or the next
        // closing connection's linger ends.
        auto next_linger = closing.next_deadline();
        if (!next_expiry || (next_linger && *next_linger < *next_expiry)) next_expiry = next_linger;
        polls.assign(1, pollfd{listener_.get(), POLLIN, 0});
        closing.watch(polls);
        int ready = ::poll(polls.data(), polls.size(),
                           next_expiry ? static_cast<int>(next_expiry->count()) : -1);
        if (stopping_) break;
        if (ready < 0) continue;
        closing.handle(std::span(polls).subspan(1));
        if (!(polls[0].revents & POLLIN)) continue;
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) break;
            // Out of descriptors or memory: give the running connections a moment to end
            // instead of spinning on the same error.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        const Workers::Accepted connection{fd, std::chrono::steady_clock::now()};
        {
            std::lock_guard lock(workers_->mutex);
            if (workers_->active.load() >= limits_.max_connections) {
                if (workers_->waiting.size() >= limits_.max_waiting) {
                    closing.answer(fd, kMediaBusy);
                } else {
                    workers_->waiting.push_back(connection);
                    workers_->waiting_count = workers_->waiting.size();
                }
                continue;
            }
            workers_->active.fetch_add(1);
            if (workers_->idle > workers_->pending.size()) {
                workers_->pending.push_back(connection);
                workers_->wake.notify_one();
                continue;
            }
        }
        auto started = spawner_.detached(
            "media-conn",
            [connection, root = root_, limits = limits_, workers = workers_, pressure] {
                // A peer that closed early must end the copy with EPIPE, not kill the process.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                for (Workers::Accepted next = connection;;) {
                    {
                        base::Fd owned(next.fd);
                        SlotPressure mine = pressure;
                        mine.accepted = next.at;
                        (void)serve_request(next.fd, root, limits, mine);
                    }
                    std::unique_lock lock(workers->mutex);
                    // The slot goes to the connection that has waited longest, if any.
                    if (!workers->waiting.empty()) {
                        next = workers->waiting.front();
                        workers->waiting.pop_front();
                        workers->waiting_count = workers->waiting.size();
                        continue;
                    }
                    workers->active.fetch_sub(1);
                    ++workers->idle;
                    bool handed = workers->wake.wait_for(lock, kIdleThreadLinger,
                                                         [&] { return !workers->pending.empty(); });
                    --workers->idle;
                    if (!handed) return;
                    next = workers->pending.front();
                    workers->pending.pop_front();
                }
            },
            kConnectionStack);
        if (!started) {
            {
                std::lock_guard lock(workers_->mutex);
                workers_->active.fetch_sub(1);
            }
            ::close(fd);
            return started;
        }
    }
    return {};
}

void media_server_thread(std::filesystem::path root, MediaServerOptions options) {
    auto server = LocalMediaServer::bind(std::move(root), options);
    if (!server) return;
    (void)(*server)->run();
}

}  // namespace quillet::media
