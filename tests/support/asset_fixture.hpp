#pragma once
// The asset table generated from tests/config/fixture_pages, with the five scripts of
// tests/config/fixture_scripts as the global script hashes.
#include <memory>

#include "config/embedded_asset_table.hpp"

namespace quillet::testing_support {

std::shared_ptr<const config::EmbeddedAssetTable> fixture_asset_table();

inline constexpr const char* kFixturePagesDir = QUILLET_FIXTURE_PAGES_DIR;

}  // namespace quillet::testing_support
