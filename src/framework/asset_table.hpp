#pragma once
// The embedded pages, compressed, with a perfect-hash index (built by tools/asset_table).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillet::fw {

struct CspHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string_view source;  // "'sha256-...'"
};

class AssetTable {
  public:
    virtual ~AssetTable() = default;
    // One hash and one key comparison; no allocation.
    virtual std::optional<std::span<const uint8_t>> lookup(std::string_view key) const = 0;
    virtual std::span<const CspHash> global_hashes() const = 0;
    virtual std::span<const CspHash> page_hashes(std::string_view key) const = 0;
};

}  // namespace quillet::fw
