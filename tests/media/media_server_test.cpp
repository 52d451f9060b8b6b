/*
 * Tests LocalMediaServer, a loopback HTTP server that answers GET and HEAD for files below a cache
 * root, with byte ranges, fixed refusal answers, a Host check and bounded connection slots. Each
 * test writes a 1000-byte patterned file, binds the server on port 0 with chosen limits and runs
 * it on its own thread. TearDown stops the server and joins that thread. Client is a raw socket
 * with a 5 s receive timeout, so a silent server shows up as nullopt rather than a hung test.
 * Answers are compared byte for byte against head_of(), which rebuilds the exact header order.
 */
#include "media/media_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/threads.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"

namespace quillet::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::loopback;
using testing_support::TempDir;
using testing_support::write_file;

// Five segments below the root. Targets with two or six segments are refused in the not-found
// test.
const std::string kPng = "/pet/2024/frames/idle/0001.png";

// Byte i is (i*7+3) mod 251, so a shifted range shows up as a mismatch: bytes 0, 1 and 2 are 3, 10
// and 17.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

// A connected loopback client that gives up after a few seconds.
class Client {
  public:
    // A positive receive_buffer sets SO_RCVBUF before connecting. The connect result is stored
    // rather than asserted, so each test decides how to react.
    explicit Client(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        // recv fails with EAGAIN once 5 s pass with nothing, and read_all turns that into nullopt.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in address = loopback(port);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(std::string_view bytes) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. The assert requires the
        // whole buffer to go out in one call.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Closes only the write side: the server reads end of input while the client can still read
    // the answer.
    void end_input() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Everything the server sends until it closes (a reset counts as the end, and sets reset
    // when given); nullopt when the server neither answered nor closed in time.
    std::optional<std::string> read_all(bool* reset = nullptr) {
        std::string got;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // A timeout gives nullopt. n == 0 is an orderly close, and any other recv error is
            // taken as a reset.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
            if (reset) *reset = n < 0;
            return got;
        }
    }
    // Whether the server has sent something (or closed) within the time.
    bool readable_within(std::chrono::milliseconds time) {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 1 once data or a close is pending, and 0 when the time runs out.
        return ::poll(&p, 1, static_cast<int>(time.count())) == 1;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Answer {
    std::string head;  // up to and including the blank line
    std::string body;
};

// "A\r\n\r\nB" splits into head "A\r\n\r\n" and body "B". Input without a blank line is all head,
// with an empty body.
Answer split(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {raw, ""};
    return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// range is "first-last/size" without the "bytes " unit, and length is this answer's
// Content-Length, not the file size.
std::string head_of(std::string_view status, std::string_view type,
                    std::optional<std::string> range, std::uint64_t length) {
    std::string head = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: " + std::string(type) + "\r\nAccept-Ranges: bytes\r\n";
    if (range) head += "Content-Range: bytes " + *range + "\r\n";
    head += "Content-Length: " + std::to_string(length) +
            "\r\nCache-Control: private, max-age=3600\r\nConnection: close\r\n\r\n";
    return head;
}

class MediaServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = pattern(1000);
        write_file(root_ / "pet/2024/frames/idle/0001.png", file_);
    }
    void TearDown() override { stop(); }

    // head_timeout is capped at 3 s so a stuck client cannot stall a test for long. Port 0 takes a
    // free port, read back through port(). run() blocks until stop(), and its Status is kept in
    // result_.
    void start(MediaServerLimits limits = {}, fw::Spawner spawner = {}) {
        limits.head_timeout = std::min<std::chrono::milliseconds>(limits.head_timeout, 3s);
        auto bound = LocalMediaServer::bind(root_, {0, limits, std::move(spawner)});
        ASSERT_TRUE(bound) << bound.error();
        server_ = std::move(*bound);
        thread_ = std::thread([this] { result_ = server_->run(); });
    }
    // Returns at once when the server is not running, so TearDown can follow an explicit stop or
    // reset.
    void stop() {
        if (!server_) return;
        server_->stop();
        thread_.join();
        server_.reset();
    }

    // One fresh connection per request: the client writes the whole request and reads until the
    // server closes.
    std::optional<std::string> exchange(std::string_view request) {
        Client client(server_->port());
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.read_all();
    }
    // The Host header line that names the server.
    std::string host_line() const {
        return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    }
    // A whole request head addressed to the server.
    std::string request(std::string_view target, std::string_view headers = "",
                        std::string_view method = "GET") const {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + host_line() +
               std::string(headers) + "\r\n";
    }
    std::string get(std::string_view target, std::string_view headers = "",
                    std::string_view method = "GET") {
        auto raw = exchange(request(target, headers, method));
        EXPECT_TRUE(raw.has_value()) << "no answer for " << target;
        return raw.value_or("");
    }

    TempDir temp_;
    fs::path root_ = temp_.path() / "cache";
    std::string file_;
    std::unique_ptr<LocalMediaServer> server_;
    std::thread thread_;
    Status result_;
};

// Extra leading slashes are stripped before the split, while an inner double slash is refused in
// the not-found test.
TEST_F(MediaServerTest, ServesTheWholeFileWithTheExactHead) {
    start();
    auto answer = split(get(kPng));
    EXPECT_EQ(answer.head, head_of("200 OK", "image/png", std::nullopt, 1000));
    EXPECT_EQ(answer.body, file_);

    // Leading slashes are all removed before the split.
    EXPECT_EQ(split(get("//" + kPng.substr(1))).body, file_);
}

// Only "Range" or "range" followed by ": bytes=" counts, and blanks around the value are trimmed.
// The start must be a decimal number, a leading "+" allowed; a suffix, hex or overflowing start
// gives the whole file. An end that is absent, unparsable, overflowing or before the start runs to
// the file's end. An end past the file is clamped to 999, and a start past it becomes 999. Text
// after a second dash is ignored, and the last range line decides.
TEST_F(MediaServerTest, ByteRanges) {
    struct Case {
        std::string headers;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> served;  // none: whole file, 200
    };
    const Case cases[] = {
        {"Range: bytes=0-99\r\n", {{0, 99}}},
        {"Range: bytes=900-\r\n", {{900, 999}}},
        {"Range: bytes=900\r\n", {{900, 999}}},
        {"Range: bytes=500-5000\r\n", {{500, 999}}},
        {"Range: bytes=5000-\r\n", {{999, 999}}},
        {"Range: bytes=5000-10\r\n", {{999, 999}}},
        {"Range: bytes=50-10\r\n", {{50, 999}}},
        {"Range: bytes=-100\r\n", std::nullopt},
        {"Range: bytes=0-1,5-9\r\n", {{0, 999}}},
        {"Range: bytes= 10-19 \r\n", {{10, 19}}},
        {"range: bytes=10-19\r\n", {{10, 19}}},
        {"RANGE: bytes=10-19\r\n", std::nullopt},
        {"Range:bytes=10-19\r\n", std::nullopt},
        {"Range: Bytes=10-19\r\n", std::nullopt},
        {"Range: bytes=+5-+9\r\n", {{5, 9}}},
        {"Range: bytes=0x10-19\r\n", std::nullopt},
        {"Range: bytes=18446744073709551616-\r\n", std::nullopt},
        {"Range: bytes=10-18446744073709551616\r\n", {{10, 999}}},
        {"Range: bytes=10-20-30\r\n", {{10, 20}}},
        {"Range: bytes=0-9\r\nrange: bytes=20-29\r\n", {{20, 29}}},
        // The last range line wins even when it yields no range.
        {"Range: bytes=0-9\r\nRange: bytes=-5\r\n", std::nullopt},
        // A line feed alone does not end the headers.
        {"X-A: 1\n\nRange: bytes=1-2\r\n", {{1, 2}}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        auto answer = split(get(kPng, c.headers));
        // A case with no served range must get the plain 200 answer with the whole file.
        if (!c.served) {
            EXPECT_EQ(answer.head, head_of("200 OK", "image/png", std::nullopt, 1000));
            EXPECT_EQ(answer.body, file_);
            continue;
        }
        auto [first, last] = *c.served;
        // Ends are inclusive, so 0-99 is 100 bytes.
        std::uint64_t length = last - first + 1;
        EXPECT_EQ(answer.head,
                  head_of("206 Partial Content", "image/png",
                          std::to_string(first) + "-" + std::to_string(last) + "/1000", length));
        EXPECT_EQ(answer.body, file_.substr(first, length));
    }
}

// HEAD gets exactly the head GET would send, range included, and nothing after the blank line.
TEST_F(MediaServerTest, HeadSendsTheSameHeadWithoutBody) {
    start();
    EXPECT_EQ(get(kPng, "", "HEAD"), head_of("200 OK", "image/png", std::nullopt, 1000));
    EXPECT_EQ(get(kPng, "Range: bytes=0-99\r\n", "HEAD"),
              head_of("206 Partial Content", "image/png", "0-99/1000", 100));
}

// An empty file is answered with a 200 of length 0 and no Content-Range even when a range is
// asked. The ".mov" target gets video/quicktime.
TEST_F(MediaServerTest, EmptyFileHasNoBodyWithOrWithoutRange) {
    write_file(root_ / "pet/2024/empty.mov", "");
    start();
    std::string expected = head_of("200 OK", "video/quicktime", std::nullopt, 0);
    EXPECT_EQ(get("/pet/2024/empty.mov"), expected);
    EXPECT_EQ(get("/pet/2024/empty.mov", "Range: bytes=0-10\r\n"), expected);
}

// Every target not ending in lower-case ".png" is served as video/quicktime, even ".zip" and
// ".PNG".
TEST_F(MediaServerTest, ContentTypeIsPngOnlyForLowerCasePngTargets) {
    for (const char* name : {"a.mp4", "a.mov", "a.zip", "a.PNG", "a.png.mp4"}) {
        write_file(root_ / "pet/2024/v" / name, "xyz");
    }
    start();
    for (const char* name : {"a.mp4", "a.mov", "a.zip", "a.PNG", "a.png.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(split(get(std::string("/pet/2024/v/") + name)).head,
                  head_of("200 OK", "video/quicktime", std::nullopt, 3));
    }
}

// 5 MiB plus 17 bytes needs many reads and writes. The range 1000000-3999999 covers 3000000 bytes.
TEST_F(MediaServerTest, LargeFileIsCopiedWholeAndByRange) {
    std::string big = pattern(5 * 1024 * 1024 + 17);
    write_file(root_ / "pet/2024/videos/walk.mp4", big);
    start();
    auto whole = split(get("/pet/2024/videos/walk.mp4"));
    EXPECT_EQ(whole.head, head_of("200 OK", "video/quicktime", std::nullopt, big.size()));
    EXPECT_TRUE(whole.body == big);
    auto part = split(get("/pet/2024/videos/walk.mp4", "Range: bytes=1000000-3999999\r\n"));
    EXPECT_EQ(part.head, head_of("206 Partial Content", "video/quicktime",
                                 "1000000-3999999/" + std::to_string(big.size()), 3000000));
    EXPECT_TRUE(part.body == big.substr(1000000, 3000000));
}

// Every refusal is the same 64-byte kMediaNotFound answer. The server does not decode percent
// escapes, resolve dot segments, or accept a query or a trailing slash. It answers only the exact
// "GET" and "HEAD" methods and only targets naming a regular file. The first requests have no Host
// line yet get not-found rather than misdirected, so these targets are refused before the Host
// check.
TEST_F(MediaServerTest, RefusesWithTheExactNotFoundAnswer) {
    ASSERT_EQ(kMediaNotFound.size(), 64u);
    fs::create_directories(root_ / "pet/2024/frames/idle/dir");
    // A FIFO named like a frame must be refused as not a regular file.
    ASSERT_EQ(::mkfifo((root_ / "pet/2024/frames/idle/pipe.png").c_str(), 0600), 0);
    write_file(root_ / "a/b/c/d/e/f.png", "x");
    write_file(root_ / "a/b.png", "x");
    write_file(root_ / "pet/2024/a b.png", "x");
    fs::create_symlink(root_ / "pet/2024/frames", root_ / "pet/2024/link");
    start();
    const std::string host = host_line();
    const std::string requests[] = {
        "GET /pet//2024/frames/idle/0001.png HTTP/1.1\r\n\r\n",
        "GET /pet/2024/frames/idle/0001.png/ HTTP/1.1\r\n\r\n",
        "GET /pet/2024/frames/idle/0001.png?t=1 HTTP/1.1\r\n\r\n",
        "GET /pet/2024/a%20b.png HTTP/1.1\r\n\r\n",
        "GET /pet/2024/../2024/frames/idle/0001.png HTTP/1.1\r\n\r\n",
        "GET /pet/./2024/frames/idle/0001.png HTTP/1.1\r\n\r\n",
        "GET /../../../../etc/passwd HTTP/1.1\r\n\r\n",
        "get /pet/2024/frames/idle/0001.png HTTP/1.1\r\n\r\n",
        "POST /pet/2024/frames/idle/0001.png HTTP/1.1\r\n\r\n",
        "OPTIONS /pet/2024/frames/idle/0001.png HTTP/1.1\r\nOrigin: http://x\r\n\r\n",
        "GET /a/b.png HTTP/1.1\r\n\r\n",                                    // 2 segments
        "GET /a/b/c/d/e/f.png HTTP/1.1\r\n\r\n",                            // 6 segments
        "GET /pet/2024/frames/idle/0002.png HTTP/1.1\r\n" + host + "\r\n",  // no such file
        "GET /pet/2024/frames/idle/dir HTTP/1.1\r\n" + host + "\r\n",       // a directory
        "GET /pet/2024/frames/idle HTTP/1.1\r\n" + host + "\r\n",           // a directory
        "GET /pet/2024/frames/idle/pipe.png HTTP/1.1\r\n" + host + "\r\n",  // not a regular file
        "GET /pet/2024/link HTTP/1.1\r\n" + host + "\r\n",                  // a link to a directory
        "GET\r\n\r\n",                                                      // no target
        "\r\n",
        "",  // empty input
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        Client client(server_->port());
        // The empty case sends nothing and only half-closes, and it still gets the not-found
        // answer.
        if (!request.empty()) client.send(request);
        client.end_input();
        EXPECT_EQ(client.read_all(), std::string(kMediaNotFound));
    }
}

TEST_F(MediaServerTest, AnswersOnlyRequestsThatNameTheServer) {
    start();
    const std::string port = std::to_string(server_->port());
    // Picks a port number that is certain to differ from the bound one.
    const std::string other = std::to_string(server_->port() == 47844 ? 47845 : 47844);
    struct Case {
        std::string headers;
        bool served;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:" + port, true},
        {"Host: localhost:" + port, true},
        {"host: LocalHost:" + port, true},
        {"HOST:127.0.0.1:" + port, true},
        {"Host: \t127.0.0.1:" + port + " \t", true},
        {"X-Host: evil.example\r\nHost: 127.0.0.1:" + port, true},
        // A name that only a rebound resolver points here, with or without the port.
        {"Host: evil.example:" + port, false},
        {"Host: evil.example", false},
        {"Host: 127.0.0.1.evil.example:" + port, false},
        {"Host: localhost:" + port + ".evil.example", false},
        {"Host: localhost.:" + port, false},
        {"Host: user@127.0.0.1:" + port, false},
        // Another port, or none (which means port 80).
        {"Host: 127.0.0.1", false},
        {"Host: localhost", false},
        {"Host: 127.0.0.1:" + other, false},
        {"Host: 127.0.0.1:0" + port, false},
        {"Host: 127.0.0.1:", false},
        {"Host: 127.0.0.2:" + port, false},
        {"Host: [::1]:" + port, false},
        {"Host: 2130706433:" + port, false},
        // No Host line, an empty one, one that is not a Host line, or two.
        {"", false},
        {"Host:", false},
        {"Host : 127.0.0.1:" + port, false},
        {"X-Host: 127.0.0.1:" + port, false},
        {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port, false},
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port, false},
        {"Host: evil.example:" + port + "\r\nHost: 127.0.0.1:" + port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // Every request also asks for bytes 0-9, so a served answer is a 206 of ten bytes.
        std::string head = c.headers.empty() ? "" : c.headers + "\r\n";
        for (const char* target : {kPng.c_str(), "/pet/2024/frames/idle/0002.png"}) {
            for (const char* method : {"GET", "HEAD"}) {
                auto raw = exchange(std::string(method) + " " + target + " HTTP/1.1\r\n" + head +
                                    "Range: bytes=0-9\r\n\r\n");
                ASSERT_TRUE(raw);
                bool exists = target == kPng;
                if (!c.served) {
                    // Refused whether or not the file exists.
                    EXPECT_EQ(*raw, std::string(kMediaMisdirected)) << method << " " << target;
                } else if (!exists) {
                    EXPECT_EQ(*raw, std::string(kMediaNotFound)) << method << " " << target;
                } else {
                    EXPECT_EQ(split(*raw).head,
                              head_of("206 Partial Content", "image/png", "0-9/1000", 10));
                }
            }
        }
    }
}

TEST_F(MediaServerTest, FollowsNoLinkBelowTheRoot) {
    // The outside folder sits next to the root and is cleared first so the writes below start from
    // nothing.
    fs::path outside = root_.string() + "-outside";
    fs::remove_all(outside);
    write_file(outside / "idle/0001.png", "secret");
    fs::create_symlink(outside / "idle/0001.png", root_ / "pet/2024/frames/idle/out.png");
    fs::create_symlink(outside / "idle", root_ / "pet/2024/frames/outdir");
    fs::create_symlink(outside, root_ / "pet/2025");
    // A link that stays inside the root is not followed either.
    fs::create_symlink(root_ / "pet/2024/frames/idle/0001.png",
                       root_ / "pet/2024/frames/idle/in.png");
    fs::create_symlink("0001.png", root_ / "pet/2024/frames/idle/relative.png");
    // Links are refused wherever they sit below the root: links to an outside file or folder, a
    // link used as a directory segment, and links that stay inside the root, absolute or relative.
    start();
    for (const char* target : {"/pet/2024/frames/idle/out.png", "/pet/2024/frames/outdir/0001.png",
                               "/pet/2025/idle/0001.png", "/pet/2024/frames/idle/in.png",
                               "/pet/2024/frames/idle/relative.png"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target), std::string(kMediaNotFound));
    }
    EXPECT_EQ(split(get(kPng)).body, file_);
    fs::remove_all(outside);
}

// Only the root may be reached through a link. open_media_file opens the file below it and returns
// a descriptor that reads its first byte, while a directory target fails with "not a regular
// file".
TEST_F(MediaServerTest, RootMayBeReachedThroughALink) {
    fs::path link = root_.string() + "-link";
    fs::remove(link);
    fs::create_symlink(root_, link);
    std::string_view segments[] = {"pet", "2024", "frames", "idle", "0001.png"};
    auto opened = open_media_file(link, segments);
    ASSERT_TRUE(opened) << opened.error();
    char first = 0;
    EXPECT_EQ(::read(opened->get(), &first, 1), 1);
    EXPECT_EQ(first, file_[0]);
    std::string_view folder[] = {"pet", "2024", "frames", "idle"};
    EXPECT_EQ(open_media_file(link, folder).error(), "not a regular file");
    fs::remove(link);
}

TEST_F(MediaServerTest, AnswersEndWithAnOrderlyCloseThatTheClientReads) {
    // The client sends the rest of its head only once the answer has come: the server reads it
    // and closes without a reset, so the client reads the whole answer.
    MediaServerLimits limits;
    // One slot and one waiting place: once an idle client holds the slot and another waits, the
    // next connection is turned away at once.
    limits.max_connections = 1;
    limits.max_waiting = 1;
    limits.slot_wait = 300ms;
    limits.busy_head_timeout = 60s;  // the idle client keeps its slot
    start(limits);
    const std::string rest = host_line() + "User-Agent: test\r\n\r\n";
    // The client sends the rest of its head only after the answer is readable. reset must stay
    // false and the whole answer must arrive, which shows the server read the late input before
    // closing.
    auto answer_read = [&](Client& client, std::string_view expected) {
        ASSERT_TRUE(client.readable_within(3s));
        client.send(rest);
        bool reset = true;
        auto got = client.read_all(&reset);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->starts_with(expected.substr(0, expected.find('\r')))) << *got;
        EXPECT_EQ(*got, std::string(expected));
        EXPECT_FALSE(reset) << "the connection was reset";
    };
    {
        SCOPED_TRACE("refused target, served by a connection thread");
        Client refused(server_->port());
        // The request line arrives without the blank line, and the refused target is answered
        // before the head is complete.
        refused.send("GET /pet/2024/a%20b.png HTTP/1.1\r\n");
        answer_read(refused, kMediaNotFound);
    }
    // Its thread gives the slot up once it has seen the client close.
    ASSERT_TRUE(eventually([&] { return server_->active_connections() == 0u; }));
    // Connects without sending anything. The 60 s busy_head_timeout lets this client keep the only
    // slot.
    auto idle = std::make_unique<Client>(server_->port());
    ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1u; }));
    Client waiter(server_->port());
    waiter.send("GET " + kPng + " HTTP/1.1\r\n");
    ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 1u; }));
    {
        SCOPED_TRACE("no room to wait: busy at once");
        Client turned_away(server_->port());
        turned_away.send("GET " + kPng + " HTTP/1.1\r\n");
        answer_read(turned_away, kMediaBusy);
    }
    {
        SCOPED_TRACE("no slot within the wait: busy");
        answer_read(waiter, kMediaBusy);
    }
}

