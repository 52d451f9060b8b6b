#pragma once
// The XDG base directories, by one rule for every folder the program keeps there: roaming data
// under $XDG_DATA_HOME and local data under $XDG_CACHE_HOME, each named by the application
// identifier, and the autostart entry under $XDG_CONFIG_HOME.
#include <filesystem>
#include <string>

#include "framework/paths.hpp"

namespace quillet::fw::gtk {

enum class XdgBase {
    Data,    // $XDG_DATA_HOME, else ~/.local/share
    Cache,   // $XDG_CACHE_HOME, else ~/.cache
    Config,  // $XDG_CONFIG_HOME, else ~/.config
};

// The base folder: its variable when that holds an absolute path (a relative one is ignored, as
// is an unset or empty one), else its default below the home folder, which is $HOME when that
// is absolute and otherwise the user's entry in the password database.
Result<std::filesystem::path> xdg_base_folder(XdgBase base);

class XdgPaths : public PathService {
  public:
    explicit XdgPaths(std::string identifier) : identifier_(std::move(identifier)) {}
    Result<std::filesystem::path> resolve(BaseFolder folder) const override;

  private:
    std::string identifier_;
};

}  // namespace quillet::fw::gtk
