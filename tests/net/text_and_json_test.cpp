/*
 * Tests the net layer's text helpers and its JSON reader. The helpers cover base-address
 * overrides, media URL joining, host extraction, status texts, percent and base64url coding, and
 * Unicode trimming and UTF-8 checks. JSON is read plainly, or strictly with no duplicate keys,
 * trailing text or invalid UTF-8. When the strict reading is given a ReadKeys tree, it refuses
 * duplicates only along the listed keys. Every reading refuses raw NUL bytes, byte order marks
 * past the start, and nesting beyond kMaxJsonDepth, and keeps key order. The envelope tests check
 * status, msg and data before the record reader runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "net/client_profiles.hpp"
#include "net/envelope.hpp"
#include "net/http_status.hpp"
#include "net/json_read.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"
#include "support/colliding_keys.hpp"

namespace net = quillet::net;
using quillet::ojson;
using quillet::testing_support::colliding_keys;
using quillet::testing_support::json_key;
using quillet::testing_support::KeyBytes;

TEST(BaseAddress, TakesTheOverrideAndDropsTrailingSlashes) {
    struct Case {
        const char* value;  // nullptr: unset
        std::string expected;
    };
    const std::string builtin = net::builtin_ai_base_url();
    ASSERT_FALSE(builtin.ends_with("/"));
    // The override is kept as given apart from trailing slashes, so inner spaces stay, a lone "/"
    // becomes empty and "" stays empty. Unset, or an override holding the byte 0xff, falls back to
    // the built-in address.
    for (const Case& c :
         {Case{nullptr, builtin}, Case{"http://127.0.0.1:9///", "http://127.0.0.1:9"},
          Case{"http://x/ ", "http://x/ "}, Case{"", ""}, Case{"/", ""},
          Case{" https://h", " https://h"}, Case{"https://h\xff", builtin}}) {
        EXPECT_EQ(net::ai_service_base_url(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
    // A default ClientProfiles starts from the built-in address.
    EXPECT_EQ(net::ClientProfiles{}.ai_base_url, builtin);
}

TEST(BaseAddress, MediaAddressesAreJoinedToTheServiceBase) {
    const std::string b = "http://127.0.0.1:9";
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {Case{"", ""}, Case{"avatars/a.png", b + "/avatars/a.png"},
                          Case{"/avatars/a.png", b + "/avatars/a.png"},
                          Case{"///avatars/a.png", b + "/avatars/a.png"},
                          Case{"//cdn.example/a.png", b + "/cdn.example/a.png"},
                          Case{"///", b + "/"}, Case{"https://x.example/a", "https://x.example/a"},
                          Case{"http://x.example/a", "http://x.example/a"},
                          Case{"data:image/png;base64,AA", "data:image/png;base64,AA"},
                          Case{"HTTPS://x.example/a", b + "/HTTPS://x.example/a"}}) {
        EXPECT_EQ(net::absolutize_media_url(b, c.in), c.out) << c.in;
    }
    // On a base address given with trailing slashes, which the rule removes.
    EXPECT_EQ(net::absolutize_media_url(net::ai_service_base_url("https://ai.example//"), "/a"),
              "https://ai.example/a");
}

TEST(BaseAddress, TheHostIsTheParsersSerialisedHost) {
    struct Case {
        const char* address;
        const char* host;
    };
    for (const Case& c : {
             // Hosts come out lowercased and without port or credentials. Non-ASCII labels are
             // IDNA-encoded and IPv6 is compressed in brackets. Text with no scheme or no host
             // gives an empty host.
             Case{"https://ai.quillet.example", "ai.quillet.example"},
             Case{"https://AI.Example.COM:8443/api/v1/", "ai.example.com"},
             Case{"https://user:pw@ai.example/", "ai.example"},
             Case{"https://b\xC3\xBC"
                  "cher.example",
                  "xn--bcher-kva.example"},
             Case{"https://[0::1]:9/", "[::1]"},
             Case{"ai.example", ""},
             Case{"https://", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(net::host_of_address(c.address), c.host) << c.address;
    }
    // The built-in host must equal what host_of_address makes of the built-in address.
    EXPECT_EQ(net::builtin_ai_service_host(), net::host_of_address(net::builtin_ai_base_url()));
}

TEST(StatusText, NamesTheClassTheReasonAndTheAddress) {
    // The text names the class (client for 4xx, server for 5xx), the code with its phrase, and the
    // address.
    EXPECT_EQ(net::status_failure_text(404, "http://h/api/user"),
              "HTTP status client error (404 Not Found) for url (http://h/api/user)");
    EXPECT_EQ(net::status_failure_text(503, "https://h/chat"),
              "HTTP status server error (503 Service Unavailable) for url (https://h/chat)");
    // A code with no registered phrase gets a placeholder instead of failing.
    EXPECT_EQ(net::status_with_reason(499), "499 <unknown status code>");
    // Phrases as the status code registry gives them.
    for (auto [status, phrase] :
         std::vector<std::pair<int, const char*>>{{203, "Non-Authoritative Information"},
                                                  {413, "Content Too Large"},
                                                  {418, "<unknown status code>"},
                                                  {422, "Unprocessable Content"},
                                                  {425, "Too Early"}})
        EXPECT_EQ(net::status_with_reason(status), std::to_string(status) + " " + phrase);
}

TEST(PercentEncoding, KeepsIdsInsideTheirSegmentAndDotSegmentsLiteral) {
    // Reserved characters are escaped so an id can't split its segment or start a query or
    // fragment.
    EXPECT_EQ(net::encode_path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
    // Segments of only one or two dots are fully escaped because a URL parser would drop them or
    // climb a level. Three dots is no dot segment and stays.
    EXPECT_EQ(net::encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(net::encode_path_segment("."), "%2E");
    EXPECT_EQ(net::encode_path_segment("..."), "...");
    // Non-ASCII text is escaped per UTF-8 byte, and a space is %20 in a path.
    EXPECT_EQ(net::encode_path_segment("猫 1"), "%E7%8C%AB%201");
    EXPECT_EQ(net::encode_path_segment("A-z_0.9~"), "A-z_0.9~");
    // In a query value a space becomes "+", and "&", "=" and "/" are escaped so the value stays
    // one parameter.
    EXPECT_EQ(net::encode_query_value("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

TEST(Base64Url, DecodesOnlyCanonicalUnpaddedText) {
    // Decoding yields a value only for the exact unpadded url-safe text that encoding would
    // produce. Empty text decodes to an empty string.
    EXPECT_EQ(net::decode_base64url_nopad("eyJhIjoxfQ"), std::optional<std::string>(R"({"a":1})"));
    EXPECT_EQ(net::decode_base64url_nopad(""), std::optional<std::string>(""));
    EXPECT_EQ(net::decode_base64url_nopad("-_8"), std::optional<std::string>("\xfb\xff"));
    EXPECT_FALSE(net::decode_base64url_nopad("eyJhIjoxfQ=="));  // padding
    EXPECT_FALSE(net::decode_base64url_nopad("ab+/"));          // standard alphabet
    EXPECT_FALSE(net::decode_base64url_nopad("abcde"));         // one char in the last group
    EXPECT_FALSE(net::decode_base64url_nopad("QR"));            // unused bits set
    std::string bytes = "\x00\x01\xfe\xffhello";
    EXPECT_EQ(net::decode_base64url_nopad(net::encode_base64url_nopad(bytes)), bytes);
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndChecksUtf8) {
    // Unicode white space, not only ASCII, is removed from both ends, and the inner space stays.
    EXPECT_EQ(net::trim_unicode("\u3000\t abc d\u00a0\u2029"), "abc d");
    EXPECT_TRUE(net::is_blank("\u2003 \u205f"));
    EXPECT_FALSE(net::is_blank("\u200b"));  // zero width space is not white space
    // Trimming doesn't check UTF-8: the stray byte stays and only the trailing space goes.
    EXPECT_EQ(net::trim_unicode("x\xff "), "x\xff");
    EXPECT_TRUE(net::is_valid_utf8("猫ok"));
    EXPECT_FALSE(net::is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(net::is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(net::is_valid_utf8("\xe7\x8c"));      // cut short
}

TEST(JsonReading, IntegersAreWholeNumbersWithinSigned64Bits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Only integer tokens convert, with the int64 range exact at both ends. 200.0, 1e9 and the
    // string "200" give nullopt, and INT64_MAX plus one is refused.
    for (const Case& c :
         {Case{"200", 200}, Case{"-1", -1}, Case{"200.0", {}}, Case{"\"200\"", {}}, Case{"1e9", {}},
          Case{"null", {}}, Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", {}},
          Case{"-9223372036854775808", INT64_MIN}, Case{"1.5", {}}}) {
        auto value = net::parse_json(c.text);
        // Every text here is valid JSON, so a failure can only come from as_int64.
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(net::as_int64(&*value), c.expected) << c.text;
    }
}

TEST(JsonReading, StrictReadingRefusesKeysGivenTwiceAndTrailingText) {
    EXPECT_FALSE(net::parse_json_strict(R"({"a":1,"a":2})"));
    EXPECT_FALSE(net::parse_json_strict(R"({"o":{"b":1,"b":1}})"));
    // The same key at different levels is no duplicate.
    EXPECT_TRUE(net::parse_json_strict(R"({"a":{"b":1},"b":1})"));
    // White space around the value, CR, LF and tab included, is allowed, but any other trailing
    // text is not.
    EXPECT_TRUE(net::parse_json_strict(" {\"a\":1} \r\n\t"));
    EXPECT_FALSE(net::parse_json_strict(R"({"a":1} x)"));
    EXPECT_FALSE(net::parse_json_strict("{\"a\":\"\xff\"}"));
    // The plain reader accepts duplicates and the later value wins, so "a" reads 3.
    auto plain = net::parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["a"], 3);
    auto kept = net::parse_json_strict(R"({"z":1,"a":[1,{"q":null}]})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(net::dump_compact(*kept), R"({"z":1,"a":[1,{"q":null}]})");  // key order kept
}

TEST(JsonReading, ANulByteOrAByteOrderMarkPastTheFirstMakesTheTextUnreadable) {
    using namespace std::string_view_literals;
    // The texts cover a raw NUL after a complete value, between two values, before one or inside a
    // string. They also cover a byte order mark doubled, after white space, after the value, or
    // alone with no value.
    for (auto text : {"{\"a\":1}\0"sv, "{\"a\":1}\0{\"a\":2}"sv, "\0{\"a\":1}"sv,
                      "{\"a\":\"b\0c\"}"sv, "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}"sv,
                      " \xEF\xBB\xBF{}"sv, "{}\xEF\xBB\xBF"sv, "\xEF\xBB\xBF"sv}) {
        EXPECT_FALSE(net::parse_json(text)) << text.size();
        EXPECT_FALSE(net::parse_json_strict(text)) << text.size();
        // The overload given an empty ReadKeys tree must refuse the same texts.
        EXPECT_FALSE(net::parse_json_strict(text, {})) << text.size();
    }
    // The object takes seven bytes, so the NUL's zero-based offset is 7; the reported position 8
    // counts from 1.
    EXPECT_EQ(net::parse_json("{\"a\":1}\0"sv).error(), "syntax error: a NUL byte at position 8");
    EXPECT_TRUE(net::parse_json(R"({"a":"\u0000"})"));         // an escaped NUL is a character
    EXPECT_TRUE(net::parse_json("{\"a\":\"\xEF\xBB\xBF\"}"));  // and so is U+FEFF in a string
}

TEST(JsonReading, OneByteOrderMarkAtTheStartIsSkippedByEveryReading) {
    const ojson expected = ojson::parse(R"({"status":200,"msg":"ok","data":{"uid":"u"}})");
    // The second text shows white space may follow the skipped mark.
    for (std::string text :
         {"\xEF\xBB\xBF{\"status\":200,\"msg\":\"ok\",\"data\":{\"uid\":\"u\"}}",
          "\xEF\xBB\xBF \r\n{\"status\":200,\"msg\":\"ok\",\"data\":{\"uid\":\"u\"}}"}) {
        EXPECT_EQ(net::parse_json(text), expected);
        EXPECT_EQ(net::parse_json_strict(text), expected);
        // The envelope reader skips the mark too and hands data to the record reader.
        const net::ReadKeys data{{{"uid", {}}}};
        auto envelope = net::read_envelope<std::string>(
            text, [](const ojson& d) -> quillet::Result<std::string> { return d.at("uid"); }, data);
        ASSERT_TRUE(envelope) << envelope.error();
        EXPECT_EQ(envelope->data, "u");
    }
    // The mark is skipped before an array as well as before an object.
    EXPECT_EQ(net::parse_json("\xEF\xBB\xBF[1]"), ojson::array({1}));
}

TEST(JsonReading, KeysGivenTwiceAreRefusedOnlyWhereTheyAreRead) {
    // Lists "a", "o" with child "b", and "list" with child "c". For "list", the child applies
    // inside each array element.
    const net::ReadKeys read{{{"a", {}}, {"o", {{{"b", {}}}}}, {"list", {{{"c", {}}}}}}};
    struct Case {
        const char* text;
        bool readable;
    };
    for (const Case& c : {
             // Duplicates are refused at listed keys, inside each element of the listed array too.
             // Repeats of unlisted keys such as "skip", or inside unlisted subtrees such as "x",
             // are accepted.
             Case{R"({"a":1,"a":2})", false}, Case{R"({"o":{"b":1,"b":2}})", false},
             Case{R"({"list":[{"c":1},{"c":2,"c":3}]})", false},
             Case{R"({"a":1,"skip":1,"skip":2})", true},
             Case{R"({"skip":{"a":1,"a":2},"a":1})", true},
             Case{R"({"o":{"b":1,"x":{"b":1,"b":2},"x":0}})", true},
             Case{R"({"a":{"z":1,"z":2}})", true},  // below a read key the rule reads nothing
         }) {
        auto got = net::parse_json_strict(c.text, read);
        EXPECT_EQ(got.has_value(), c.readable) << c.text << " -> " << (got ? "" : got.error());
    }
}

// Arrays, objects or both nested depth levels, with a number at the bottom.
std::string nested(std::size_t depth, bool objects_too) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        // Odd levels become one-key objects, so mixed text alternates, starting with an array.
        bool object = objects_too && i % 2 == 1;
        open += object ? "{\"k\":" : "[";
        // Closers are prepended so they mirror the openers. For example, depth 2 mixed gives
        // [{"k":0}].
        close.insert(0, object ? "}" : "]");
    }
    return open + "0" + close;
}

TEST(JsonReading, ValuesNestedDeeperThanTheBoundAreUnreadableInEveryReading) {
    struct Case {
        std::size_t depth;
        bool objects_too;
        bool readable;
    };
    // Exactly kMaxJsonDepth levels read and one more is refused, for arrays alone and mixed.
    // 100000 levels must also come back as an error.
    for (const Case& c :
         {Case{net::kMaxJsonDepth, false, true}, Case{net::kMaxJsonDepth, true, true},
          Case{net::kMaxJsonDepth + 1, false, false}, Case{net::kMaxJsonDepth + 1, true, false},
          Case{100000, false, false}, Case{100000, true, false}}) {
        std::string text = nested(c.depth, c.objects_too);
        SCOPED_TRACE(std::to_string(c.depth) + (c.objects_too ? " mixed" : " arrays"));
        EXPECT_EQ(net::parse_json(text).has_value(), c.readable);
        EXPECT_EQ(net::parse_json_strict(text).has_value(), c.readable);
        EXPECT_EQ(net::parse_json_strict(text, {}).has_value(), c.readable);
    }
    // Deep below a key no reader takes, inside an envelope, too.
    auto deep = net::parse_json(R"({"messages":[{"meta":{"petEventEvidence":)" +
                                nested(100000, false) + "}}]}");
    // Depth is counted through the envelope's own objects, and the text is refused even under a
    // key no reader takes.
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "arrays and objects nest deeper than 128 levels");
}

TEST(JsonReading, LargeObjectsKeepTheirKeyOrderAndFindKeysGivenTwice) {
    // Far more keys than are searched in place, so the index does the finding.
    constexpr int kKeys = 50000;
    std::string text = "{";
    // Keys are written from k49999 down to k0, so keeping text order differs from sorting.
    for (int i = kKeys - 1; i >= 0; --i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"uid\":\"u\"}";
    auto plain = net::parse_json(text);
    ASSERT_TRUE(plain);
    // 50000 generated keys plus uid.
    ASSERT_EQ(plain->size(), kKeys + 1u);
    const auto& members = plain->get_ref<const ojson::object_t&>();
    EXPECT_EQ(members.front().first, "k" + std::to_string(kKeys - 1));
    EXPECT_EQ(members.back().first, "uid");
    EXPECT_EQ(net::int64_field(*plain, "k0"), 0);
    ASSERT_TRUE(net::parse_json_strict(text));

    // A key given again at the end: refused where it is read, else first place and last value.
    std::string twice = text.substr(0, text.size() - 1) + ",\"k7\":\"last\"}";
    auto refused = net::parse_json_strict(twice);
    ASSERT_FALSE(refused);
    // With no ReadKeys tree every duplicate is refused, and the error names the key.
    EXPECT_EQ(refused.error(), "duplicate field \"k7\"");
    EXPECT_FALSE(net::parse_json_strict(twice, net::ReadKeys{{{"k7", {}}}}));
    // Only uid is listed, so the repeated k7 passes.
    EXPECT_TRUE(net::parse_json_strict(twice, net::ReadKeys{{{"uid", {}}}}));
    auto kept = net::parse_json(twice);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), kKeys + 1u);
    EXPECT_EQ(net::text_field(*kept, "k7"), "last");
    const auto& kept_members = kept->get_ref<const ojson::object_t&>();
    // Written descending, k7 sits at index 49999 - 7 = 49992, its first place, while it holds the
    // last value.
    EXPECT_EQ((kept_members.begin() + (kKeys - 1 - 7))->first, "k7");
}

TEST(JsonReading, KeysChosenToShareOneStdHashValueReadInLinearTime) {
    // 60,000 keys that collide under std::hash: about 19 s to read through an index keyed by
    // it, a few milliseconds through the seeded one.
    auto keys = colliding_keys(60000, KeyBytes::Escaped);
    // Checks the premise on the first and last of the 60000 keys.
    ASSERT_EQ(std::hash<std::string>{}(keys.front()), std::hash<std::string>{}(keys.back()));
    std::string text = R"({"status":200,"msg":"ok","data":{)";
    for (const auto& key : keys) text += json_key(key) + ":0,";
    text += R"("uid":"u"}})";
    const net::ReadKeys envelope{{{"status", {}}, {"msg", {}}, {"data", {{{"uid", {}}}}}}};
    auto start = std::chrono::steady_clock::now();
    auto strict = net::parse_json_strict(text, envelope);
    auto plain = net::parse_json(text);
    // The 3 s bound covers both readings together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(strict) << strict.error();
    ASSERT_TRUE(plain) << plain.error();
    // 60000 colliding keys plus uid.
    EXPECT_EQ((*strict)["data"].size(), keys.size() + 1);
    EXPECT_EQ(net::text_field((*plain)["data"], "uid"), "u");
    // An arbitrary colliding key must still be found by exact match.
    EXPECT_EQ(net::int64_field((*plain)["data"], keys[777]), 0);
}

TEST(JsonReading, KeysAndPointersFindNothingOnTheWrongShape) {
    auto v = net::parse_json(R"({"choices":[{"delta":{"content":"hi"}}],"a/b":{"~":1},"s":"t"})");
    ASSERT_TRUE(v);
    // Pointers follow RFC 6901: a leading slash, ~1 for "/", ~0 for "~", and no leading zeros in
    // indexes. A step out of range or on the wrong shape gives nullptr.
    EXPECT_EQ(net::as_text(net::find_pointer(*v, "/choices/0/delta/content")), "hi");
    EXPECT_EQ(net::find_pointer(*v, "/choices/1/delta"), nullptr);
    EXPECT_EQ(net::find_pointer(*v, "/choices/00/delta"), nullptr);
    EXPECT_EQ(net::find_pointer(*v, "/s/0"), nullptr);
    EXPECT_EQ(net::find_pointer(*v, "choices"), nullptr);
    EXPECT_EQ(net::as_int64(net::find_pointer(*v, "/a~1b/~0")), 1);
    // find_key looks in objects only, so an array gives nullptr.
    EXPECT_EQ(net::find_key((*v)["choices"], "delta"), nullptr);
    EXPECT_EQ(net::text_field(*v, "missing"), std::nullopt);
}

TEST(JsonWriting, RequestBodiesAreCompactWithSortedKeys) {
    net::body_json body{{"poll_token", "p"}, {"device_id", "d"}, {"Z", 1}};
    // Keys sort byte-wise, so uppercase Z precedes d and p.
    EXPECT_EQ(net::dump_request_body(body), R"({"Z":1,"device_id":"d","poll_token":"p"})");
}

TEST(Envelope, TypedReadingChecksTheFormOnly) {
    net::RecordReader<std::string> uid = [](const ojson& d) -> quillet::Result<std::string> {
        auto t = net::text_field(d, "uid");
        if (!t) return quillet::fail("missing field \"uid\"");
        return *t;
    };
    struct Case {
        std::string_view body;
        bool readable;
    };
    for (
        const Case& c : {
            // Only the form is checked. Status need not be 200, msg may be empty, and extra keys
            // and any order are fine. Status must be an integer within int64, msg a string, and
            // data an object the record reader accepts, with no listed key doubled and no trailing
            // text.
            Case{R"({"status":200,"msg":"ok","data":{"uid":"u"}})", true},
            Case{R"({"x":1,"status":-1,"msg":"","data":{"uid":"u"},"y":null})", true},
            Case{" {\"data\":{\"uid\":\"u\"},\"msg\":\"m\",\"status\":7}\n", true},
            Case{R"({"status":200,"msg":"ok","data":null})", false},
            Case{R"({"status":200,"data":{"uid":"u"}})", false},
            Case{R"({"status":200,"msg":null,"data":{"uid":"u"}})", false},
            Case{R"({"status":200.0,"msg":"ok","data":{"uid":"u"}})", false},
            Case{R"({"status":"200","msg":"ok","data":{"uid":"u"}})", false},
            Case{R"({"status":9223372036854775808,"msg":"ok","data":{"uid":"u"}})", false},
            Case{R"({"status":200,"status":200,"msg":"ok","data":{"uid":"u"}})", false},
            Case{R"({"status":200,"msg":"ok","data":{"uid":"u"}} [])", false},
            Case{R"([200,"ok"])", false},
            Case{R"({"status":200,"msg":"ok","data":{}})", false},
            Case{R"({"status":200,"msg":"ok","data":{"uid":"u","uid":"v"}})", false},
            Case{
                R"({"status":200,"msg":"ok","data":{"uid":"u","n":{"k":1,"k":2}},"x":[{"y":1,"y":2}]})",
                true},
            Case{
                std::string_view("{\"status\":200,\"msg\":\"ok\",\"data\":{\"uid\":\"u\"}}\0x", 46),
                false},
        }) {
        // Only uid under data is listed, so duplicates under "n" or in "x" pass. The envelope's
        // own keys are checked anyway, as the doubled status case shows.
        auto read = net::read_envelope<std::string>(c.body, uid, {{{"uid", {}}}});
        EXPECT_EQ(read.has_value(), c.readable) << c.body << " -> " << (read ? "" : read.error());
    }
    // A failing status is still a readable envelope; status and msg are returned for the caller to
    // judge.
    auto read =
        net::read_envelope<std::string>(R"({"status":-1,"msg":"no","data":{"uid":"u"}})", uid, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, -1);
    EXPECT_EQ(read->msg, "no");
}

TEST(Envelope, ByValueSuccessIsTheInteger200Only) {
    for (auto [text, ok] :
         std::vector<std::pair<const char*, bool>>{{R"({"status":200})", true},
                                                   {R"({"status":200.0})", false},
                                                   {R"({"status":"200"})", false},
                                                   {R"({"status":null})", false},
                                                   {R"({})", false},
                                                   {R"([{"status":200}])", false}}) {
        // Only an object whose status is the integer 200 is success.
        EXPECT_EQ(net::envelope_ok(*net::parse_json(text)), ok) << text;
    }
    // An empty msg string is returned as is; the fallback applies only when msg is not a string.
    EXPECT_EQ(net::envelope_message(*net::parse_json(R"({"msg":""})"), "fb"), "");
    EXPECT_EQ(net::envelope_message(*net::parse_json(R"({"msg":3})"), "fb"), "fb");
}