// The request line splits at any Unicode white space, here a tab and U+3000 in UTF-8, after
// leading blanks and with no version.
TEST_F(MediaServerTest, RequestLineSplitsAtAnyUnicodeWhiteSpace) {
    start();
    // Leading blanks, a tab, an ideographic space (U+3000) and no protocol version.
    auto raw = exchange("  GET\t\xE3\x80\x80" + kPng + "\r\n" + host_line() + "\r\n");
    ASSERT_TRUE(raw);
    EXPECT_EQ(split(*raw).body, file_);
}

// A head may arrive in pieces across sends, and a head that ends with the input, without a blank
// line, is still served.
TEST_F(MediaServerTest, HeadersMayArriveInPiecesOrEndWithTheInput) {
    start();
    {
        Client client(server_->port());
        client.send("GET " + kPng + " HTTP/1.1\r\n" + host_line() + "Ran");
        std::this_thread::sleep_for(20ms);
        client.send("ge: bytes=3");
        std::this_thread::sleep_for(20ms);
        client.send("-5\r\n\r\n");
        auto raw = client.read_all();
        ASSERT_TRUE(raw);
        EXPECT_EQ(split(*raw).body, file_.substr(3, 3));
    }
    {
        Client client(server_->port());
        client.send("GET " + kPng + " HTTP/1.1\r\n" + host_line() + "Range: bytes=7-8\r\n");
        client.end_input();
        auto raw = client.read_all();
        ASSERT_TRUE(raw);
        EXPECT_EQ(split(*raw).body, file_.substr(7, 2));
    }
}

