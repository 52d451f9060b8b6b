#include "media/action_install.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "media/bundle_download.hpp"
#include "media/bundle_zip.hpp"
#include "media/cache_files.hpp"
#include "media/frame_unpack.hpp"
#include "media/installed_animation.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

namespace {

Status rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(ec.message());
    return {};
}

bool holds_all_frames(const fs::path& folder) {
    auto count = count_dir_entries(folder);
    return count && *count == kFramesPerAction;
}

// A failed unpack: its text, and what of this install goes with it: nothing (what is left,
// the next sync unpacks again), the unpacked frames (a frame that is no picture within the
// bounds), or everything it wrote (a bundle past its bounds, a full disk).
struct UnpackFailure {
    enum class Remove { Nothing, Staging, All };
    std::string text;
    Remove remove = Remove::Nothing;
};

// Unpacks the bundle of action into staging, flat; fails at the first entry that is unsafe or
// not frames/<action>/<name>.png, at the first frame that is no PNG picture within the
// bounds, and before anything is written when the archive is past its bounds.
std::expected<void, UnpackFailure> unpack_action(const fs::path& partial, const fs::path& staging,
                                                 const std::string& a,
                                                 const InstallLimits& limits) {
    using Remove = UnpackFailure::Remove;
    auto failed = [](std::string text, Remove remove = Remove::Nothing) {
        return std::unexpected(UnpackFailure{std::move(text), remove});
    };
    const std::string invalid = a + " 动作包无效：";
    auto archive = BundleZip::open(partial, {limits.max_bundle_entries, limits.max_action_bytes});
    if (!archive) {
        const BundleZip::OpenError& e = archive.error();
        return failed(e.reported(invalid),
                      e.kind == BundleZip::OpenFailure::Refused ? Remove::All : Remove::Nothing);
    }
    std::uint64_t left = limits.max_action_bytes;
    for (std::uint64_t i = 0; i < archive->size(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return failed(entry.error());
        if (is_directory_entry(entry->name)) continue;
        auto components = safe_entry_components(entry->name);
        if (!components || entry->symbolic_link) return failed("动作包路径无效");
        const auto& c = *components;
        if (c.size() != 3 || c[0] != "frames" || c[1] != a || !has_png_extension(c[2]))
            return failed(a + " 动作包目录结构无效");
        auto written = unpack_frame(*archive, i, *entry, c[2], staging / c[2], left,
                                    limits.max_action_bytes, limits);
        if (!written) {
            const FrameError& e = written.error();
            switch (e.fault) {
                case FrameFault::TooLarge:
                    return failed(invalid + e.text, Remove::All);
                case FrameFault::NoPicture:
                    return failed(a + " 动作必须包含 124 张 PNG 帧", Remove::Staging);
                case FrameFault::Write:
                    return failed(e.text, Remove::All);
                case FrameFault::Read:
                    return failed(e.text);
            }
        }
    }
    return {};
}

}  // namespace

Status download_action_bundle(fw::App& app, const net::HttpClient& client,
                              std::string_view ai_base_url, const InstallLimits& limits,
                              const std::string& token, std::string_view pet_identity_id,
                              const fs::path& version_folder, std::string_view action,
                              const ojson& bundle_json) {
    const std::string a(action);
    const fs::path& v = version_folder;
    AnimationBundle bundle = read_animation_bundle(bundle_json);
    if (!bundle.url) return fail("动作下载地址缺失");
    if (!bundle.sha256) return fail("动作校验值缺失");

    const fs::path hash_file = v / "action-hashes" / (a + ".sha256");
    const fs::path frames = v / "frames" / a;
    if (read_trimmed_text(hash_file) == *bundle.sha256 && holds_all_frames(frames)) return {};

    if (auto made = create_folders(v / "downloads"); !made) return made;
    const fs::path partial = v / "downloads" / (a + ".zip.part");
    auto downloaded =
        download_bundle_to_file(a, app, pet_identity_id, token, *bundle.url, bundle.size_bytes,
                                partial, client, ai_base_url, limits);
    if (!downloaded) return fail(downloaded.error());
    if (downloaded->sha256 != *bundle.sha256) {
        std::remove(partial.c_str());
        return fail(a + " 动作包校验失败");
    }

    // From here a file-system failure (a full disk, say) removes what this install wrote, its
    // bundle and its unpacked frames; the installed frames stay as they were.
    const fs::path staging = v / "installing" / a;
    auto clean_up = [&](std::string text) {
        remove_tree_quietly(staging);
        std::remove(partial.c_str());
        return fail(std::move(text));
    };
    remove_tree_quietly(staging);
    if (auto made = create_folders(staging); !made) return clean_up(made.error());
    if (auto unpacked = unpack_action(partial, staging, a, limits); !unpacked) {
        switch (unpacked.error().remove) {
            case UnpackFailure::Remove::All:
                return clean_up(unpacked.error().text);
            case UnpackFailure::Remove::Staging:
                remove_tree_quietly(staging);
                break;
            case UnpackFailure::Remove::Nothing:
                break;
        }
        return fail(unpacked.error().text);
    }
    if (!holds_all_frames(staging)) {
        remove_tree_quietly(staging);
        return fail(a + " 动作必须包含 124 张 PNG 帧");
    }

    if (auto made = create_folders(v / "frames"); !made) return clean_up(made.error());
    const fs::path old = v / "installing" / (a + ".old");
    {
        std::lock_guard moving(cache_moves_mutex());
        remove_tree_quietly(old);
        std::error_code ec;
        if (fs::exists(frames, ec)) {
            if (auto moved = rename_path(frames, old); !moved) return clean_up(moved.error());
        }
        if (auto moved = rename_path(staging, frames); !moved) {
            if (fs::exists(old, ec)) (void)rename_path(old, frames);
            return clean_up(moved.error());
        }
        remove_tree_quietly(old);
    }

    if (auto made = create_folders(v / "action-hashes"); !made) return clean_up(made.error());
    if (auto recorded = write_text_replacing(hash_file, *bundle.sha256, limits.disk_room);
        !recorded)
        return clean_up(recorded.error());
    std::remove(partial.c_str());
    return {};
}

void restore_interrupted_action_swaps(const fs::path& version_folder) {
    std::lock_guard moving(cache_moves_mutex());
    for (std::string_view action : kAllActions) {
        const fs::path frames = version_folder / "frames" / action;
        const fs::path old = version_folder / "installing" / (std::string(action) + ".old");
        std::error_code ec;
        if (fs::exists(frames, ec) || ec || !fs::is_directory(old, ec)) continue;
        if (count_png_entries(old) != kFramesPerAction || !rename_path(old, frames)) continue;
        // The frames staged for the cut swap: the hash record names the ones put back, and
        // the next sync stages its bundle again.
        remove_tree_quietly(version_folder / "installing" / action);
    }
}

}  // namespace quillet::media
