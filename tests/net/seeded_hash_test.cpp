/*
 * Tests the keyed string hash used as an unordered_map hasher. The first test takes keys that all
 * share one std::hash value and checks that SeededHash gives each a distinct value and spreads
 * them over the buckets. The second checks that keyed_hash depends on both the text and the key
 * and matches a known value. It also checks that SeededHash uses the one key that process_hash_key
 * hands out.
 */
#include "net/seeded_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

#include "support/colliding_keys.hpp"

namespace net = quillet::net;
using quillet::testing_support::colliding_keys;
using quillet::testing_support::KeyBytes;

TEST(SeededHash, KeysThatShareOneStdHashValueSpreadOverTheBuckets) {
    auto keys = colliding_keys(5000, KeyBytes::Escaped);
    const std::size_t shared = std::hash<std::string>{}(keys.front());
    // This premise is an ASSERT, so the test stops if the keys don't share one std::hash value
    // here, rather than passing for the wrong reason.
    for (const auto& key : keys) ASSERT_EQ(std::hash<std::string>{}(key), shared);

    std::unordered_map<std::string, int, net::SeededHash> table;
    std::set<std::size_t> hashes;
    for (const auto& key : keys) {
        table.emplace(key, 0);
        hashes.insert(net::SeededHash{}(key));
    }
    // 5000 distinct keys must give 5000 distinct keyed hashes.
    EXPECT_EQ(hashes.size(), keys.size());
    std::size_t longest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b)
        longest = std::max(longest, table.bucket_size(b));
    // A bound of 10 allows chance clustering but fails if the keys pile into a few buckets.
    EXPECT_LE(longest, 10u);
}

TEST(SeededHash, TheKeyDecidesTheHashAndTheProcessMakesItsOwnAtRandom) {
    net::HashKey zero{}, one{};
    // The two keys differ only in their last byte, so the inequality below shows that byte takes
    // part.
    one[15] = 1;
    EXPECT_EQ(net::keyed_hash("avatar", one), net::keyed_hash("avatar", one));
    EXPECT_NE(net::keyed_hash("avatar", zero), net::keyed_hash("avatar", one));
    EXPECT_NE(net::keyed_hash("avatar", one), net::keyed_hash("avatar2", one));
    // SipHash-2-4's reference value for the key 00 01 .. 0f and the empty text.
    net::HashKey reference{};
    for (int i = 0; i < 16; ++i) reference[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(net::keyed_hash("", reference), 0x726fdb47dd0e0e31u);

    const net::HashKey& key = net::process_hash_key();
    // Same address on both calls: the key is made once and handed out by reference.
    EXPECT_EQ(&key, &net::process_hash_key());
    EXPECT_NE(key, zero);
    EXPECT_EQ(net::SeededHash{}(std::string("avatar")), net::keyed_hash("avatar", key));
}
