/*
 * Exercises net::HttpClient against the StandinTest service and against RawServer, a one-shot
 * loopback socket that sends bytes exactly as given. Each test builds a client with client_with or
 * its own ClientProfile, sends a request, then reads the reply through read_all, read_line,
 * read_chunk or read_up_to and checks either the data or the client's exact error text. The
 * helpers build gzip bombs, zlib-coded bodies and chunked framing, and measure peak memory with
 * getrusage. Timing checks use steady_clock with margins wide enough for a loaded machine.
 */
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <thread>

#include "net/text.hpp"
#include "support/loopback.hpp"
#include "support/standin_fixture.hpp"

namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::testing_support::endless_reply;
using quillet::testing_support::StandinTest;

namespace {

using Clock = std::chrono::steady_clock;

// Only the request limit and reach vary between tests; the other profile fields stay at 2 s and
// the default body and line bounds, whose values the bomb test's error texts name.
net::HttpClient client_with(std::chrono::milliseconds request_limit, net::ClientReach reach = {}) {
    return net::HttpClient(net::ClientProfile{2s, request_limit, net::kDefaultBodyLimit,
                                              net::kDefaultLineLimit, std::move(reach)});
}

standin::Reply lines_with_gaps(std::vector<std::chrono::milliseconds> gaps) {
    standin::Reply r;
    r.content_type = "text/event-stream";
    int n = 0;
    for (auto gap : gaps) r.chunks.push_back({gap, "line " + std::to_string(n++) + "\n"});
    return r;
}

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HttpClientTest : public StandinTest {};

// A loopback server that answers one request with bytes exactly as written (the given ones, or
// those answer_for makes of the request's head), and keeps the connection open until it is
// dropped.
class RawServer {
  public:
    // Delegates to the general form with a function that ignores the request head.
    explicit RawServer(std::string answer)
        : RawServer([answer = std::move(answer)](const std::string&) { return answer; }) {}
    // Listens with a backlog of one and throws when no socket could be had, so a test fails at
    // once instead of waiting on a port nobody serves.
    explicit RawServer(std::function<std::string(const std::string& head)> answer_for) {
        auto listening = quillet::testing_support::listen_loopback(1);
        if (listening.fd < 0) throw std::runtime_error("cannot listen");
        listener_ = listening.fd;
        port_ = listening.port;
        // The thread accepts a single connection, reads up to the end of the request head, sends
        // one answer and leaves the connection open, so the client meets neither a close nor more
        // data.
        thread_ = std::thread([this, answer_for = std::move(answer_for)] {
            // Blocks until a client connects; the destructor's shutdown of the listener makes it
            // fail when none came, and the thread then returns.
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection_ < 0) return;
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the head; a peer that closes first ends the
            // thread with no answer.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string answer = answer_for(request);
            (void)::send(connection_, answer.data(), answer.size(), MSG_NOSIGNAL);
        });
    }
    // Shutting the listener wakes a blocked accept4 so the join cannot hang; connection_ is closed
    // only after the join, so it is not closed while the thread may still be writing to it.
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// gzip of the given MiB of zero bytes, about 1 KiB each on the wire: the deflate output of one
// MiB after a full flush stands alone, so it is repeated; then the last block and the trailer.
std::string gzip_of_zeros(std::size_t mebibytes) {
    const std::string zeros(1 << 20, '\0');
    z_stream z{};
    // Window bits 15 + 16 select a gzip header and trailer instead of a zlib wrapper.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Feeds the whole MiB of zeros (or nothing) with the given flush and gathers all output
    // produced.
    auto deflate_zeros = [&](int flush, bool input) {
        z.next_in = input ? reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data())) : nullptr;
        z.avail_in = input ? static_cast<uInt>(zeros.size()) : 0;
        std::string out;
        char buffer[65536];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    std::string out = deflate_zeros(Z_FULL_FLUSH, true);  // the gzip header and the first MiB
    // Taken from the second call, after the header, this is the piece copied for every MiB after
    // the first.
    const std::string segment = deflate_zeros(Z_FULL_FLUSH, true);
    // Z_FINISH with no input gives the closing block followed by the 8-byte trailer.
    std::string last = deflate_zeros(Z_FINISH, false);
    deflateEnd(&z);
    last.resize(last.size() - 8);  // the trailer counts two MiB: written anew for the whole
    // For 2048: the first MiB plus 2047 copies of segment, then the closing block, which decodes
    // to 2048 MiB of zeros.
    for (std::size_t i = 1; i < mebibytes; ++i) out += segment;
    out += last;
    // The CRC of one MiB of zeros, joined once per further MiB by crc32_combine, gives the CRC of
    // the whole without running 2 GiB through crc32.
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1 << 20);
    uLong crc = one;
    for (std::size_t i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, one, 1 << 20);
    // The trailer stores the CRC, then the input size modulo 2^32, each as four little-endian
    // bytes; 2048 MiB is 2^31, which fits.
    const std::uint64_t size = static_cast<std::uint64_t>(mebibytes) << 20;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
    return out;
}

