#pragma once
// One installed version of a pet's custom animation, read from its version folder of the
// animation cache: which actions hold their 124 frames, and where.
//
// Cache layout below the root "pet-animations": <pet>/<version>/frames/<action>/ holds the PNG
// frames of one action.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/commands.hpp"

namespace quillet::media {

inline constexpr std::string_view kAnimationsFolder = "pet-animations";
inline constexpr std::size_t kFramesPerAction = 124;
inline constexpr int kFramesPerSecond = 24;

// The eight actions a complete version holds, in the order they are examined.
inline constexpr std::array<std::string_view, 8> kCoreActions{"idle", "walk",  "petting", "sleep",
                                                              "eat",  "drink", "play",    "alert"};
// The core actions, then the optional ninth.
inline constexpr std::array<std::string_view, 9> kAllActions{
    "idle", "walk", "petting", "sleep", "eat", "drink", "play", "alert", "typing"};

// Not empty, only ASCII letters, digits, ".", "_" and "-", and neither "." nor "..": a text
// that may name a folder of the cache.
bool is_safe_folder_name(std::string_view name);

// Whether the text after the name's last "." is exactly "png" (a name whose only "." is its
// first character has no extension).
bool has_png_extension(std::string_view name);

// The number of entries of the folder whose name has the extension "png" (files or not); 0
// when it cannot be listed. An action folder is installed when this is kFramesPerAction.
std::size_t count_png_entries(const std::filesystem::path& folder);

// "<folder>#frames=<count>&fps=24", the folder as a path text with the platform's separator.
std::string frame_action_value(const std::filesystem::path& action_folder, std::size_t count);

struct InstalledAnimation {
    std::string animation_version;
    std::string job_id;
    std::map<std::string, std::string> actions;        // action -> ""
    std::map<std::string, std::string> frame_actions;  // action -> frame_action_value
};

// {"animationVersion", "jobId", "actions", "frameActions"}, in this order.
ojson to_json(const InstalledAnimation& animation);

// The animation of version_folder when all eight core actions hold exactly 124 entries with
// the extension "png" ("typing" is listed when it does too); none otherwise. jobId is "".
// Never fails: a folder that cannot be listed counts as an action not installed.
std::optional<InstalledAnimation> read_installed_animation(
    const std::filesystem::path& version_folder, const std::string& version);

}  // namespace quillet::media
