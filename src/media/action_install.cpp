#include "media/action_install.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "media/bundle_download.hpp"
#include "media/bundle_zip.hpp"
#include "media/cache_files.hpp"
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

// Unpacks the bundle of action into staging, flat; fails at the first entry that is unsafe or
// not frames/<action>/<name>.png.
Status unpack_action(const fs::path& partial, const fs::path& staging, const std::string& a) {
    auto archive = BundleZip::open(partial);
    if (!archive) {
        if (archive.error().kind == BundleZip::OpenFailure::File) return fail(archive.error().text);
        return fail(a + " 动作包无效：" + archive.error().text);
    }
    std::uint64_t budget = max_unpacked_bundle_bytes();
    for (std::uint64_t i = 0; i < archive->size(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return fail(entry.error());
        if (is_directory_entry(entry->name)) continue;
        auto components = safe_entry_components(entry->name);
        if (!components || entry->symbolic_link) return fail("动作包路径无效");
        const auto& c = *components;
        if (c.size() != 3 || c[0] != "frames" || c[1] != a || !has_png_extension(c[2]))
            return fail(a + " 动作包目录结构无效");
        if (entry->size > budget) return fail(a + " 动作包无效：" + too_large_text());
        if (auto written = archive->extract(i, staging / c[2], budget); !written) return written;
    }
    return {};
}

}  // namespace

Status download_action_bundle(fw::App& app, const net::HttpClient& client, const std::string& token,
                              std::string_view pet_identity_id, const fs::path& version_folder,
                              std::string_view action, const net::ojson& bundle_json) {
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
    auto downloaded = download_bundle_to_file(BundleVariant{a}, app, pet_identity_id, token,
                                              *bundle.url, bundle.size_bytes, partial, &client);
    if (!downloaded) return fail(downloaded.error());
    if (downloaded->sha256 != *bundle.sha256) {
        std::remove(partial.c_str());
        return fail(a + " 动作包校验失败");
    }

    const fs::path staging = v / "installing" / a;
    remove_tree_quietly(staging);
    if (auto made = create_folders(staging); !made) return made;
    if (auto unpacked = unpack_action(partial, staging, a); !unpacked) return unpacked;
    if (!holds_all_frames(staging)) {
        remove_tree_quietly(staging);
        return fail(a + " 动作必须包含 124 张 PNG 帧");
    }

    if (auto made = create_folders(v / "frames"); !made) return made;
    const fs::path old = v / "installing" / (a + ".old");
    remove_tree_quietly(old);
    std::error_code ec;
    if (fs::exists(frames, ec)) {
        if (auto moved = rename_path(frames, old); !moved) return moved;
    }
    if (auto moved = rename_path(staging, frames); !moved) {
        if (fs::exists(old, ec)) (void)rename_path(old, frames);
        return moved;
    }
    remove_tree_quietly(old);

    if (auto made = create_folders(v / "action-hashes"); !made) return made;
    if (auto recorded = write_text_replacing(hash_file, *bundle.sha256); !recorded) return recorded;
    std::remove(partial.c_str());
    return {};
}

}  // namespace quillet::media