// Invalid UTF-8 in the target or in a header closes the connection with no answer bytes at all, an
// overlong form and an encoded surrogate included.
TEST_F(MediaServerTest, InvalidUtf8ClosesWithoutAnswer) {
    start();
    EXPECT_EQ(exchange("GET /pet/2024/\xFF.png HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(exchange("GET " + kPng + " HTTP/1.1\r\nX-Name: \xC0\xAF\r\n\r\n"), "");
    // Encoded surrogate.
    EXPECT_EQ(exchange("GET " + kPng + " HTTP/1.1\r\nX-Name: \xED\xA0\x80\r\n\r\n"), "");
}

// max_line_bytes counts the CR LF, so a 256-byte line passes and 257 fails. max_header_lines
// counts the Host line, so seven extra headers plus Host pass and one more closes the connection
// without an answer.
TEST_F(MediaServerTest, LineLengthAndHeaderCountAreBounded) {
    MediaServerLimits limits;
    limits.max_line_bytes = 256;
    limits.max_header_lines = 8;
    start(limits);

    std::string request_line = "GET " + kPng + " HTTP/1.1\r\n" + host_line();
    // One byte over the bound, line feed included.
    std::string padded = "GET " + kPng + " ";
    // Pads with x so the line, CR LF included, is exactly 257 bytes.
    padded += std::string(257 - padded.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(padded.size(), 257u);
    EXPECT_EQ(exchange(padded + host_line() + "\r\n"), "");
    // Dropping one x brings the line to 256 bytes, which is served.
    padded.erase(padded.size() - 3, 1);  // exactly at the bound
    EXPECT_EQ(split(*exchange(padded + host_line() + "\r\n")).body, file_);

    // "X-Long: " is 8 bytes, plus 246 y and CR LF makes 256.
    std::string long_header = "X-Long: " + std::string(246, 'y') + "\r\n";  // 256 bytes
    EXPECT_EQ(split(*exchange(request_line + long_header + "\r\n")).body, file_);
    // Prefixing "X-Long: y" makes one 265-byte line.
    EXPECT_EQ(exchange(request_line + "X-Long: y" + long_header + "\r\n"), "");

    std::string headers;
    for (int i = 0; i < 7; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";  // and Host
    EXPECT_EQ(split(*exchange(request_line + headers + "\r\n")).body, file_);
    EXPECT_EQ(exchange(request_line + headers + "X-9: v\r\n\r\n"), "");
}

// The head has Host "x" and no blank line, so the server waits until the 200 ms head_timeout and
// closes with nothing. The 3 s check stays under the client's 5 s receive timeout.
TEST_F(MediaServerTest, SlowClientIsClosedAfterTheHeadTimeout) {
    MediaServerLimits limits;
    limits.head_timeout = 200ms;
    start(limits);
    Client client(server_->port());
    client.send("GET " + kPng + " HTTP/1.1\r\nHost: x\r\n");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read_all(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

// Two idle clients fill both slots, and after that one connection may wait up to 400 ms.
TEST_F(MediaServerTest, ConnectionsPastTheBoundWaitForASlotOrAreToldTheServerIsBusy) {
    MediaServerLimits limits;
    limits.max_connections = 2;
    limits.max_waiting = 1;
    limits.slot_wait = 400ms;
    limits.busy_head_timeout = 60s;  // the idle clients keep their slots
    start(limits);
    auto idle1 = std::make_unique<Client>(server_->port());
    Client idle2(server_->port());
    ASSERT_TRUE(eventually([&] { return server_->active_connections() == 2u; }));
    const std::string request = this->request(kPng);

    // No slot comes free within the wait: 503; a second waiter past max_waiting gets it at once.
    Client waiter(server_->port());
    waiter.send(request);
    ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 1u; }));
    Client turned_away(server_->port());
    turned_away.send(request);
    // turned_away is answered at once, although the waiter came first and is still waiting.
    EXPECT_EQ(turned_away.read_all(), std::string(kMediaBusy));
    EXPECT_EQ(waiter.read_all(), std::string(kMediaBusy));
    // Both waits are over, so the waiting count is back to 0.
    EXPECT_EQ(server_->waiting_connections(), 0u);

    // A slot that comes free during the wait goes to the waiting connection.
    Client served(server_->port());
    served.send(request);
    ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 1u; }));
    // Dropping idle1 closes its socket, and its thread sees end of input and frees the slot for
    // served within the 400 ms wait.
    idle1.reset();  // its thread ends once it reads the end of input
    auto answer = served.read_all();
    ASSERT_TRUE(answer);
    EXPECT_EQ(split(*answer).body, file_);
}

