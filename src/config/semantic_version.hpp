#pragma once
// Semantic versions, as the framework reads them.
#include "framework/semantic_version.hpp"

namespace quillet::config {
using fw::parse_semantic_version;
using fw::SemanticVersion;
}  // namespace quillet::config
