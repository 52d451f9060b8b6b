// Benchmark of the custom-animation path (bench/custom_animation.sh): the download and install
// of one 124-frame action bundle from the stand-in over loopback, beside plain curl fetching the
// same bundle to a file, and load_custom_pet_animation_frames for that action (the time it holds
// the event loop). Prints figures, asserts nothing.
//
//   animation_bench [frame KiB] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "animation_routes.hpp"
#include "framework/memory/memory_backend.hpp"
#include "media/action_install.hpp"
#include "media/animation_cache.hpp"
#include "media/animation_fixture.hpp"
#include "media/bundle_download.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Measures wall time on the steady clock from start to now as fractional milliseconds, so a 1.5 ms
// span gives 1.5 rather than being rounded to a whole unit.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy and returns the element at size / 2, so with an even count it gives the upper
// of the two middle values: four runs pick index 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The frame size in KiB defaults to 48; an argument that is not a number parses as 0 and gives
    // frames that hold only the PNG header.
    const std::size_t frame_kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 48;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    // Frames of random bytes behind a PNG header: as incompressible as real PNGs.
    std::mt19937 gen(1);
    std::vector<testing_support::ZipEntry> entries;
    // There are 124 frames of frame_kib KiB each, so the default 48 KiB gives 5952 KiB of frame
    // data before zip overhead; mib is taken from the finished bundle.
    for (std::size_t i = 0; i < 124; ++i) {
        std::string bytes(frame_kib * 1024, '\0');
        for (auto& c : bytes) c = static_cast<char>(gen());
        // Overwrites the first 33 random bytes with a 512x512 PNG header, so each frame starts
        // like a PNG while the rest stays random.
        bytes.replace(0, 33, testing_support::png_header(512, 512));
        entries.push_back({"frames/idle/" + testing_support::frame_name(i), bytes});
    }
    // The bundle is built once and served unchanged in every run.
    const std::string bundle = testing_support::make_zip(entries);
    const double mib = bundle.size() / (1024.0 * 1024.0);

    standin::Standin service(standin::Standin::Options{});
    if (!service.start()) return 1;
    auto catalog = standin::add_animation_routes(service);
    catalog->set_bundle("idle.zip", bundle);
    std::string token = service.issue_token("device-1");

    testing_support::TempDir data;
    fw::AppContext context;
    context.windows.push_back(fw::memory::hidden_window("main", "index.html"));
    fw::memory::MemoryApp rig(std::move(context));
    // Points the roaming directory at the temp dir, so the install lands in
    // data/pet-animations/pet-1/v1, which is the `version` path removed before each run.
    rig.world->roaming = data.path();
    rig.app->page_loaded("main", std::string(fw::kPageOrigin) + "/index.html");
    fs::path version = data.path() / "pet-animations" / "pet-1" / "v1";
    const auto entry = catalog->bundle_entry("idle.zip");
    const std::string url = service.base_url() + entry["url"].get<std::string>();

    std::vector<double> install_ms, curl_ms, frames_ms;
    for (int run = 0; run < runs; ++run) {
        // Deleting v1 first makes every run a full install into an empty place instead of one that
        // finds v1 already present.
        fs::remove_all(version);
        const quillet::net::HttpClient client(quillet::net::ClientProfiles{}.animation_downloads);
        auto start = Clock::now();
        // The timed span covers download, verify, unpack and swap; a failure prints its error and
        // ends with status 1.
        auto installed = media::download_action_bundle(*rig.app, client, service.base_url(), {},
                                                       token, "pet-1", version, "idle", entry);
        install_ms.push_back(ms_since(start));
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
            return 1;
        }
        // Runs whatever the install left queued on the memory event loop, outside the timed span.
        rig.backend->pump();

        fs::path file = data.path() / "curl.zip";
        // The paths are single-quoted for the shell; each run overwrites curl.zip, and a curl
        // failure is only reported while its time is still recorded.
        std::string command = "curl -s -o '" + file.string() + "' '" + url + "'";
        start = Clock::now();
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
        curl_ms.push_back(ms_since(start));

        start = Clock::now();
        // Reads the frames just installed in v1; any count other than 124 ends with status 1.
        auto frames = media::load_custom_pet_animation_frames({}, rig.app, "pet-1", "v1", "idle");
        frames_ms.push_back(ms_since(start));
        if (!frames || frames->size() != 124) return 1;
    }
    catalog->close_streams();
    service.stop();

    double install = median(install_ms), curl = median(curl_ms), frames = median(frames_ms);
    std::printf("bundle: 124 frames of %zu KiB, %.1f MiB; median of %d runs\n", frame_kib, mib,
                runs);
    // The rate is MiB over seconds: 6 MiB installed in 300 ms gives 20 MiB/s.
    std::printf("  download, verify, unpack and swap: %8.1f ms  %7.1f MiB/s\n", install,
                mib / (install / 1000));
    std::printf("  plain curl to a file:              %8.1f ms  %7.1f MiB/s\n", curl,
                mib / (curl / 1000));
    std::printf("  load_custom_pet_animation_frames:  %8.1f ms on the event loop (124 data URLs)\n",
                frames);
    return 0;
}
