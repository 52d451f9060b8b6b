#pragma once
// EmbeddedAssetTable: the built pages compiled into the program, each file one brotli stream,
// found through a perfect-hash index. The rows and the index are generated at build time
// (tools/asset_table); this class only reads them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/asset_index.hpp"
#include "framework/asset_table.hpp"

namespace quillet::config {

// One file: its key ("/assets/main-1a2b3c4d.js") and its compressed bytes within the blob.
struct AssetRow {
    std::string_view key;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A page's own policy hashes: hashes[first, first + count) of the page-hash list.
struct PageHashRow {
    std::string_view key;
    uint32_t first = 0;
    uint32_t count = 0;
};

struct EmbeddedAssetData {
    const uint8_t* blob = nullptr;
    std::span<const AssetRow> rows;  // in index order: rows[index.row_of(key)]
    PerfectHashIndex index;
    std::span<const fw::CspHash> global_hashes;
    std::span<const PageHashRow> page_rows;  // in page_index order
    PerfectHashIndex page_index;
    std::span<const fw::CspHash> page_hash_list;
};

class EmbeddedAssetTable final : public fw::AssetTable {
  public:
    explicit EmbeddedAssetTable(const EmbeddedAssetData& data) : data_(data) {}

    std::optional<std::span<const uint8_t>> lookup(std::string_view key) const override;
    std::span<const fw::CspHash> global_hashes() const override { return data_.global_hashes; }
    std::span<const fw::CspHash> page_hashes(std::string_view key) const override;

    // The rows in index order, and the row the index assigns to a key (nothing when the table
    // is empty), whether or not that row holds the key.
    std::span<const AssetRow> rows() const { return data_.rows; }
    std::optional<uint32_t> row_of(std::string_view key) const;

  private:
    EmbeddedAssetData data_;
};

}  // namespace quillet::config
