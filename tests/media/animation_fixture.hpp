#pragma once
// Custom-animation tests: bundles made here with libzip, a program on the memory backend whose
// roaming folder is a temporary folder, signed in, against the stand-in's animation routes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/auth_state.hpp"
#include "animation_routes.hpp"
#include "framework/memory/memory_backend.hpp"
#include "media/bundle_download.hpp"
#include "media/installed_animation.hpp"
#include "net/standin_fixture.hpp"

namespace quillet::testing_support {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string data;
    bool symbolic_link = false;
    bool directory = false;
};

// A zip archive of the entries, in their order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    TempDir dir;
    fs::path file = dir.path() / "bundle.zip";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        EXPECT_GE(index, 0) << e.name;
        if (e.symbolic_link)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string frame_name(std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.png", i);
    return name;
}

// count PNG frames of action under <root>/<action>/ ("frames" by default).
inline std::vector<ZipEntry> frame_entries(const std::string& action, std::size_t count = 124,
                                           const std::string& root = "frames") {
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(
            {root + "/" + action + "/" + frame_name(i), action + "-frame-" + std::to_string(i)});
    return entries;
}

inline std::string action_zip(const std::string& action, std::size_t count = 124) {
    return make_zip(frame_entries(action, count));
}

// A version folder with count files per action (".png" unless ext is given).
inline void fill_version(const fs::path& version, std::size_t count = 124,
                         const std::vector<std::string_view>& actions = {
                             media::kCoreActions.begin(), media::kCoreActions.end()}) {
    for (auto action : actions) {
        fs::path folder = version / "frames" / action;
        fs::create_directories(folder);
        for (std::size_t i = 0; i < count; ++i) std::ofstream(folder / frame_name(i)) << "png";
    }
}

inline std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every regular file below the folder, by its relative path, with its bytes.
inline std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[fs::relative(e.path(), folder).string()] = read_bytes(e.path());
    return out;
}

class AnimationTest : public StandinTest {
  protected:
    void SetUp() override {
        StandinTest::SetUp();
        catalog = standin::add_animation_routes(service());
        fw::AppContext context;
        context.windows.push_back(fw::memory::hidden_window("main", "index.html"));
        rig.emplace(std::move(context));
        rig->world->roaming = data.path();
        rig->app->page_loaded("main", std::string(fw::kPageOrigin) + "/index.html");
        auth = std::make_shared<account::AuthState>();
        token = service().issue_token("device-1");
        auth->token().write([&](std::optional<std::string>& t) { t = " " + token + " "; });
        clients.animation_downloads = net::ClientProfile{2s, 2s};
    }
    void TearDown() override {
        catalog->close_streams();

        StandinTest::TearDown();
    }

    fw::App& app() { return *rig->app; }
    // The install's limits; a test that needs a small bundle bound or a full disk sets them.
    media::InstallLimits install_limits;
    fs::path pet_folder(const std::string& pet = "pet-1") const {
        return data.path() / "pet-animations" / pet;
    }

    // The payloads of "custom-animation-progress" received so far; cleared with each call.
    std::vector<ojson> progress() {
        rig->backend->pump();
        std::vector<ojson> out;
        auto events = fw::memory::events_received(*rig->world, "main");
        for (std::size_t i = seen; i < events.size(); ++i) {
            if (events[i].first == media::kProgressEvent) out.push_back(events[i].second);
        }
        seen = events.size();
        return out;
    }

    TempDir data;
    std::optional<fw::memory::MemoryApp> rig;
    std::shared_ptr<account::AuthState> auth;
    std::string token;  // issued by the stand-in; the sign-in holds it with blanks around
    std::shared_ptr<standin::AnimationCatalog> catalog;
    std::size_t seen = 0;
};

}  // namespace quillet::testing_support
