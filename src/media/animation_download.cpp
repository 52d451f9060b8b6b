/*
 * Fetches a pet's animation manifest from the AI service and installs it into the roaming cache by
 * one of two routes. Per-action bundles are downloaded straight into the version folder. A
 * whole-set archive is downloaded into a staging folder, checked, unpacked, recorded and then
 * swapped in under cache_moves_mutex. The parsed Manifest travels with the profiles, limits, app,
 * pet and token in a Sync that both routes read. restore_interrupted_whole_set finishes swaps cut
 * between their remove and rename, using the version and digest records written into staging just
 * before the swap.
 */
#include "media/animation_download.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "account/token_store.hpp"
#include "media/action_install.hpp"
#include "media/bundle_download.hpp"
#include "media/bundle_zip.hpp"
#include "media/cache_files.hpp"
#include "media/frame_unpack.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/json_read.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace fs = std::filesystem;
using Outcome = Result<std::optional<InstalledAnimation>>;

namespace {

// Message sent with every "extracting" progress event of the whole-set route.
constexpr std::string_view kWholeSetText = "下载完成，正在校验并解压动作";
// Written into the staging folder with ".bundle-sha256", just before the swap: the version
// the staged set becomes, which the staging folder's name alone does not tell ("3.1" and
// "3.2" both stage in "3.downloading").
constexpr std::string_view kStagedVersionFile = ".animation-version";

// The two pointers point into the parsed JSON held by download_custom_animation, so a Manifest
// must not outlive that call; each is set only when its key holds an object.
struct Manifest {
    std::string version;
    std::string job_id;
    const ojson* action_bundles = nullptr;  // an object, or null
    // True only when "complete" holds boolean true; it gates the whole-set route.
    bool complete = false;
    const ojson* frame_bundle = nullptr;
};

// Holds references to the caller's objects; version_folder is pet_folder / manifest.version.
struct Sync {
    const net::ClientProfiles& clients;
    const InstallLimits& limits;
    fw::App& app;
    const std::string& pet;
    const std::string& token;
    const Manifest& manifest;
    fs::path pet_folder;
    fs::path version_folder;
};

InstalledAnimation with_job(InstalledAnimation animation, const Manifest& manifest) {
    animation.job_id = manifest.job_id;
    return animation;
}

// Downloads each listed action bundle straight into the version folder in kAllActions order; keys
// outside kAllActions are ignored. It answers none while the folder does not read as a full
// animation, letting the caller go on to the whole-set route.
Outcome per_action_path(const Sync& s) {
    if (auto made = create_folders(s.version_folder); !made) return fail(made.error());
    auto client = net::build_http_client(s.clients.animation_downloads);
    const ojson& bundles = *s.manifest.action_bundles;
    std::vector<std::string_view> listed;
    for (std::string_view action : kAllActions) {
        if (bundles.contains(std::string(action))) listed.push_back(action);
    }
    // Progress counts listed keys; a divisor of 1 avoids dividing by zero when none is listed.
    // With 4 listed, after the third download: 3*100/4 = 75.
    std::size_t divisor = listed.empty() ? 1 : listed.size();
    std::size_t done = 0;
    for (std::string_view action : listed) {
        const ojson& bundle = bundles[std::string(action)];
        if (!bundle.is_object()) continue;
        // The first failing action fails the route; nothing here removes the actions already
        // downloaded.
        if (auto installed =
                download_action_bundle(s.app, client, s.clients.ai_base_url, s.limits, s.token,
                                       s.pet, s.version_folder, action, bundle);
            !installed)
            return fail(installed.error());
        ++done;
        emit_animation_progress(s.app, s.pet, "downloading",
                                static_cast<std::uint8_t>(done * 100 / divisor), 0, 0,
                                std::string(action) + " 动作已下载，等待整套动作完成");
    }
    auto animation = read_installed_animation(s.version_folder, s.manifest.version);
    // Actions not yet offered leave the set incomplete, which is none, not a failure.
    if (!animation) return std::optional<InstalledAnimation>();
    emit_animation_progress(s.app, s.pet, "ready", 100, 0, 0, "全部动作已校验完成，正在整体应用");
    return with_job(std::move(*animation), s.manifest);
}

// A failed unpack: its text, and whether the staging folder goes with it (a bundle past its
// bounds, a frame that is no PNG picture within them, a full disk) or stays as it was left.
struct UnpackFailure {
    std::string text;
    // When true the caller removes the whole staging folder; read faults, entry errors and unsafe
    // paths keep it.
    bool clean_up = false;
};

// Unpacks the whole-set archive into staging: entries frames/<core action>/<name>.png. Every
// other entry is skipped, never written, but counts towards the bundle's bounds. Emits
// "extracting" after each entry written.
std::expected<void, UnpackFailure> unpack_whole_set(const Sync& s, const fs::path& archive_file,
                                                    const fs::path& staging,
                                                    const BundleDownload& got) {
    auto failed = [](std::string text, bool clean_up = false) {
        return std::unexpected(UnpackFailure{std::move(text), clean_up});
    };
    const InstallLimits& limits = s.limits;
    const std::string invalid = "PNG 帧压缩包无效：";
    // The archive is opened against the entry count and total size bounds; only a Refused open
    // discards staging.
    auto archive = BundleZip::open(archive_file, {limits.max_bundle_entries, limits.max_set_bytes});
    if (!archive) {
        const BundleZip::OpenError& e = archive.error();
        return failed(e.reported(invalid), e.kind == BundleZip::OpenFailure::Refused);
    }
    const std::uint64_t m = archive->size();
    // Byte budget shared by every written frame, passed to unpack_frame along with max_set_bytes.
    std::uint64_t left = limits.max_set_bytes;
    for (std::uint64_t i = 0; i < m; ++i) {
        auto entry = archive->entry(i);
        if (!entry) return failed(entry.error());
        if (is_directory_entry(entry->name)) continue;
        auto components = safe_entry_components(entry->name);
        if (!components || entry->symbolic_link) return failed("PNG 帧压缩包路径无效");
        const auto& c = *components;
        // Exactly three components, frames/<core action>/<name>.png, are written; a deeper path or
        // a top-level file is skipped.
        bool core = c.size() == 3 && c[0] == "frames" &&
                    std::find(kCoreActions.begin(), kCoreActions.end(), c[1]) != kCoreActions.end();
        if (!core || !has_png_extension(c[2])) continue;
        fs::path target = staging / c[0] / c[1];
        if (auto made = create_folders(target); !made) return failed(made.error(), true);
        auto written = unpack_frame(*archive, i, *entry, c[2], target / c[2], left,
                                    limits.max_set_bytes, limits);
        if (!written) {
            const FrameError& e = written.error();
            // The fault decides cleanup: size, picture and write faults discard staging, a read
            // fault keeps it.
            switch (e.fault) {
                case FrameFault::TooLarge:
                    return failed(invalid + e.text, true);
                case FrameFault::NoPicture:
                    return failed(c[1] + " 动作必须包含 124 张 PNG 帧", true);
                case FrameFault::Write:
                    return failed(e.text, true);
                case FrameFault::Read:
                    return failed(e.text);
            }
        }
        // Progress counts every entry, skipped ones included: entry index 49 of 200 shows
        // 50*100/200 = 25.
        emit_animation_progress(s.app, s.pet, "extracting",
                                static_cast<std::uint8_t>((i + 1) * 100 / m), got.received_bytes,
                                got.total_bytes, kWholeSetText);
    }
    return {};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern would match forever, hence the early return.
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

Outcome whole_set_path(const Sync& s) {
    // A staged set that an earlier run left between its two moves is put in place first, so
    // that this install neither reuses its staging folder nor misses its version.
    restore_interrupted_whole_set(s.pet_folder);
    // Version "3.2" stages in "3.downloading", which other 3.x versions share; hence the old
    // records are removed next.
    const fs::path staging = s.pet_folder / staging_folder_name(s.manifest.version);
    if (auto made = create_folders(staging); !made) return fail(made.error());
    // Records left by a swap that did not happen belong to an earlier set: the folder is
    // staged afresh and recorded again just before its own swap.
    for (std::string_view record : {kStagedVersionFile, std::string_view(".bundle-sha256")})
        std::remove((staging / record).c_str());
    // With no frame bundle there is nothing to install, and the staging folder goes with whatever
    // it held.
    if (s.manifest.frame_bundle == nullptr) {
        remove_tree_quietly(staging);
        return std::optional<InstalledAnimation>();
    }
    AnimationBundle bundle = read_animation_bundle(*s.manifest.frame_bundle);
    if (!bundle.url) return fail("PNG 帧地址缺失");
    if (!bundle.sha256) return fail("PNG 帧校验值缺失");

    if (auto current = read_installed_animation(s.version_folder, s.manifest.version)) {
        std::string installed = read_trimmed_text(s.version_folder / ".bundle-sha256");
        // A complete folder with no digest record, or the same digest, counts as current and
        // nothing is downloaded.
        if (installed.empty() || installed == *bundle.sha256) {
            emit_animation_progress(s.app, s.pet, "ready", 100, bundle.size_bytes,
                                    bundle.size_bytes, "本机专属动作已是最新版本");
            return with_job(std::move(*current), s.manifest);
        }
    }

    const fs::path archive_file = staging / "frames.zip";
    auto client = net::build_http_client(s.clients.animation_downloads);
    auto got =
        download_bundle_to_file(std::nullopt, s.app, s.pet, s.token, *bundle.url, bundle.size_bytes,
                                archive_file, client, s.clients.ai_base_url, s.limits);
    std::error_code ec;
    if (!got) {
        // The download removed a bundle it could not write or that was endless; what it was
        // staged for is of no use without it.
        if (!fs::exists(archive_file, ec) && !ec) remove_tree_quietly(staging);
        return fail(got.error());
    }
    // The digests must match exactly as text; any mismatch discards staging.
    if (got->sha256 != *bundle.sha256) {
        remove_tree_quietly(staging);
        return fail("PNG 帧压缩包校验失败");
    }
    emit_animation_progress(s.app, s.pet, "extracting", 0, got->received_bytes, got->total_bytes,
                            kWholeSetText);
    if (auto unpacked = unpack_whole_set(s, archive_file, staging, *got); !unpacked) {
        // A full disk, say: what this install wrote goes; the installed version stays.
        if (unpacked.error().clean_up) remove_tree_quietly(staging);
        return fail(unpacked.error().text);
    }
    std::remove(archive_file.c_str());

    InstalledAnimation animation;
    animation.animation_version = s.manifest.version;
    animation.job_id = s.manifest.job_id;
    for (std::string_view action : kCoreActions) {
        fs::path folder = staging / "frames" / action;
        auto count = count_dir_entries(folder);
        // A failed count or any other count discards staging, and all core actions are checked
        // before any record is written.
        if (!count || *count != kFramesPerAction) {
            remove_tree_quietly(staging);
            return fail(std::string(action) + " 动作必须包含 124 张 PNG 帧");
        }
        animation.actions.emplace(action, "");
        // These values hold staging paths until they are rewritten after the swap.
        animation.frame_actions.emplace(action, frame_action_value(folder, kFramesPerAction));
    }
    // The version and digest records come last: restore_interrupted_whole_set moves only a staging
    // folder that holds both and reads as a complete set.
    for (auto [file, text] :
         {std::pair{kStagedVersionFile, std::string_view(s.manifest.version)},
          std::pair{std::string_view(".bundle-sha256"), std::string_view(*bundle.sha256)}}) {
        if (auto recorded = write_text_replacing(staging / file, text, s.limits.disk_room);
            !recorded) {
            remove_tree_quietly(staging);
            return fail(recorded.error());
        }
    }
    {
        // Removal and rename run under the shared mutex so no other cache move sees the gap; a
        // crash inside it leaves staging with its records for the restore.
        std::lock_guard moving(cache_moves_mutex());
        if (fs::exists(s.version_folder, ec)) {
            fs::remove_all(s.version_folder, ec);
            if (ec) return fail(ec.message());
        }
        fs::rename(staging, s.version_folder, ec);
        if (ec) return fail(ec.message());
    }
    // Paths built in staging are rewritten, e.g. ".../3.downloading/frames/..." becomes
    // ".../3.2/frames/...".
    for (auto& [action, value] : animation.frame_actions)
        replace_all(value, staging.string(), s.version_folder.string());
    emit_animation_progress(s.app, s.pet, "ready", 100, got->received_bytes, got->total_bytes,
                            "专属动作已准备完成，正在替换Pombiloo猫");
    return animation;
}

}  // namespace

// Staging folders are collected first and moved afterwards, so renames do not disturb the
// directory iteration.
void restore_interrupted_whole_set(const fs::path& pet_folder) {
    std::lock_guard moving(cache_moves_mutex());
    std::vector<fs::path> staged;
    std::error_code ec;
    for (fs::directory_iterator it(pet_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind) &&
            it->path().filename().string().ends_with(".downloading"))
            staged.push_back(it->path());
    }
    for (const auto& staging : staged) {
        const std::string name = staging.filename().string();
        const std::string version = read_trimmed_text(staging / kStagedVersionFile);
        // The recorded version must be safe, differ from the folder's name and map back to it;
        // "3.downloading" recording "3.2" passes, recording "4.1" does not. A digest record and a
        // complete set are needed too.
        if (!is_safe_folder_name(version) || version == name ||
            staging_folder_name(version) != name ||
            read_trimmed_text(staging / ".bundle-sha256").empty() ||
            !read_installed_animation(staging, version))
            continue;
        const fs::path target = pet_folder / version;
        // A version folder that already reads as complete wins, and the staging folder stays.
        if (read_installed_animation(target, version)) continue;
        std::error_code moved;
        fs::remove_all(target, moved);
        // Renamed only after removal succeeded; errors are dropped, leaving staging for a later
        // pass.
        if (!moved) fs::rename(staging, target, moved);
    }
}