// Slow clients fill every default slot, each sending its head one byte per 250 ms. A head takes
// longer than the 3 s deadline, so each is closed and connects again. Meanwhile requests from
// others must still be served.
TEST_F(MediaServerTest, SlowClientsThatReconnectDoNotKeepOthersOut) {
    MediaServerLimits limits;  // every slot of the default bound; the fixture's 3 s head deadline
    start(limits);
    const std::string head = "GET " + kPng + " HTTP/1.1\r\n" + host_line() + "X-Slow: abcdef\r\n";
    std::atomic<bool> done{false};
    std::atomic<int> reconnects{0};
    std::vector<std::thread> slow;
    // Each slow client sends its head a byte every 250 ms and connects again once closed, for
    // as long as the test runs (bounded by done and by the test's end).
    for (std::size_t c = 0; c < limits.max_connections; ++c) {
        slow.emplace_back([&] {
            // At most 100 attempts bounds each thread even if done is never set.
            for (int attempt = 0; attempt < 100 && !done; ++attempt) {
                Client client(server_->port());
                if (attempt > 0) ++reconnects;
                for (std::size_t i = 0; i < head.size() && !done; ++i) {
                    if (::send(client.fd(), head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
                    for (int wait = 0; wait < 5 && !done; ++wait) std::this_thread::sleep_for(50ms);
                }
            }
        });
    }
    EXPECT_TRUE(
        eventually([&] { return server_->active_connections() == limits.max_connections; }));

    // Others are still served, each within a wait for a slot, also once the slow clients that
    // gave their slots up have connected again.
    for (int i = 0; i < 3; ++i) {
        int before = reconnects.load();
        auto answer = exchange(request(kPng));
        ASSERT_TRUE(answer) << "request " << i << " got no answer";
        EXPECT_EQ(split(*answer).body, file_) << "request " << i << ": " << split(*answer).head;
        // Waits up to 5 s for eight more reconnects, so the next request comes after the slow
        // clients have taken their slots again.
        for (int wait = 0; wait < 100 && reconnects.load() < before + 8; ++wait) {
            std::this_thread::sleep_for(50ms);
        }
    }
    done = true;
    for (auto& thread : slow) thread.join();
    // Sixteen or more reconnects shows the head deadline kept closing slow clients during the
    // requests.
    EXPECT_GE(reconnects.load(), 16);
}

// Clients in every default slot ask for a 32 MiB file and never read, so the server's writes stall
// once the socket buffers fill. After send_stall_timeout without progress, each stalled slot comes
// free. The kPng request must then succeed within the stall bound plus 1 s of the slots filling.
TEST_F(MediaServerTest, ClientsThatStopReadingLoseTheirSlotsWithinTheStallBound) {
    MediaServerLimits limits;  // every slot of the default bound
    limits.send_stall_timeout = 2s;
    start(limits);
    // Far larger than what the socket buffers of a client that never reads can take.
    write_file(root_ / "pet/2024/frames/idle/big.mov", pattern(32 << 20));
    std::vector<std::unique_ptr<Client>> stalled;
    for (std::size_t i = 0; i < limits.max_connections; ++i) {
        stalled.push_back(std::make_unique<Client>(server_->port()));
        stalled.back()->send(request("/pet/2024/frames/idle/big.mov"));
    }
    ASSERT_TRUE(
        eventually([&] { return server_->active_connections() == limits.max_connections; }));
    auto full = std::chrono::steady_clock::now();

    // The slots come free once the stalled answers have made no progress for the stall bound,
    // however the copy was split into writes, while every stalled client stays connected.
    std::optional<std::string> served;
    auto deadline = full + limits.send_stall_timeout + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        served = exchange(request(kPng));
        if (served && split(*served).body == file_) break;
        std::this_thread::sleep_for(20ms);
    }
    auto waited = std::chrono::steady_clock::now() - full;
    // An empty answer counts as not served.
    ASSERT_TRUE(served && !served->empty()) << "the stalled clients hold every slot";
    EXPECT_EQ(split(*served).body, file_);
    EXPECT_LT(waited, limits.send_stall_timeout + 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

// 24 threads each send 20 requests for distinct ten-byte ranges. Starts run from 0 to 479, so any
// crossed or lost answer increments wrong.
TEST_F(MediaServerTest, ConcurrentClientsEachGetTheirOwnAnswer) {
    start();
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 24; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                // For example, c = 3 and i = 5 asks for bytes 65-74.
                std::uint64_t first = static_cast<std::uint64_t>(c * 20 + i);
                Client client(server_->port());
                client.send(request(kPng, "Range: bytes=" + std::to_string(first) + "-" +
                                              std::to_string(first + 9) + "\r\n"));
                auto raw = client.read_all();
                if (!raw || split(*raw).body != file_.substr(first, 10)) ++wrong;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MediaServerTest, BindFailsWhenThePortIsHeld) {
    start();
    // Binding a port that the running server holds must fail.
    auto second = LocalMediaServer::bind(root_, {server_->port(), {}, {}});
    EXPECT_FALSE(second);
    // The thread body returns at once, silently.
    media_server_thread(root_, {server_->port(), {}, {}});
    EXPECT_EQ(split(get(kPng)).body, file_);
}

TEST_F(MediaServerTest, PortCanBeBoundAgainWhileServedConnectionsLinger) {
    start();
    // The server closed the connection first, leaving its side of the port in TIME_WAIT. Rebinding
    // that port right after stop must still succeed.
    EXPECT_EQ(split(get(kPng)).body, file_);  // the server closed first: TIME_WAIT on its port
    std::uint16_t port = server_->port();
    stop();
    auto again = LocalMediaServer::bind(root_, {port, {}, {}});
    EXPECT_TRUE(again) << again.error();
}

// The spawner refuses every thread, so the first connection makes run() end with that error and
// the client gets no answer. The test joins the thread itself and resets server_, so TearDown
// finds nothing to stop.
TEST_F(MediaServerTest, ServerStopsWhenAConnectionThreadCannotStart) {
    fw::Spawner refusing;
    refusing.start = [](std::string, std::function<void()>, std::size_t) -> Status {
        return fail("no threads left");
    };
    start({}, refusing);
    Client client(server_->port());
    EXPECT_EQ(client.read_all(), "");
    thread_.join();
    server_.reset();
    ASSERT_FALSE(result_);
    EXPECT_EQ(result_.error(), "no threads left");
}

}  // namespace
}  // namespace quillet::media
