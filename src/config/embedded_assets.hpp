#pragma once
// The program's embedded pages, generated at build time from the built pages folder.
#include <memory>

#include "config/embedded_asset_table.hpp"

namespace quillet::config {

std::shared_ptr<const EmbeddedAssetTable> embedded_asset_table();

}  // namespace quillet::config
