/*
 * Reads one installed animation version by counting the PNG-named entries in each action folder
 * under version_folder/frames, and turns the result into JSON. read_installed_animation walks
 * kAllActions and uses count_png_entries, which relies on has_png_extension. An action counts only
 * when its count is exactly kFramesPerAction, and it is then given its frame_action_value. The
 * version is refused unless every core action made it.
 */
#include "media/installed_animation.hpp"

#include <algorithm>

namespace quillet::media {

namespace fs = std::filesystem;

bool is_safe_folder_name(std::string_view name) {
    // "." and ".." pass the character check below, so they are refused first; an empty name would
    // pass all_of with nothing to test.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

bool has_png_extension(std::string_view name) {
    auto dot = name.rfind('.');
    // rfind takes the last dot: "a.b.png" passes, while "x.PNG" and "x.png.bak" do not, since the
    // compare is exact and case-sensitive.
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "png";
}

std::string frame_action_value(const fs::path& action_folder, std::size_t count) {
    return action_folder.string() + "#frames=" + std::to_string(count) +
           "&fps=" + std::to_string(kFramesPerSecond);
}

ojson to_json(const InstalledAnimation& animation) {
    ojson out = ojson::object();
    out["animationVersion"] = animation.animation_version;
    out["jobId"] = animation.job_id;
    out["actions"] = ojson::object();
    for (const auto& [action, value] : animation.actions) out["actions"][action] = value;
    out["frameActions"] = ojson::object();
    for (const auto& [action, value] : animation.frame_actions) out["frameActions"][action] = value;
    return out;
}

std::size_t count_png_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    std::size_t count = 0;
    // The first listing error ends the loop but keeps the entries counted so far, so a partly
    // listed folder gives a low count that fails the exact match.
    for (; !ec && it != end; it.increment(ec)) {
        if (has_png_extension(it->path().filename().native())) ++count;
    }
    return count;
}

std::optional<InstalledAnimation> read_installed_animation(const fs::path& version_folder,
                                                           const std::string& version) {
    InstalledAnimation animation;
    animation.animation_version = version;
    for (std::string_view action : kAllActions) {
        fs::path folder = version_folder / "frames" / action;
        std::size_t count = count_png_entries(folder);
        // An action holding 123 or 125 entries is only skipped; only the core check below can
        // refuse the version.
        if (count != kFramesPerAction) continue;
        animation.actions.emplace(action, "");
        animation.frame_actions.emplace(action, frame_action_value(folder, count));
    }
    for (std::string_view action : kCoreActions) {
        // The map's keys are std::string without a transparent compare, so each view is turned
        // into a string for the lookup.
        if (!animation.frame_actions.contains(std::string(action))) return std::nullopt;
    }
    return animation;
}

}  // namespace quillet::media
