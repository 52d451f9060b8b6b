// Builds the embedded asset table from the built pages folder: compresses every file as one
// brotli stream (22-bit window), computes the perfect-hash index over the keys and the policy
// hashes, and writes a C++ source plus the blob of compressed bytes it includes.
//
//   quillet_asset_table --pages DIR --out TABLE.cpp --blob TABLE.bin
//                       --function ns::name [--global-script FILE]... [--quality 0-11]
//
// A missing pages folder gives an empty table and a warning.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/asset_index.hpp"

namespace fs = std::filesystem;
using quillet::config::Displacement;

namespace {

struct Options {
    fs::path pages;
    fs::path out;
    fs::path blob;
    std::string function;
    std::vector<fs::path> global_scripts;
    int quality = BROTLI_MAX_QUALITY;
};

struct Asset {
    std::string key;
    fs::path file;
    std::string content;
    std::string compressed;
};

struct PageHashes {
    std::string key;
    std::vector<std::string> script_hashes;
};

struct BuiltIndex {
    uint64_t seed = 0;
    std::vector<Displacement> displacements;
    std::vector<uint32_t> row_of_key;  // row of keys[i]
};

[[noreturn]] void die(const std::string& text) {
    std::cerr << "quillet_asset_table: " << text << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && !in.eof()) die("cannot read " + path.string());
    return std::move(s).str();
}

void write_file(const fs::path& path, std::string_view data) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) die("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) die("cannot write " + path.string() + ": " + ec.message());
}

bool is_text(std::string_view key) {
    for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})
        if (key.ends_with(ext)) return true;
    return false;
}

std::string compress(const std::string& data, bool text, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(quality, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<base64 of the digest>'", as a policy source.
std::string sha256_source(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr))
        die("sha256 failed");
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// The text of each inline script (a script element without a src attribute) of a page.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::string lower = html;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::string> scripts;
    size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        size_t tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string_view tag(lower.data() + pos, tag_end - pos);
        size_t close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string_view::npos ||
                       tag.find("\tsrc=") != std::string_view::npos ||
                       tag.find("\nsrc=") != std::string_view::npos;
        if (!has_src && close > tag_end + 1)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return scripts;
}

std::optional<BuiltIndex> build_index(const std::vector<std::string>& keys) {
    const auto n = static_cast<uint32_t>(keys.size());
    if (n == 0) return BuiltIndex{};
    uint32_t buckets = 1;  // a power of two, about one per four keys
    while (buckets * 4 < n) buckets *= 2;
    for (uint64_t seed = 1; seed <= 10000; ++seed) {
        std::vector<quillet::config::KeyHash> hashes;
        hashes.reserve(n);
        for (const auto& key : keys)
            hashes.push_back(
                quillet::config::split_key_hash(quillet::config::asset_key_hash(key, seed)));
        std::vector<std::vector<uint32_t>> members(buckets);
        for (uint32_t i = 0; i < n; ++i) members[hashes[i].bucket & (buckets - 1)].push_back(i);
        std::vector<uint32_t> order(buckets);
        for (uint32_t b = 0; b < buckets; ++b) order[b] = b;
        std::ranges::stable_sort(
            order, [&](uint32_t a, uint32_t b) { return members[a].size() > members[b].size(); });

        BuiltIndex built{seed, std::vector<Displacement>(buckets), std::vector<uint32_t>(n)};
        std::vector<bool> taken(n, false);
        std::vector<uint32_t> tentative;
        bool ok = true;
        for (uint32_t b : order) {
            const auto& keys_in = members[b];
            if (keys_in.empty()) continue;
            bool placed = false;
            for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    Displacement d{d1, d2};
                    tentative.clear();
                    bool fits = true;
                    for (uint32_t k : keys_in) {
                        uint32_t row = quillet::config::displaced_row(hashes[k], d, n);
                        if (taken[row] || std::ranges::find(tentative, row) != tentative.end()) {
                            fits = false;
                            break;
                        }
                        tentative.push_back(row);
                    }
                    if (!fits) continue;
                    built.displacements[b] = d;
                    for (size_t i = 0; i < keys_in.size(); ++i) {
                        taken[tentative[i]] = true;
                        built.row_of_key[keys_in[i]] = tentative[i];
                    }
                    placed = true;
                }
            }
            if (!placed) {
                ok = false;
                break;
            }
        }
        if (ok) return built;
    }
    return std::nullopt;
}