// text compressed with zlib: window_bits 15 + 16 for gzip, 15 for a zlib stream ("deflate").
std::string compressed(std::string_view text, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // compressBound estimates for the zlib wrapper; the 32 extra bytes leave room for the larger
    // gzip header and trailer, so a single Z_FINISH call can finish the stream.
    std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    // Z_STREAM_END only when all input was consumed and the output fit; anything else throws
    // instead of returning a cut stream.
    if (done != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Frames the body as chunks of at most 64 KiB, each preceded by its hex size, and ends with a
// zero-size chunk and no trailers; "{}" becomes "2\r\n{}\r\n0\r\n\r\n".
std::string chunked(std::string_view body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        auto piece = body.substr(at, 65536);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The most memory the process has held so far, in MiB.
long peak_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB; being a peak, it can only grow
    // between two calls.
    return usage.ru_maxrss / 1024;
}

}  // namespace

TEST_F(HttpClientTest, SendsTheRequestAndReadsTheWholeBody) {
    service().script("POST /chat", standin::json_reply({{"k", "v"}}, 201));
    // The keys are given as b then a, but the server receives them as {"a":1,"b":2}.
    auto request = net::json_request("POST", base() + "/chat", net::body_json{{"b", 2}, {"a", 1}});
    request.headers.emplace_back("X-Extra", "");
    auto reply = client_with(1s).send(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status(), 201);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    EXPECT_EQ(reply->read_all(), std::string(R"({"k":"v"})"));
    auto seen = service().requests_to("POST /chat");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"a":1,"b":2})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    // With no coding named by the request, the client asks for the body uncoded.
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "identity");

    // A request that names its own codings sends those alone.
    request.headers.emplace_back("Accept-Encoding", "br");
    ASSERT_TRUE(client_with(1s).send(request));
    seen = service().requests_to("POST /chat");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("Accept-Encoding"), "br");
}

