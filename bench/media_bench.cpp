// Load tool and server launcher for the media server benchmark (bench/media_server.sh).
//
//   media_bench serve <root> <port-file>
//       runs the local media server over root on a free loopback port, written to port-file
//   media_bench load <port> <target> <concurrency> <requests> <seconds> [<range>]
//       sends at most <requests> GETs, one per connection, from <concurrency> threads, for at
//       most <seconds>; checks every answer's status and length and prints the figures
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// ok holds only when the status and length checks pass; body counts the bytes read after the head.
struct Outcome {
    bool ok = false;
    std::uint64_t body = 0;
};

// One request on a fresh connection; the answer is read to the end and checked.
Outcome fetch(std::uint16_t port, const std::string& request, std::vector<char>& buffer) {
    Outcome outcome;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return outcome;
    // A 10 s receive timeout turns a stalled server into a failed outcome instead of a hang.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; a short send
    // also counts as failure.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return outcome;
    }
    std::string head;
    std::uint64_t total = 0;
    bool head_done = false;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            ::close(fd);
            return outcome;
        }
        if (n == 0) break;
        // The head builds up until the blank line, and bytes after it in the same read start the
        // body: 300 bytes with the terminator at 200 give total 96 and a head of 204.
        if (!head_done) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                head_done = true;
                total = head.size() - (end + 4);
                head.resize(end + 4);
            }
        } else {
            total += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    // A connection that closes before the head is complete fails.
    if (!head_done) return outcome;
    // Only 200 and 206 on HTTP/1.0 or 1.1 pass.
    bool status_ok = head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.1 206") ||
                     head.starts_with("HTTP/1.0 200") || head.starts_with("HTTP/1.0 206");
    auto at = head.find("Content-Length: ");
    if (!status_ok || at == std::string::npos) return outcome;
    // The number after the 16-character "Content-Length: " prefix must equal the body bytes; the
    // match is case-sensitive, and a head without the header fails.
    std::uint64_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    outcome.ok = length == total;
    outcome.body = total;
    return outcome;
}

int load(int argc, char** argv) {
    // Fewer than six arguments after the program name return 2, the usage status.
    if (argc < 7) return 2;
    auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    std::string target = argv[3];
    // Concurrency and requests are held to at least 1; seconds is taken as a fraction.
    int concurrency = std::max(1, std::atoi(argv[4]));
    long requests = std::max(1L, std::atol(argv[5]));
    double seconds = std::atof(argv[6]);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (argc > 7) request += std::string("Range: bytes=") + argv[7] + "\r\n";
    request += "\r\n";

    std::atomic<long> next{0};
    std::atomic<long> failures{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex latency_mutex;
    std::vector<double> latencies;
    auto began = Clock::now();
    auto deadline =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    for (int w = 0; w < concurrency; ++w) {
        workers.emplace_back([&] {
            std::vector<char> buffer(256 * 1024);
            std::vector<double> mine;
            // The shared counter is claimed before the deadline check, so workers stop at the
            // request cap or the deadline; a request already in flight still completes.
            while (next.fetch_add(1) < requests && Clock::now() < deadline) {
                auto start = Clock::now();
                Outcome outcome = fetch(port, request, buffer);
                // Failed requests are timed too, so the printed request count is every attempt.
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!outcome.ok) failures.fetch_add(1);
                bytes.fetch_add(outcome.body);
            }
            // Each worker merges its latencies once under the mutex, which keeps locking out of
            // the timed loop.
            std::lock_guard lock(latency_mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& worker : workers) worker.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
    };
    std::printf(
        "requests %zu  failed %ld  time %.2f s  %.0f req/s  %.1f MiB/s  p50 %.2f ms  p99 %.2f ms\n",
        latencies.size(), failures.load(), elapsed, static_cast<double>(latencies.size()) / elapsed,
        static_cast<double>(bytes.load()) / elapsed / (1024.0 * 1024.0), pct(0.5), pct(0.99));
    // Any failure gives exit status 1.
    return failures.load() == 0 ? 0 : 1;
}

int serve(int argc, char** argv) {
    if (argc < 4) return 2;
    quillet::media::MediaServerOptions options;
    // Port 0 lets the system pick a free port, which is read back below.
    options.port = 0;
    auto server = quillet::media::LocalMediaServer::bind(argv[2], options);
    if (!server) {
        std::fprintf(stderr, "bind failed: %s\n", server.error().c_str());
        return 1;
    }
    // The temporary stream closes at the end of this statement, so the port file is complete
    // before run blocks.
    std::ofstream(argv[3]) << (*server)->port() << "\n";
    auto status = (*server)->run();
    return status ? 0 : 1;
}

}  // namespace

// The first argument selects the mode; anything else prints usage and returns 2.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return serve(argc, argv);
    if (mode == "load") return load(argc, argv);
    std::fprintf(stderr,
                 "usage: media_bench serve <root> <port-file>\n"
                 "       media_bench load <port> <target> <concurrency> <requests> <seconds> "
                 "[<range>]\n");
    return 2;
}