// A C++ string literal holding text byte for byte.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Text for the assembler's quoted file name.
std::string asm_quoted(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '"' || c == '\\') out += "\\\\";
        out += c;
    }
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--pages") {
            o.pages = value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--blob") {
            o.blob = value();
        } else if (a == "--function") {
            o.function = value();
        } else if (a == "--global-script") {
            o.global_scripts.emplace_back(value());
        } else if (a == "--quality") {
            o.quality = std::stoi(value());
        } else {
            die("unknown argument " + a);
        }
    }
    if (o.pages.empty() || o.out.empty() || o.blob.empty() || o.function.empty())
        die("usage: --pages DIR --out FILE.cpp --blob FILE.bin --function ns::name");
    return o;
}

std::vector<Asset> collect(const fs::path& pages) {
    std::vector<Asset> assets;
    std::error_code ec;
    if (!fs::is_directory(pages, ec)) {
        std::cerr << "quillet_asset_table: warning: pages folder " << pages
                  << " does not exist; the asset table is empty\n";
        return assets;
    }
    for (auto it = fs::recursive_directory_iterator(pages, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = it->path().lexically_relative(pages).generic_string();
        assets.push_back({"/" + rel, it->path(), {}, {}});
    }
    if (ec) die("cannot list " + pages.string() + ": " + ec.message());
    std::ranges::sort(assets, {}, &Asset::key);
    return assets;
}

void compress_all(std::vector<Asset>& assets, int quality) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < assets.size();) {
            assets[i].content = read_file(assets[i].file);
            // Pictures and sounds are compressed already: a cheap pass finds what little
            // is left to gain.
            bool text = is_text(assets[i].key);
            assets[i].compressed =
                compress(assets[i].content, text, text ? quality : std::min(quality, 5));
        }
    };
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

std::string hash_array(const char* name, const std::vector<std::string>& sources,
                       const char* kind) {
    if (sources.empty()) return "";
    std::string out = "constexpr fw::CspHash " + std::string(name) + "[] = {\n";
    for (const auto& s : sources)
        out += "    {fw::CspHash::Kind::" + std::string(kind) + ", " + literal(s) + "},\n";
    return out + "};\n";
}