// A few MiB on the wire that decode to GiBs: a transfer coding fails every kind of body read at
// once with the coding named; a content coding, which is read decoded, fails each read at once
// with its own bound. Memory stays as it was.
TEST_F(HttpClientTest, ACompressionBombFailsEveryReadAtOnce) {
    const std::string bomb = gzip_of_zeros(2048);  // 2 GiB of zeros
    // About 1 KiB per MiB of zeros keeps 2 GiB of output under 3 MiB on the wire.
    ASSERT_LT(bomb.size(), 3u << 20);
    using Read = std::function<std::string(net::HttpResponse&)>;
    auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
    struct ReadCase {
        const char* what;
        Read read;
        std::string bound;  // the read's text for a body past its bound
    };
    // 8388608 is 8 << 20, the same bound read_up_to is given below.
    const std::string body_bound = "the answer's body is longer than 8388608 bytes";
    const ReadCase reads[] = {
        {"whole body", [&](net::HttpResponse& r) { return error_of(r.read_all()); }, body_bound},
        {"line", [&](net::HttpResponse& r) { return error_of(r.read_line()); },
         "a line of the answer is longer than 1048576 bytes"},
        {"piece", [&](net::HttpResponse& r) { return error_of(r.read_chunk()); },
         "a piece of the answer is longer than 16777216 bytes"},
        // Past its bound this read answers none; the reads after it fail with the bound.
        {"body up to a bound",
         [&](net::HttpResponse& r) {
             // A successful read holding no body means the body went past 8 MiB; the read_chunk
             // after it must then report the bound.
             auto body = r.read_up_to(8 << 20);
             return body && !*body ? error_of(r.read_chunk()) : error_of(body);
         },
         body_bound},
    };
    struct Coding {
        const char* what;
        std::string answer;
        std::optional<std::string> refused;  // none: each read fails with its bound
    };
    // The transfer-coded answer wraps the bomb in chunked framing; the content-coded one states a
    // Content-Length equal to the coded size.
    const Coding codings[] = {
        {"transfer coding",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\n" +
             chunked(bomb),
         "the answer's transfer coding \"gzip\" is not supported"},
        {"content coding",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
         "Content-Length: " +
             std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
         std::nullopt},
    };
    for (const auto& coding : codings) {
        // A new server and reply for each pair, so each read meets the bomb from its first byte.
        for (const auto& [what, read, bound] : reads) {
            SCOPED_TRACE(std::string(coding.what) + ", " + what);
            RawServer server(coding.answer);
            // Since the peak can only grow, a rise of under 64 MiB from here shows no read held
            // anywhere near the decoded 2 GiB.
            const long before = peak_mib();
            auto reply = client_with(5s).send({"GET", server.url(), {}, {}});
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->status(), 200);
            auto start = Clock::now();
            // A refused transfer coding gives the same text for every kind of read; a content
            // coding gives the read's own bound.
            const std::string expected = coding.refused.value_or(bound);
            EXPECT_EQ(read(*reply), expected);
            // Under 2 s, well before the 5 s request limit, so the failure comes from the bound or
            // the refusal and not from a timeout.
            EXPECT_LT(ms_since(start), 2000);
            EXPECT_EQ(error_of(reply->read_chunk()), expected) << "and so does every later read";
            EXPECT_LT(peak_mib() - before, 64);
        }
    }

    // Chunked alone, named in any case, is read as usual.
    RawServer plain("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunked("{}"));
    auto reply = client_with(2s).send({"GET", plain.url(), {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->read_all(), std::string("{}"));
}

// A server that compresses whatever it is asked (a static file host that serves its
// precompressed copies to every client): the body reads as the resource it codes.
TEST_F(HttpClientTest, TheBodyIsAskedForUncodedAndACodedOneReadsDecoded) {
    const std::string json = R"({"status":200,"actions":["idle","walk"]})";
    auto answer = [](std::string_view coding, const std::string& body) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (!coding.empty()) head += "Content-Encoding: " + std::string(coding) + "\r\n";
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };

    // The request asks for the body as it is, with one "Accept-Encoding" alone.
    RawServer asked([&](const std::string& head) {
        // Answers 200 only when the head has "Accept-Encoding: identity" and no second
        // Accept-Encoding line after it; anything else gets a 400 and fails the read below.
        const auto at = head.find("\r\nAccept-Encoding: identity\r\n");
        return at != std::string::npos && head.find("ccept-Encoding", at + 4) == std::string::npos
                   ? answer("", json)
                   : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    });
    auto reply = client_with(2s).send({"GET", asked.url(), {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->read_all(), json);
    EXPECT_FALSE(reply->content_coded());
    // An uncoded body's stated length is the length read.
    EXPECT_EQ(reply->content_length(), json.size());

    struct Case {
        const char* coding;
        std::string body;
        std::optional<net::Headers> request_headers = std::nullopt;
        std::optional<std::string> error = std::nullopt;  // none: the body reads as json
    };
    // Codings are matched regardless of case and list order; "compress" is sent uncoded but still
    // refused by name; a coded answer to a Range request is refused.
    const Case cases[] = {
        {"gzip", compressed(json, 15 + 16)},
        {"x-gzip, identity", compressed(json, 15 + 16)},
        {"Deflate", compressed(json, 15)},
        {"compress", json, std::nullopt,
         "the answer's content coding \"compress\" is not supported"},
        // The range counts coded bytes: its decoded ones are at no known place of the resource.
        {"gzip", compressed(json, 15 + 16), net::Headers{{"Range", "bytes=0-"}},
         "the answer's content coding \"gzip\" was not asked for"},
        {"identity", json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        RawServer always(answer(c.coding, c.body));
        auto coded = client_with(2s).send(
            {"GET", always.url(), c.request_headers.value_or(net::Headers{}), {}});
        ASSERT_TRUE(coded) << coded.error();
        auto body = coded->read_all();
        // An error is compared as its text, so one comparison covers both the decoded body and the
        // refusals.
        EXPECT_EQ(body ? *body : body.error(), c.error.value_or(json));
        const bool identity = std::string_view(c.coding) == "identity";
        // Every case but identity reports a coded body, the refused ones included.
        EXPECT_EQ(coded->content_coded(), !identity);
        EXPECT_EQ(coded->content_length(),
                  identity ? std::optional<std::uint64_t>(json.size()) : std::nullopt)
            << "a coded body's stated length is not the length read";
    }
}

TEST_F(HttpClientTest, AHeadThatNeverComesFailsAfterTheRequestLimit) {
    standin::Reply hang;
    hang.hang_head = true;
    service().script("GET /api/user", hang);
    auto start = Clock::now();
    // Between 280 and 1500 ms, the failure is shown to come from the 300 ms limit, not from the
    // hang being released.
    auto reply = client_with(300ms).send({"GET", base() + "/api/user", {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("Timeout was reached"), std::string::npos) << reply.error();
    EXPECT_GE(ms_since(start), 280);
    EXPECT_LT(ms_since(start), 1500);
    // Frees the service's hung reply so the fixture can shut down.
    service().release_hangs();
}

TEST_F(HttpClientTest, ABodyThatStallsFailsTheWholeBodyRead) {
    // One line goes out, then the body stalls; read_all must fail at the limit instead of waiting
    // for the rest.
    auto stalled = lines_with_gaps({0ms});
    stalled.hang_after_chunks = true;
    service().script("GET /api/user", stalled);
    auto reply = client_with(300ms).send({"GET", base() + "/api/user", {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    auto start = Clock::now();
    auto body = reply->read_all();
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().find("Timeout was reached"), std::string::npos);
    EXPECT_LT(ms_since(start), 1500);
    service().release_hangs();
}

TEST_F(HttpClientTest, AStreamMayOutlastTheLimitWhileEachGapStaysUnderIt) {
    // Limits scaled down: 1 s stands for 30 s; gaps of 400 ms go on, one of 2 s fails. The margins
    // are wide so that a loaded machine cannot turn a short gap into a long one.
    service().script("POST /chat", lines_with_gaps({400ms, 400ms, 400ms, 400ms}));
    // The two scripts answer the two sends in turn.
    service().script("POST /chat", lines_with_gaps({0ms, 2000ms}));
    auto client = client_with(1000ms);

    auto reply = client.send({"POST", base() + "/chat", {}, std::string("{}")});
    ASSERT_TRUE(reply) << reply.error();
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        auto line = reply->read_line();
        ASSERT_TRUE(line) << line.error();
        ASSERT_TRUE(*line);
        EXPECT_EQ(**line, "line " + std::to_string(i));
    }
    auto end = reply->read_line();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // Four gaps of 400 ms total 1600 ms, past the 1000 ms limit, yet the stream ends normally: the
    // limit applies to each gap.
    EXPECT_GT(ms_since(start), 1500);  // well past one limit in all

    auto second = client.send({"POST", base() + "/chat", {}, std::string("{}")});
    ASSERT_TRUE(second) << second.error();
    // The first line comes at once; the 2000 ms gap before the second passes the 1000 ms limit.
    ASSERT_TRUE(second->read_line());
    auto late = second->read_line();
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().find("Timeout was reached"), std::string::npos);
}

TEST_F(HttpClientTest, LinesDropTheirBreakAndACutBodyFailsAfterItsWholeLines) {
    standin::Reply r;
    // "three" is split across chunks; "\r\r\n" keeps one "\r" because only the final break is
    // removed; "\n\n" gives an empty line; "last" has no break.
    r.chunks = {{0ms, "one\r\ntwo\n\nthr"}, {20ms, "ee\r\r\nlast"}};
    service().script("GET /a", r);
    auto cut = r;
    cut.cut_after_chunks = true;
    service().script("GET /b", cut);
    service().add_route("GET /a", nullptr);
    service().add_route("GET /b", nullptr);

    auto reply = client_with(1s).send({"GET", base() + "/a", {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    std::vector<std::string> lines;
    while (auto line = reply->read_line()) {
        if (!*line) break;
        lines.push_back(**line);
    }
    // Without a cut, the unterminated "last" is handed out when the body ends.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\r", "last"}));

    auto broken = client_with(1s).send({"GET", base() + "/b", {}, {}});
    ASSERT_TRUE(broken) << broken.error();
    std::vector<std::string> got;
    quillet::Result<std::optional<std::string>> line;
    while ((line = broken->read_line()) && *line) got.push_back(**line);
    EXPECT_FALSE(line.has_value());  // the partial "last" is not handed out
    // The four whole lines one, two, "" and "three\r" come before the cut; only then does a read
    // fail.
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(HttpClientTest, ALineLongerThanItsBoundFailsAsSoonAsItsBytesShowIt) {
    standin::Reply r;
    // Four bytes pass with their "\r\n"; the second line passes the bound before its end comes.
    r.chunks = {{0ms, "abcd\r\nabcd\r"}, {0ms, "efgh"}, {3000ms, "\n"}};
    service().script("GET /a", r);
    service().add_route("GET /a", nullptr);

    auto reply = client_with(1s).send({"GET", base() + "/a", {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    // "abcd\r\n" is four bytes before its break, so it fits a bound of 4.
    auto first = reply->read_line(4);
    ASSERT_TRUE(first && *first) << (first ? "end" : first.error());
    EXPECT_EQ(**first, "abcd");
    auto start = Clock::now();
    // "abcd\r" alone could still end in "\r\n"; the "efgh" chunk shows the line is past 4 bytes,
    // so the read fails then, not after the 3 s wait for "\n".
    auto second = reply->read_line(4);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a line of the answer is longer than 4 bytes");
    EXPECT_LT(ms_since(start), 900);  // not after the wait for the line's end
}

TEST_F(HttpClientTest, BodiesAndLinesPastTheProfilesBoundsFailAtOnce) {
    struct Case {
        const char* what;
        standin::Reply reply;
        bool line;                            // read a line, not the whole body
        std::optional<std::string> expected;  // none: refused with the bound's text
    };
    standin::Reply stated;
    stated.body = std::string(1001, 'x');  // sent with its length
    standin::Reply whole;
    whole.body = std::string(1000, 'x');
    standin::Reply lines;
    lines.chunks = {{0ms, std::string(1000, 'a') + "\r\n"}};
    service().add_route("GET /a", nullptr);
    // Exactly 1000 bytes pass for a body and for a line, whose "\r\n" does not count; 1001 stated
    // bytes and endless data fail.
    for (auto& c : {Case{"endless body", endless_reply(), false, std::nullopt},
                    Case{"stated length", stated, false, std::nullopt},
                    Case{"body at the bound", whole, false, std::string(1000, 'x')},
                    Case{"endless line", endless_reply("", 'a'), true, std::nullopt},
                    Case{"line at the bound", lines, true, std::string(1000, 'a')}}) {
        SCOPED_TRACE(c.what);
        service().script("GET /a", c.reply);
        // Body and line bounds of 1000 with a 5 s request limit.
        net::ClientProfile profile{2s, 5s, 1000, 1000};
        auto reply = net::HttpClient(profile).send({"GET", base() + "/a", {}, {}});
        ASSERT_TRUE(reply) << reply.error();
        auto start = Clock::now();
        std::optional<std::string> got;
        std::string error;
        if (c.line) {
            auto line = reply->read_line();
            if (line && *line) got = **line;
            if (!line) error = line.error();
        } else {
            auto body = reply->read_all();
            if (body) got = *body;
            if (!body) error = body.error();
        }
        EXPECT_EQ(got, c.expected);
        if (!c.expected) {
            EXPECT_EQ(error, c.line ? "a line of the answer is longer than 1000 bytes"
                                    : "the answer's body is longer than 1000 bytes");
            // Under 2500 ms, half the request limit, so the failure comes from the bound.
            EXPECT_LT(ms_since(start), 2500);  // not at the request limit
        }
    }
}

TEST_F(HttpClientTest, HeaderValuesLoseTheBlanksAtBothEnds) {
    struct Case {
        const char* name;
        const char* line_value;  // as the server writes it after the colon
        const char* value;       // as the reply gives it
    };
    const Case cases[] = {
        {"Content-Type", " image/png ", "image/png"},
        {"X-Tabs", "\t image/png\t \t", "image/png"},
        {"X-Inner", " a \t b  ", "a \t b"},
        {"X-Blank", "   ", ""},
        {"X-Bare", "v", "v"},
        // Declared with a trailing blank, longer than the body sent: the length is still seen.
        {"Content-Length", " 6000000 ", "6000000"},
    };
    std::string answer = "HTTP/1.1 200 OK\r\n";
    for (const auto& c : cases) answer += std::string(c.name) + ":" + c.line_value + "\r\n";
    // "short body" is far shorter than the stated 6000000; the test only reads headers, so the
    // mismatch never matters.
    answer += "\r\nshort body";
    RawServer server(answer);
    auto reply = client_with(2s).send({"GET", server.url(), {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    for (const auto& c : cases) EXPECT_EQ(reply->header(c.name), c.value) << c.name;
    EXPECT_EQ(reply->content_length(), 6000000u);
}

TEST_F(HttpClientTest, AHeaderWithALineBreakIsNeverSent) {
    for (const std::string& value : std::vector<std::string>{
             "Bearer a\r\nX-Injected: 1", "Bearer a\nb", std::string("a\0b", 3)}) {
        auto reply =
            client_with(1s).send({"GET", base() + "/api/user", {{"Authorization", value}}, {}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().find("X-Injected"), std::string::npos);  // the value is not echoed
    }
    // No request reached the service for any of the three values.
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    standin::Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", base() + "/api/user"}};
    service().script("POST /chat", moved);
    auto reply = client_with(1s).send(
        {"POST", base() + "/chat", {{"Authorization", "Bearer t"}}, std::string()});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status(), 302);
    // The client hands back the 302 itself; only the first request was sent.
    EXPECT_EQ(service().requests().size(), 1u);
}

// A request that asks for it follows redirects, each only to an https address, and speaks only
// https itself.
TEST_F(HttpClientTest, HttpsOnlyRedirectsAreFollowedToHttpsAddressesAlone) {
    start_service(true);
    // Same host and port with the scheme turned to plain http: substr(5) drops "https".
    const std::string plain = "http" + base().substr(5);
    auto moved_to = [](std::string location) {
        standin::Reply moved;
        moved.status = 302;
        moved.headers = {{"Location", std::move(location)}};
        return moved;
    };
    auto get = [&](std::string url, long redirects) {
        net::HttpRequest request{"GET", std::move(url), {}, {}};
        request.https_redirects = redirects;
        return client_with(2s, reach()).send(request);
    };
    // Two redirects back to the same address, then the route's own 401: three requests in all,
    // with five redirects allowed.
    service().script("GET /api/user", moved_to(base() + "/api/user"), 2);
    auto followed = get(base() + "/api/user", 5);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status(), 401) << "the reply is the last address's";
    EXPECT_TRUE(followed->read_all());
    EXPECT_EQ(service().requests().size(), 3u);

    struct Case {
        const char* what;
        std::string url;
        std::optional<standin::Reply> reply;
        long redirects;
    };
    // A plain http target, zero allowed redirects, and a plain http start each fail the send.
    const Case refused[] = {
        {"a redirect to a plain http address", base() + "/api/user", moved_to(plain + "/api/user"),
         5},
        {"more redirects than allowed", base() + "/api/user", moved_to(base() + "/api/user"), 0},
        {"a plain http address", plain + "/api/user", std::nullopt, 5},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        service().clear_scripts();
        if (c.reply) service().script("GET /api/user", *c.reply, 3);
        const auto before = service().requests().size();
        auto reply = get(c.url, c.redirects);
        EXPECT_FALSE(reply) << reply->status();
        // The plain start sends nothing; the redirect cases send only the first request.
        EXPECT_EQ(service().requests().size(), before + (c.reply ? 1 : 0))
            << "nothing is sent past the refused step";
    }
}

TEST_F(HttpClientTest, DotSegmentsAndEncodedIdsReachTheServerAsSent) {
    service().add_route("GET /x/{id}/y",
                        [](const standin::LoggedRequest&, const standin::RouteMatch& m) {
                            return standin::json_reply({{"id", m.decoded.at("id")}});
                        });
    auto reply = client_with(1s).send(
        {"GET", base() + "/x/" + net::encode_path_segment("..") + "/y", {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->read_all(), std::string(R"({"id":".."})"));
    auto literal = client_with(1s).send({"GET", base() + "/x/../y", {}, {}});
    ASSERT_TRUE(literal) << literal.error();
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/x/%2E%2E/y");
    EXPECT_EQ(seen[1].target, "/x/../y");
}

TEST_F(HttpClientTest, TransportFailuresAreTheClientsOwnText) {
    // The address is taken before stop, so it names a port that no longer listens.
    auto unused = base();
    service().stop();
    auto reply = client_with(1s).send({"GET", unused + "/api/user", {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("onnect"), std::string::npos) << reply.error();
    // A URL with no scheme or host fails as well.
    auto empty = client_with(1s).send({"GET", "/api/user", {}, {}});
    ASSERT_FALSE(empty);
}

TEST_F(HttpClientTest, TlsIsVerifiedAgainstTheTrustedTestAuthority) {
    start_service(true);
    ASSERT_TRUE(base().starts_with("https://"));
    auto reply = client_with(2s, reach()).send({"GET", base() + "/api/user", {}, {}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status(), 401);

    // The system store alone does not know the test CA.
    auto untrusted = client_with(2s).send({"GET", base() + "/api/user", {}, {}});
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    // A CA file path that does not exist also makes the request fail.
    EXPECT_FALSE(
        client_with(2s, {"/nonexistent/ca.pem", {}}).send({"GET", base() + "/api/user", {}, {}}));
}
