#pragma once
// Custom-animation tests: bundles made here with libzip, a program on the memory backend whose
// roaming folder is a temporary folder, signed in, against the stand-in's animation routes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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
#include "support/standin_fixture.hpp"

namespace quillet::testing_support {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string data;
    bool symbolic_link = false;
    bool directory = false;
    bool stored = false;  // not deflated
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
        if (e.stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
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

// The first bytes of a PNG picture of width x height: the signature and the IHDR chunk (8-bit
// RGBA; the chunk's CRC is not checked by the program and left zero).
inline std::string png_header(std::uint32_t width = 4, std::uint32_t height = 4) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
    bytes += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return bytes;
}

// A frame file: a small PNG header, then the payload that tells the frames apart.
inline std::string png_frame(const std::string& payload) { return png_header() + payload; }

// count PNG frames of action under <root>/<action>/ ("frames" by default), each
// png_frame("<action>-frame-<i>").
inline std::vector<ZipEntry> frame_entries(const std::string& action, std::size_t count = 124,
                                           const std::string& root = "frames") {
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({root + "/" + action + "/" + frame_name(i),
                           png_frame(action + "-frame-" + std::to_string(i))});
    return entries;
}

// Archives written byte by byte, for what no zip writer makes: central entries that share one
// local entry, sizes that do not fit the data.
namespace raw_zip {

inline void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}

inline std::uint64_t get(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// One entry's data as an archive holds it: deflated by the zip writer, with its CRC, taken
// from a one-entry archive of it (so that gigabytes of zeros cost their deflated size only).
struct Packed {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::string data;
    std::uint64_t size = 0;  // unpacked
};
inline Packed pack(const std::string& data) {
    const std::string zip = make_zip({{"x", data}});
    Packed p;
    p.method = static_cast<std::uint16_t>(get(zip, 8, 2));
    p.crc = static_cast<std::uint32_t>(get(zip, 14, 4));
    const std::uint64_t packed = get(zip, 18, 4);
    p.data = zip.substr(30 + get(zip, 26, 2) + get(zip, 28, 2), packed);
    p.size = data.size();
    return p;
}

struct Local {
    std::string name;
    const Packed* data;
};
// A central entry: the local entry it names, and sizes it states in place of that entry's.
struct Central {
    std::string name;
    std::size_t local = 0;
    std::optional<std::uint64_t> unpacked_size;
    std::optional<std::uint64_t> packed_size;
};

// The local entries in order, then the central directory of the central entries and the end
// record.
inline std::string archive(const std::vector<Local>& locals, const std::vector<Central>& central) {
    std::string out;
    std::vector<std::uint64_t> offsets;
    auto fields = [](std::string& o, const Packed& p, std::uint64_t packed, std::uint64_t size) {
        put(o, 20, 2);  // version needed
        put(o, 0, 2);   // flags
        put(o, p.method, 2);
        put(o, 0, 4);  // time and date
        put(o, p.crc, 4);
        put(o, packed, 4);
        put(o, size, 4);
    };
    for (const auto& l : locals) {
        offsets.push_back(out.size());
        out += "PK\3\4";
        fields(out, *l.data, l.data->data.size(), l.data->size);
        put(out, l.name.size(), 2);
        put(out, 0, 2);
        out += l.name + l.data->data;
    }
    const std::uint64_t directory = out.size();
    for (const auto& c : central) {
        const Packed& p = *locals[c.local].data;
        out += "PK\1\2";
        put(out, 20, 2);  // version made by
        fields(out, p, c.packed_size.value_or(p.data.size()), c.unpacked_size.value_or(p.size));
        put(out, c.name.size(), 2);
        put(out, 0, 6);  // extra, comment, disk
        put(out, 0, 6);  // attributes
        put(out, offsets[c.local], 4);
        out += c.name;
    }
    const std::uint64_t size = out.size() - directory;
    out += "PK\5\6";
    put(out, 0, 4);
    put(out, central.size(), 2);
    put(out, central.size(), 2);
    put(out, size, 4);
    put(out, directory, 4);
    put(out, 0, 2);  // no comment
    return out;
}

// Every local entry named once, in order.
inline std::string archive(const std::vector<Local>& locals) {
    std::vector<Central> central;
    for (std::size_t i = 0; i < locals.size(); ++i)
        central.push_back({locals[i].name, i, std::nullopt, std::nullopt});
    return archive(locals, central);
}

}  // namespace raw_zip

// Runs fn, which must not wait on the FIFOs: when it has not ended within 2 s, the test fails
// and each FIFO is opened from its other end and closed, so that a reader held on it ends.
template <class F>
auto without_waiting_on(const std::vector<fs::path>& fifos, F fn) {
    auto running = std::async(std::launch::async, std::move(fn));
    if (running.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
        ADD_FAILURE() << "still waiting on a FIFO after 2 s";
        while (running.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
            for (const auto& fifo : fifos) {
                int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    return running.get();
}

// How far the process's peak resident memory rose above what it held before fn ran, in bytes
// (the peak is reset first; 0 where the system cannot tell).
inline std::uint64_t peak_memory_rise(const std::function<void()>& fn) {
    auto status = [](const char* key) -> std::uint64_t {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key))) * 1024;
        return 0;
    };
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    const bool reset = !clear.fail();
    const std::uint64_t before = status("VmRSS:");
    fn();
    const std::uint64_t peak = status("VmHWM:");
    return reset && peak > before ? peak - before : 0;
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

// Every regular file below the folder, by its relative path, with its bytes.
inline std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_file(e.path());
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
        clients.animation_downloads.reach = reach();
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
