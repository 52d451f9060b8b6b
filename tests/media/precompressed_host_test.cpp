// A pet's animation from a real static file host (nginx on a loopback port) that sends the
// precompressed copy of every file with "Content-Encoding: gzip" whatever the request asks for:
// the manifest reads and the bundle installs, fresh and resumed. Skipped without nginx.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <thread>

#include "media/animation_download.hpp"
#include "media/animation_fixture.hpp"
#include "support/loopback.hpp"

// environ is the test's own environment, handed unchanged to posix_spawn so nginx starts with the
// same variables.
extern char** environ;

namespace quillet::media {
namespace {

using testing_support::AnimationTest;
using testing_support::connect_loopback;
using testing_support::frame_entries;
using testing_support::free_port;
using testing_support::make_zip;
using testing_support::read_file;
using testing_support::TempDir;
namespace standin = quillet::standin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries the two usual install paths in order and answers the first the process may execute; no
// match makes the test skip instead of fail.
std::optional<std::string> nginx_binary() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

// A port counts as serving once a loopback connect succeeds; the probe socket is closed at once so
// it does not hold one of nginx's 16 worker connections.
bool accepts(int port) {
    int fd = connect_loopback(static_cast<std::uint16_t>(port));
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Writes the bytes gzip-compressed at level 9 and makes missing parent directories first, so
// callers can name a ".gz" path deep in a fresh tree.
void write_gzip(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    gzFile out = gzopen(file.c_str(), "wb9");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    EXPECT_EQ(gzclose(out), Z_OK);
}

// nginx in the foreground serving root with "gzip_static always"; its own files in dir.
class PrecompressedHost {
  public:
    // Up to three tries, each on a new free port, because a port found free can be taken before
    // nginx binds it; the loop ends at the first try that leaves ready() true.
    PrecompressedHost(const std::string& nginx, const fs::path& dir, const fs::path& root) {
        fs::create_directories(dir / "tmp");
        for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
            // Ends and reaps the child of a failed try before the next spawn; on the first try
            // pid_ is -1 and this does nothing.
            stop();
            port_ = free_port();
            const std::string d = dir.string();
            // Every file nginx writes (pid, error log, all temp paths) goes under dir. "daemon
            // off" with "master_process off" keeps nginx as the one spawned process, so pid_ is
            // the process to signal and wait for.
            std::ofstream(dir / "nginx.conf")
                << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d
                << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
                << "events { worker_connections 16; }\nhttp {\n  access_log off;\n"
                << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d
                << "/tmp;\n  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d
                << "/tmp;\n  scgi_temp_path " << d << "/tmp;\n"
                << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string()
                << ";\n    gzip_static always;\n  }\n}\n";
            // conf and log must live until the spawn, since argv points into their buffers; "-p"
            // sets the prefix and "-e" the log used before the config is read.
            std::string conf = (dir / "nginx.conf").string(), log = (dir / "error.log").string();
            std::vector<char*> argv{const_cast<char*>(nginx.c_str()),
                                    const_cast<char*>("-p"),
                                    const_cast<char*>(d.c_str()),
                                    const_cast<char*>("-c"),
                                    conf.data(),
                                    const_cast<char*>("-e"),
                                    log.data(),
                                    nullptr};
            // A failed spawn leaves pid_ at -1, so ready() stays false and the outer loop tries
            // again.
            if (::posix_spawn(&pid_, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
                pid_ = -1;
            // Polls at most 100 times at 50 ms, about five seconds, for the port to accept.
            for (int i = 0; i < 100 && pid_ > 0 && !ready(); ++i) {
                // A child that has already exited is reaped here and pid_ is cleared, so neither
                // this loop nor ready() treats it as running.
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // it could not start
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~PrecompressedHost() { stop(); }
    bool ready() const { return pid_ > 0 && accepts(port_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    // SIGTERM followed by a blocking waitpid, so the child and its port are gone before the next
    // try or the end of the test.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

class PrecompressedHostTest : public AnimationTest {};

TEST_F(PrecompressedHostTest, TheManifestReadsAndTheBundleInstallsFreshAndResumed) {
    auto nginx = nginx_binary();
    if (!nginx) GTEST_SKIP() << "nginx is not installed";
    // The bundle holds the frames of every core action, so the install below must find each of
    // them.
    std::vector<testing_support::ZipEntry> entries;
    for (auto action : kCoreActions) {
        auto frames = frame_entries(std::string(action));
        entries.insert(entries.end(), frames.begin(), frames.end());
    }
    const std::string set = make_zip(entries);
    TempDir site;
    const fs::path root = site.path() / "www";
    // Only the ".gz" copy exists on disk; with gzip_static always, nginx answers
    // "/bundles/set.zip" from it with Content-Encoding gzip.
    write_gzip(root / "bundles/set.zip.gz", set);
    // The hash and size describe the uncompressed zip, so the install can pass only if the client
    // decodes the coded body before checking them.
    const ojson manifest{{"animationVersion", "v2"},
                         {"jobId", "job-9"},
                         {"complete", true},
                         {"frameBundle",
                          {{"url", "/bundles/set.zip"},
                           {"sha256", standin::sha256_hex(set)},
                           {"sizeBytes", set.size()}}}};
    write_gzip(root / "api/pet-animations/pet-1/manifest.gz", manifest.dump());
    PrecompressedHost host(*nginx, site.path(), root);
    // If nginx did not come up, its error log is printed with the failure.
    ASSERT_TRUE(host.ready()) << read_file(site.path() / "error.log");
    clients.ai_base_url = host.url();

    net::HttpClient client(clients.animation_downloads);
    // Asks with no headers of its own and expects a coded answer, which shows the installs below
    // really read coded bodies.
    auto coded = client.send({"GET", host.url() + "/api/pet-animations/pet-1/manifest", {}, {}});
    ASSERT_TRUE(coded) << coded.error();
    EXPECT_TRUE(coded->content_coded()) << "the host codes what was asked for uncoded";

    auto installed = download_custom_animation(clients, install_limits, app(), *auth, "pet-1");
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(*installed);
    EXPECT_EQ((*installed)->animation_version, "v2");
    EXPECT_EQ((*installed)->actions.size(), kCoreActions.size());

    // The answer to the ranged request is coded as well: the whole file comes once more.
    const fs::path partial = data.path() / "set.zip.part";
    // The first 1000 bytes of the zip are already in the file, as if an earlier download had been
    // cut off.
    std::ofstream(partial, std::ios::binary) << set.substr(0, 1000);
    auto resumed = download_bundle_to_file(std::nullopt, app(), "pet-1", token,
                                           host.url() + "/bundles/set.zip", set.size(), partial,
                                           client, clients.ai_base_url, install_limits);
    ASSERT_TRUE(resumed) << resumed.error();
    // The hash is that of the whole zip, and the file holds the zip exactly once, so the coded
    // answer did not get appended after the 1000 bytes already there.
    EXPECT_EQ(resumed->sha256, standin::sha256_hex(set));
    EXPECT_EQ(read_file(partial), set);
}

}  // namespace
}  // namespace quillet::media