std::string displacement_array(const char* name, const BuiltIndex& index) {
    if (index.displacements.empty()) return "";
    std::string out = "constexpr config::Displacement " + std::string(name) + "[] = {\n";
    for (const auto& d : index.displacements)
        out += "    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},\n";
    return out + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse(argc, argv);
    std::vector<Asset> assets = collect(opt.pages);
    compress_all(assets, opt.quality);

    std::vector<std::string> keys;
    for (const auto& a : assets) keys.push_back(a.key);
    auto index = build_index(keys);
    if (!index) die("no perfect-hash index found for the keys");

    // Rows in index order, their bytes laid out in that order in the blob.
    std::vector<const Asset*> by_row(assets.size());
    for (size_t i = 0; i < assets.size(); ++i) by_row[index->row_of_key[i]] = &assets[i];
    std::string blob;
    std::vector<uint32_t> offsets;
    for (const Asset* a : by_row) {
        offsets.push_back(static_cast<uint32_t>(blob.size()));
        blob += a->compressed;
        if (blob.size() > UINT32_MAX) die("the pages are too large for the table");
    }

    // Policy hashes: the framework's own scripts for every page, each page's inline scripts.
    std::vector<std::string> global;
    for (const auto& script : opt.global_scripts)
        global.push_back(sha256_source(read_file(script)));
    std::vector<PageHashes> pages;
    for (const auto& a : assets) {
        if (!a.key.ends_with(".html")) continue;
        PageHashes p{a.key, {}};
        for (const auto& s : inline_scripts(a.content)) p.script_hashes.push_back(sha256_source(s));
        if (!p.script_hashes.empty()) pages.push_back(std::move(p));
    }
    std::vector<std::string> page_keys;
    for (const auto& p : pages) page_keys.push_back(p.key);
    auto page_index = build_index(page_keys);
    if (!page_index) die("no perfect-hash index found for the pages");
    std::vector<const PageHashes*> page_by_row(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) page_by_row[page_index->row_of_key[i]] = &pages[i];
    std::vector<std::string> page_hash_list;
    std::string page_rows;
    for (const PageHashes* p : page_by_row) {
        page_rows += "    {" + literal(p->key) + ", " + std::to_string(page_hash_list.size()) +
                     "u, " + std::to_string(p->script_hashes.size()) + "u},\n";
        page_hash_list.insert(page_hash_list.end(), p->script_hashes.begin(),
                              p->script_hashes.end());
    }

    std::string ns, name = opt.function;
    if (auto cut = opt.function.rfind("::"); cut != std::string::npos) {
        ns = opt.function.substr(0, cut);
        name = opt.function.substr(cut + 2);
    }
    std::string symbol = "quillet_asset_blob_";
    for (char c : opt.function) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';

    std::string src;
    src += "// Generated by quillet_asset_table from the built pages; do not edit.\n";
    src +=
        "#include <cstdint>\n#include <memory>\n\n#include \"config/embedded_asset_table.hpp\"\n\n";
    if (!blob.empty()) {
        src += "extern \"C\" __attribute__((visibility(\"hidden\"))) const uint8_t " + symbol +
               "[];\n";
        src += "__asm__(\".pushsection .rodata\\n.balign 16\\n.globl " + symbol + "\\n.hidden " +
               symbol + "\\n.type " + symbol + ", @object\\n" + symbol + ":\\n.incbin \\\"" +
               asm_quoted(fs::absolute(opt.blob).string()) + "\\\"\\n.size " + symbol + ", .-" +
               symbol + "\\n.popsection\\n\");\n\n";
    }
    src += "namespace {\nnamespace config = quillet::config;\nnamespace fw = quillet::fw;\n\n";
    if (!by_row.empty()) {
        src += "constexpr config::AssetRow kRows[] = {\n";
        for (size_t r = 0; r < by_row.size(); ++r)
            src += "    {" + literal(by_row[r]->key) + ", " + std::to_string(offsets[r]) + "u, " +
                   std::to_string(by_row[r]->compressed.size()) + "u},\n";
        src += "};\n";
    }
    src += displacement_array("kDisplacements", *index);
    src += hash_array("kGlobalHashes", global, "Script");
    if (!page_by_row.empty())
        src += "constexpr config::PageHashRow kPageRows[] = {\n" + page_rows + "};\n";
    src += displacement_array("kPageDisplacements", *page_index);
    src += hash_array("kPageHashList", page_hash_list, "Script");
    src += "}  // namespace\n\n";
    if (!ns.empty()) src += "namespace " + ns + " {\n\n";
    src += "std::shared_ptr<const quillet::config::EmbeddedAssetTable> " + name + "() {\n";
    src += "    config::EmbeddedAssetData data;\n";
    if (!by_row.empty()) {
        src += "    data.blob = " + symbol + ";\n    data.rows = kRows;\n";
        src += "    data.index = {" + std::to_string(index->seed) + "ull, kDisplacements, " +
               std::to_string(by_row.size()) + "u};\n";
    }
    if (!global.empty()) src += "    data.global_hashes = kGlobalHashes;\n";
    if (!page_by_row.empty()) {
        src += "    data.page_rows = kPageRows;\n";
        src += "    data.page_index = {" + std::to_string(page_index->seed) +
               "ull, kPageDisplacements, " + std::to_string(page_by_row.size()) + "u};\n";
        src += "    data.page_hash_list = kPageHashList;\n";
    }
    src += "    return std::make_shared<const config::EmbeddedAssetTable>(data);\n}\n";
    if (!ns.empty()) src += "\n}  // namespace " + ns + "\n";

    write_file(opt.blob, blob);
    write_file(opt.out, src);
    size_t raw = 0;
    for (const auto& a : assets) raw += a.content.size();
    std::cout << "asset table: " << assets.size() << " files, " << raw << " bytes, " << blob.size()
              << " bytes compressed\n";
    return 0;
}
