// Benchmark: a 50 MiB event video from the stand-in (TLS, loopback) through
// prepare_event_video and the command bridge to the data address a page plays. Prints the
// time and the process's peak memory; asserts nothing.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "framework/memory/memory_backend.hpp"
#include "media/event_media.hpp"
#include "net/http_client.hpp"
#include "shell/command_bridge.hpp"
#include "standin.hpp"

namespace fw = quillet::fw;
namespace media = quillet::media;
namespace bridge = quillet::bridge;

namespace {

// ru_maxrss is a high-water mark in KiB on Linux and never falls, so the reading after the call
// shows the highest use reached so far.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // The size defaults to the event-video limit; a non-numeric argument makes stoull throw.
    std::size_t bytes = argc > 1 ? std::stoull(argv[1]) : media::kMaxEventVideoBytes;
    auto dir = std::filesystem::temp_directory_path() / "quillet-event-video-bench";
    std::filesystem::create_directories(dir);
    auto tls = quillet::standin::make_test_certificates(dir / "tls");
    // The comma expression prints the error and then returns 1.
    if (!tls) return std::fprintf(stderr, "%s\n", tls.error().c_str()), 1;
    quillet::standin::Standin::Options options;
    options.tls = *tls;
    quillet::standin::Standin service(options);
    if (auto started = service.start(); !started) return 1;

    fw::AppContext context;
    context.windows = {fw::memory::hidden_window("pet-chat", "chat.html")};
    // Lists pet-chat as a permission window, the window the call below comes from.
    context.permission_windows = {"pet-chat"};
    fw::memory::MemoryApp run(context);
    run.world->local = dir / "local";
    auto auth = std::make_shared<quillet::account::AuthState>();
    bridge::CommandTable table;
    table.add(bridge::command(
        "prepare_event_video", bridge::Mode::Sync,
        [&](const std::string& id, const std::string& url) {
            media::EventMediaContext video{{"", "localhost", ""}, &run.app->paths(), {}};
            video.image_client.reach.extra_ca_file = tls->ca_cert;
            return media::prepare_event_video(video, id, url);
        },
        bridge::arg::text("eventId"), bridge::arg::text("url")));
    run.app->set_command_handler(
        [&](fw::App& a, fw::Invoke& i) { return bridge::dispatch(table, a, i); });

    long before = peak_rss_kib();
    std::string url = "https://localhost:" + std::to_string(service.port()) +
                      "/media/videos/evt-1.mp4?bytes=" + std::to_string(bytes);
    auto began = std::chrono::steady_clock::now();
    // Makes the call as the pet-chat page would from the page origin, allowing up to two minutes.
    auto answer =
        fw::memory::call_from_page(*run.app, *run.backend, "pet-chat", "prepare_event_video",
                                   {{"eventId", "evt-1"}, {"url", url}},
                                   std::string(fw::kPageOrigin), std::chrono::minutes(2));
    if (!answer.ok) return std::fprintf(stderr, "failed: %s\n", answer.value.dump().c_str()), 1;
    // The answer is base64; building the data address makes another copy, which counts toward peak
    // memory.
    std::string data_url = "data:video/mp4;base64," + answer.value.get<std::string>();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    std::printf("event video %.1f MiB -> data address of %.1f MiB: %.0f ms, %.0f MiB/s\n",
                bytes / 1048576.0, data_url.size() / 1048576.0, ms,
                bytes / 1048576.0 / (ms / 1000));
    // The factor is the peak rise in bytes over the video size: a 50 MiB video with a 150 MiB rise
    // gives 3.00.
    std::printf("peak memory: %.1f MiB before, %.1f MiB after (%.2f x the video)\n",
                before / 1024.0, peak_rss_kib() / 1024.0,
                (peak_rss_kib() - before) * 1024.0 / static_cast<double>(bytes));
    service.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