std::string staging_folder_name(std::string_view version) {
    auto dot = version.rfind('.');
    // dot != 0 keeps a leading dot: ".5" gives ".5.downloading".
    if (dot != std::string_view::npos && dot != 0)
        return std::string(version.substr(0, dot)) + ".downloading";
    return std::string(version) + ".downloading";
}

Outcome download_custom_animation(const net::ClientProfiles& clients, const InstallLimits& limits,
                                  fw::App& app, const account::AuthState& auth,
                                  const std::string& pet_identity_id) {
    // An unsafe id answers none before any network call, which also keeps the id safe to use in
    // the URL path.
    if (!is_safe_folder_name(pet_identity_id)) return std::optional<InstalledAnimation>();
    auto token = account::require_token(auth);
    if (!token) return fail(token.error());
    auto client = net::build_http_client(clients.chat);

    net::HttpRequest request;
    request.url = clients.ai_base_url + "/api/pet-animations/" + pet_identity_id + "/manifest";
    request.headers.emplace_back("Authorization",
                                 net::bearer(std::string(net::trim_unicode(*token))));
    auto response = client.send(request);
    if (!response) return fail("无法连接动画服务");
    int status = response->status();
    // 404 means the pet has no animation: none, not a failure.
    if (status == 404) return std::optional<InstalledAnimation>();
    // Statuses outside 400..599 fall through and their body is parsed.
    if (status >= 400 && status <= 599) return fail(net::status_failure_text(status, request.url));
    auto body = response->read_all();
    auto answer = body ? net::parse_json(*body) : Result<ojson>(fail(body.error()));
    if (!answer) return fail("专属动画清单格式错误");

    // Fields are read from "data" when the answer is an object holding it, else from the answer
    // itself.
    const ojson* data = answer->is_object() ? net::find_key(*answer, "data") : nullptr;
    const ojson& fields = data != nullptr ? *data : *answer;
    Manifest manifest;
    auto version = net::text_field(fields, "animationVersion");
    // A version named like its own staging folder would be deleted by its own install.
    if (!version || !is_safe_folder_name(*version) || staging_folder_name(*version) == *version)
        return fail("专属动画版本缺失");
    manifest.version = *version;
    manifest.job_id = net::text_field(fields, "jobId").value_or("");
    if (const auto* bundles = net::find_key(fields, "actionBundles");
        bundles && bundles->is_object())
        manifest.action_bundles = bundles;
    if (const auto* complete = net::find_key(fields, "complete"))
        manifest.complete = complete->is_boolean() && complete->get<bool>();
    if (const auto* frames = net::find_key(fields, "frameBundle"); frames && frames->is_object())
        manifest.frame_bundle = frames;

    auto roaming = app.paths().resolve(fw::BaseFolder::Roaming);
    if (!roaming) return fail(roaming.error());
    fs::path pet_folder = *roaming / kAnimationsFolder / pet_identity_id;
    // Sync refers to token and manifest, which live until this function returns.
    Sync sync{clients, limits,   app,        pet_identity_id,
              *token,  manifest, pet_folder, pet_folder / manifest.version};

    if (manifest.action_bundles != nullptr) {
        auto outcome = per_action_path(sync);
        // Success or failure of the per-action route returns; only none falls through.
        if (!outcome || *outcome) return outcome;
    }
    // Without "complete" set to true, none is answered even when a frame bundle is present.
    if (!manifest.complete) return std::optional<InstalledAnimation>();
    return whole_set_path(sync);
}

}  // namespace quillet::media
