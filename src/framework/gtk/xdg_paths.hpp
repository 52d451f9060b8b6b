#pragma once
// The program's folders on the XDG base directories: roaming data under $XDG_DATA_HOME, local
// data under $XDG_CACHE_HOME, each named by the application identifier.
#include <string>

#include "framework/paths.hpp"

namespace quillet::fw::gtk {

class XdgPaths : public PathService {
  public:
    explicit XdgPaths(std::string identifier) : identifier_(std::move(identifier)) {}
    Result<std::filesystem::path> resolve(BaseFolder folder) const override;

  private:
    std::string identifier_;
};

}  // namespace quillet::fw::gtk
