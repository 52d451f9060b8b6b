#pragma once
// The program's per-user folders.
#include <filesystem>

#include "base/result.hpp"

namespace quillet::fw {

enum class BaseFolder {
    Roaming,  // per-user roaming application data, named by the application identifier
    Local,    // per-user local application data, named by the application identifier
    Log,      // "logs" inside the local folder
};

class PathService {
  public:
    virtual ~PathService() = default;
    // The folder, or the service's own text when it cannot be resolved. Does not create it.
    virtual Result<std::filesystem::path> resolve(BaseFolder folder) const = 0;
};

}  // namespace quillet::fw
