/*
 * Lookups in the build-generated asset table through its perfect-hash index. Each key hashes to
 * one row. The row's stored key is then compared, so a key outside the set finds nothing.
 */
#include "config/embedded_asset_table.hpp"

namespace quillet::config {

std::optional<uint32_t> EmbeddedAssetTable::row_of(std::string_view key) const {
    // Zero rows means an empty table; row_of would otherwise take a modulo by zero.
    if (data_.index.rows == 0) return std::nullopt;
    return data_.index.row_of(key);
}

std::optional<std::span<const uint8_t>> EmbeddedAssetTable::lookup(std::string_view key) const {
    if (data_.index.rows == 0) return std::nullopt;
    const AssetRow& row = data_.rows[data_.index.row_of(key)];
    // Every key lands on some row, so a key that does not match that row's key is a miss.
    if (row.key != key) return std::nullopt;
    return std::span<const uint8_t>(data_.blob + row.offset, row.size);
}

std::span<const fw::CspHash> EmbeddedAssetTable::page_hashes(std::string_view key) const {
    if (data_.page_index.rows == 0) return {};
    const PageHashRow& row = data_.page_rows[data_.page_index.row_of(key)];
    if (row.key != key) return {};
    // A page's hashes are the contiguous run from first, count long, in page_hash_list.
    return data_.page_hash_list.subspan(row.first, row.count);
}

}  // namespace quillet::config
