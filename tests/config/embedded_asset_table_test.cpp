/*
 * Checks the embedded asset table against the fixture pages folder. Every regular file there must
 * be a row keyed by its slash-prefixed relative path. That key must be found again at its own row
 * index, and its stored bytes must Brotli-decompress back to the file's contents. Keys absent from
 * the table still map to some row through row_of, so lookup must compare the key itself and return
 * nothing. The tests also pin the script hashes the table carries, both global and per page. A
 * default-constructed table answers every query with nothing or an empty list.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/asset_fixture.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace config = quillet::config;
namespace fw = quillet::fw;
using quillet::testing_support::read_file;

namespace {

// The buffer is sized to the original file, so the caller must pass the expected length. The
// decoder rewrites out_size with the bytes it actually wrote, and the resize trims to that. A
// failed decode is recorded as a test failure, not thrown.
std::string decompress(std::span<const uint8_t> data, size_t size) {
    std::string out(size, '\0');
    size_t out_size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                                      reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(out_size);
    return out;
}

}  // namespace

TEST(EmbeddedAssetTable, EveryFileIsARowFoundAtItsOwnRowWithItsBytes) {
    auto table = quillet::testing_support::fixture_asset_table();
    const fs::path root = quillet::testing_support::kFixturePagesDir;
    std::set<std::string> expected_keys;
    // Expected keys use generic separators and a leading slash, so a file at assets/x.js under the
    // root becomes /assets/x.js.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            expected_keys.insert("/" + entry.path().lexically_relative(root).generic_string());

    std::set<std::string> keys;
    const auto rows = table->rows();
    for (uint32_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        keys.emplace(row.key);
        // row_of must give back the exact index the row was read from, not merely some row.
        EXPECT_EQ(table->row_of(row.key), r) << row.key;
        auto data = table->lookup(row.key);
        ASSERT_TRUE(data) << row.key;
        // substr(1) drops the leading slash so the key is joined under the root; an absolute path
        // would replace the root instead.
        std::string original = read_file(root / fs::path(row.key.substr(1)));
        EXPECT_EQ(decompress(*data, original.size()), original) << row.key;
    }
    EXPECT_EQ(keys, expected_keys);
    // Non-ASCII names are stored as plain UTF-8 keys, without percent escapes.
    EXPECT_TRUE(keys.contains("/assets/名字.txt"));
}

TEST(EmbeddedAssetTable, KeyOutsideTheTableLandsOnAnotherRowAndIsMissing) {
    auto table = quillet::testing_support::fixture_asset_table();
    // With one row per key, every other key lands on some key's row.
    for (std::string key : {"/missing.png", "/INDEX.html", "/index.htm", "index.html",
                            "/index.html/", "/pet/dog/000.png", ""}) {
        auto row = table->row_of(key);
        ASSERT_TRUE(row) << key;
        // Variants that differ by case, extension, a trailing slash or a missing leading slash all
        // land on a row whose key differs, and lookup refuses them.
        EXPECT_NE(table->rows()[*row].key, key);
        EXPECT_FALSE(table->lookup(key)) << key;
    }
}

TEST(EmbeddedAssetTable, GlobalHashesCoverTheFrameworkScriptsAndPagesTheirInlineScripts) {
    auto table = quillet::testing_support::fixture_asset_table();
    auto global = table->global_hashes();
    ASSERT_EQ(global.size(), 5u);
    for (const auto& h : global) {
        EXPECT_EQ(h.kind, fw::CspHash::Kind::Script);
        // 53 is the 8 characters of 'sha256- plus 44 base64 characters for a 32-byte digest plus
        // the closing quote.
        EXPECT_EQ(h.source.size(), 53u);
        EXPECT_TRUE(h.source.starts_with("'sha256-") && h.source.ends_with("'")) << h.source;
    }
    // sha256 of fixture_scripts/script-1.js, the first in name order.
    EXPECT_EQ(global[0].source, "'sha256-Oj1wmZmUQW1VfjbfqormMsrFRo/snG57RzAeJt8jeFE='");

    // sha256 of "window.booted = true;", the inline script of inline.html.
    auto inline_page = table->page_hashes("/inline.html");
    ASSERT_EQ(inline_page.size(), 1u);
    EXPECT_EQ(inline_page[0].source, "'sha256-M35quRM9zkIiLtRUy/t6IfpN955LX0WNoH4kmYOoWbU='");
    // Pages without inline scripts, and a key that is not in the table, give an empty list rather
    // than failing.
    EXPECT_TRUE(table->page_hashes("/index.html").empty());
    EXPECT_TRUE(table->page_hashes("/live.html").empty());
    EXPECT_TRUE(table->page_hashes("/inline.htm").empty());
}

TEST(EmbeddedAssetTable, EmptyTableFindsNothing) {
    config::EmbeddedAssetTable table{config::EmbeddedAssetData{}};
    EXPECT_FALSE(table.lookup("/index.html"));
    EXPECT_FALSE(table.row_of("/index.html"));
    EXPECT_TRUE(table.page_hashes("/index.html").empty());
    EXPECT_TRUE(table.global_hashes().empty());
}
