#pragma once
// The local media server: a read-only HTTP/1.1 file server on the IPv4 loopback address over
// the animation cache, one request per connection, with single byte ranges so that a media
// element can seek. It answers only requests addressed to itself by name (its loopback address
// or "localhost", with its port), so a page that rebinds its own name to the loopback address
// reaches nothing, and it gives no cross-origin grant: another site's page may show a frame or
// play a video as a media element, but never read their bytes. It serves regular files below
// its root only, following no link.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix_io.hpp"
#include "base/result.hpp"
#include "framework/threads.hpp"

namespace quillet::media {

inline constexpr std::uint16_t kMediaServerPort = 47844;

// Bounds that keep one slow or hostile local client from holding the server's resources.
struct MediaServerLimits {
    // Time allowed for the whole request head, from the start of its serving until the blank
    // line that ends the headers, however the bytes are spread over it.
    std::chrono::milliseconds head_timeout{10'000};
    // Longest request line and longest header line, line feed included.
    std::size_t max_line_bytes = 8192;
    // Most header lines read after the request line.
    std::size_t max_header_lines = 100;
    // Connections served at once; a connection accepted past this waits for a slot, the one
    // that has waited longest taking the next slot that comes free.
    std::size_t max_connections = 64;
    // Longest wait for a slot; a connection still waiting then is answered 503.
    std::chrono::milliseconds slot_wait{3'000};
    // Connections that may wait at once; one accepted past them is answered 503 at once.
    std::size_t max_waiting = 256;
    // While connections wait, a connection that has been reading its head for this long gives
    // its slot up (it is closed without an answer): a local client sends its head at once, so
    // slow clients cannot hold every slot for the whole head deadline.
    std::chrono::milliseconds busy_head_timeout{1'000};
    // Longest time the answer may go without the client taking a byte of it, counted from
    // the last byte taken (not per write); a client that stops reading loses its connection,
    // so clients that never read cannot hold every slot for longer than this.
    std::chrono::milliseconds send_stall_timeout{15'000};
};

struct MediaServerOptions {
    std::uint16_t port = kMediaServerPort;  // 0 picks a free port
    MediaServerLimits limits;
    fw::Spawner spawner;  // starts the connection threads
};

// The exact refusal answer (64 bytes).
inline constexpr std::string_view kMediaNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The answer to a request whose Host header does not name this server (or is missing or
// repeated).
inline constexpr std::string_view kMediaMisdirected =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The answer to a connection that found no free slot in time.
inline constexpr std::string_view kMediaBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n";

class LocalMediaServer {
  public:
    // Binds 127.0.0.1:port. The error text is the system's description of the failure.
    static Result<std::unique_ptr<LocalMediaServer>> bind(std::filesystem::path root,
                                                          MediaServerOptions options = {});
    ~LocalMediaServer();
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Accepts connections, each served on a detached thread of its own, until a connection
    // thread cannot be started (its error text is returned) or stop() is called. A thread
    // that has served its connection waits briefly for the next one before it ends, since
    // starting a thread costs more than serving a small file.
    Status run();

    // Makes run() return; callable from any thread.
    void stop();

    // Connections being served now, and connections waiting for a slot.
    std::size_t active_connections() const;
    std::size_t waiting_connections() const;

  private:
    // Takes the waiting connections whose wait is over out of the queue into refused; the time
    // until the next one's wait ends (none when nothing waits).
    std::optional<std::chrono::milliseconds> take_expired_waits(std::vector<int>& refused);

    LocalMediaServer(base::Fd listener, std::uint16_t port, std::filesystem::path root,
                     MediaServerLimits limits, fw::Spawner spawner);

    base::Fd listener_;
    std::uint16_t port_;
    std::filesystem::path root_;
    MediaServerLimits limits_;
    fw::Spawner spawner_;
    std::atomic<bool> stopping_{false};
    // Shared with the detached connection threads, which may outlive the server object.
    struct Workers;
    std::shared_ptr<Workers> workers_;
};

// Body of the media server thread: binds and serves for the life of the process. Returns only
// when the bind fails or a connection thread cannot be started; neither is reported.
void media_server_thread(std::filesystem::path root, MediaServerOptions options = {});

// Handles one request on an accepted connection and closes it. The error text describes why
// the connection ended early; callers drop it.
Status serve_media_connection(int connection, const std::filesystem::path& root,
                              const MediaServerLimits& limits = {});

// Opens the file that the accepted segments name below the root, one segment at a time in
// request order, never through a link (a link at any segment fails, wherever it points) and
// without blocking on a FIFO or a device. The root itself may be reached through links. The
// file is a regular file ("not a regular file" otherwise); other errors are the system's text.
Result<base::Fd> open_media_file(const std::filesystem::path& root,
                                 std::span<const std::string_view> segments);

}  // namespace quillet::media
