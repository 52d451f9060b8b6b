/*
 * These tests cover the pet conversation list, loading one conversation's history, and probing a
 * pet's animation manifest, all against a scripted HTTP service. The fixture signs in with a token
 * the service issued and answers every manifest with 404 until a test scripts one. Element mapping
 * is checked case by case by comparing the compact JSON of the mapped record. List and history
 * tests script a route reply, then compare ids, record JSON, or the error text after "!". The
 * failure tests cover HTTP status errors, unreadable, cut, hanging, deeply nested and endless
 * bodies, a blank id, no sign-in, and a stopped service.
 */
#include "ai_chat/pet_conversations.hpp"

#include <gtest/gtest.h>

#include "account/token_store.hpp"
#include "pets_routes.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace ai_chat = quillet::ai_chat;
namespace net = quillet::net;
namespace standin = quillet::standin;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::endless_reply;
using quillet::testing_support::StandinTest;

namespace {

constexpr const char* kList = standin::kConversationsRoute;
constexpr const char* kHistory = standin::kHistoryRoute;
constexpr const char* kManifest = "GET /api/pet-animations/{id}/manifest";

// After a failed expectation it returns an empty ojson, so one bad fixture string fails its own
// case without ending the loop.
ojson parse(std::string_view text) {
    auto value = net::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : ojson();
}

// Records are compared as compact JSON text, so field names, key order and every value all count
// toward equality.
std::string json_of(const auto& records) { return net::dump_compact(ojson(records)); }

class PetConversations : public StandinTest {
  protected:
    std::shared_ptr<account::AuthState> auth = std::make_shared<account::AuthState>();

    // The base SetUp runs first. The 404 route then serves as the default answer for any manifest
    // a test leaves unscripted.
    void SetUp() override {
        StandinTest::SetUp();
        // Manifests answer 404 unless a test scripts them.
        service().add_route(kManifest,
                            [](const standin::LoggedRequest&, const standin::RouteMatch&) {
                                return standin::envelope_reply(404, "no manifest", nullptr, 404);
                            });
        // Every test starts signed in with a token the service accepts for "device-1".
        sign_in(service().issue_token("device-1"));
    }
    void sign_in(const std::string& token) {
        auth->token().write([&](std::optional<std::string>& v) { v = token; });
    }
    void script_list(const std::string& body, int status = 200) {
        standin::Reply reply;
        reply.status = status;
        reply.body = body;
        service().script(kList, reply);
    }
    void script_manifest(const std::string& body, int status = 200) {
        standin::Reply reply;
        reply.status = status;
        reply.body = body;
        service().script(kManifest, reply);
    }
    // Returns either the records as compact JSON or "!" plus the error, so one string comparison
    // covers both outcomes.
    std::string list_answer() {
        auto r = ai_chat::list_pet_conversations(clients, auth);
        return r ? json_of(*r) : "!" + r.error();
    }
    std::string history_answer(const std::string& id) {
        auto r = ai_chat::load_pet_conversation(clients, auth, id);
        return r ? json_of(*r) : "!" + r.error();
    }
};

}  // namespace

TEST_F(PetConversations, ConversationElementsFollowTheReadingRules) {
    const std::string b = base();
    auto pet = [](std::string id, std::string name, std::string identity = "",
                  std::string avatar = "", std::string type = "", std::string breed = "",
                  std::int64_t unread = 0) {
        // animation_ready is false in every expected record: mapping alone never sets it, and only
        // the list's probing does.
        return ai_chat::PetConversation{id, name, identity, avatar, type, breed, false, unread};
    };
    struct Case {
        const char* element;
        std::optional<ai_chat::PetConversation> want;
    };
    // Worked cases follow. In c3, "nickname" is present but null, so "title" is not tried and the
    // name falls back to the default. "pet_type" is a number, so "species" is not tried either. In
    // c5, "conversation_id" has the wrong type, so the element is dropped instead of falling back
    // to "id". In c10, the count is 2^63, one past the signed 64-bit maximum, so it reads 0.
    const Case cases[] = {
        {R"({"conversation_id":"c1","nickname":"团子","pet_identity_id":"p1","avatar":"/a.png",
             "pet_type":"cat","breed":"英短","unread_count":3})",
         pet("c1", "团子", "p1", b + "/a.png", "cat", "英短", 3)},
        // Fallback keys only when the first is absent; a wrong type gives the default.
        {R"({"id":"c2","title":"小黑","species":"dog"})", pet("c2", "小黑", "", "", "dog")},
        {R"({"id":"c3","nickname":null,"title":"小黑","pet_type":5,"species":"dog"})",
         pet("c3", "宠物")},
        {R"({"id":"c4","nickname":""})", pet("c4", "")},
        {R"({"conversation_id":7,"id":"c5"})", std::nullopt},
        {R"({"conversation_id":""})", pet("", "宠物")},
        {R"({"nickname":"无名"})", std::nullopt},
        {R"("c6")", std::nullopt},
        // Integers: whole numbers within the signed 64-bit range only.
        {R"({"id":"c7","unread_count":-3})", pet("c7", "宠物", "", "", "", "", -3)},
        {R"({"id":"c8","unread_count":2.5})", pet("c8", "宠物")},
        {R"({"id":"c9","unread_count":"4"})", pet("c9", "宠物")},
        {R"({"id":"c10","unread_count":9223372036854775808})", pet("c10", "宠物")},
        // The avatar: a non-empty "avatar", else the first image record of media_items.
        {R"({"id":"c11","avatar":"","media_items":[{"type":"video","url":"/v.mp4"},
             {"type":"image","url":"/i.png"},{"type":"image","url":"/j.png"}]})",
         pet("c11", "宠物", "", b + "/i.png")},
        {R"({"id":"c12","avatar":5,"media_items":[{"type":"image","url":5},{"type":"image","url":"/j.png"}]})",
         pet("c12", "宠物")},
        {R"({"id":"c13","avatar":"https://img.example/a.png","media_items":[{"type":"image","url":"/i.png"}]})",
         pet("c13", "宠物", "", "https://img.example/a.png")},
        {R"({"id":"c14","media_items":[{"type":"IMAGE","url":"/i.png"}]})", pet("c14", "宠物")},
    };
    // In c12, the avatar has the wrong type and gives an empty string with no media fallback. In
    // c13, an absolute avatar is kept as given, while relative paths get the base in front. c14
    // shows that the "image" type match is case-sensitive.
    for (const Case& c : cases) {
        auto got = ai_chat::map_server_pet_conversation(b, parse(c.element));
        if (!c.want) {
            EXPECT_FALSE(got) << c.element;
        } else {
            ASSERT_TRUE(got) << c.element;
            EXPECT_EQ(json_of(*got), json_of(*c.want)) << c.element;
        }
    }
    // The record's keys in the order the pages read them.
    EXPECT_EQ(json_of(pet("c", "n", "p", "a", "t", "b", 1)),
              R"({"id":"c","name":"n","petIdentityId":"p","avatar":"a","petType":"t","breed":"b",)"
              R"("animationReady":false,"unreadCount":1})");
}

// index becomes the id "history-<index>" when an element's own id is missing or is not a string.
TEST_F(PetConversations, HistoryElementsFollowTheReadingRules) {
    const std::string b = base();
    struct Case {
        std::size_t index;
        const char* element;
        const char* want;  // null: dropped
    };
    // Case 4: a numeric id gives "history-4", a string created_at gives 0, and null evidence stays
    // null. Any role other than exactly "user" or "assistant" drops the element, and so does a
    // missing role. An array meta gives null evidence, while a negative created_at is kept.
    const Case cases[] = {
        {0,
         R"({"id":"m1","role":"user","content":"hi","created_at":1700000000000,
             "meta":{"petEventEvidence":{"kind":"eat"}},"image":"/up/a.jpg","media_type":"image"})",
         R"({"id":"m1","role":"user","text":"hi","createdAt":1700000000000,)"
         R"("petEventEvidence":{"kind":"eat"},"mediaUrl":"BASE/up/a.jpg","mediaType":"image"})"},
        {4, R"({"role":"assistant","id":9,"created_at":"1700","meta":{"petEventEvidence":null}})",
         R"({"id":"history-4","role":"assistant","text":"","createdAt":0,"petEventEvidence":null,)"
         R"("mediaUrl":"","mediaType":""})"},
        {1, R"({"role":"system","content":"x"})", nullptr},
        {1, R"({"role":"User","content":"x"})", nullptr},
        {1, R"({"content":"x"})", nullptr},
        {2, R"({"role":"user","created_at":-5,"meta":[1]})",
         R"({"id":"history-2","role":"user","text":"","createdAt":-5,"petEventEvidence":null,)"
         R"("mediaUrl":"","mediaType":""})"},
    };
    for (const Case& c : cases) {
        auto got = ai_chat::map_server_chat_message(b, c.index, parse(c.element));
        if (c.want == nullptr) {
            EXPECT_FALSE(got) << c.element;
            continue;
        }
        ASSERT_TRUE(got) << c.element;
        std::string want = c.want;
        // "BASE" marks where the service's base URL goes in the expected text, since the base is
        // only known at run time.
        if (auto at = want.find("BASE"); at != std::string::npos) want.replace(at, 4, b);
        EXPECT_EQ(json_of(*got), want) << c.element;
    }
}

TEST_F(PetConversations, ProbesJudgeTheManifest) {
    struct Case {
        const char* body;
        int status;
        bool ready;
    };
    // A manifest is ready when it has a non-empty actionBundles at the top level or under an
    // object "data". A null "data" gives false even when the top level has bundles. Otherwise
    // "complete" must be the boolean true, together with a frameBundle key (even a null one) or
    // the first actions set. The second actions set, with "typing" in place of "alert", is not
    // ready. Any non-200 status or unparseable body gives false.
    const Case cases[] = {
        {R"({"actionBundles":{"idle":{}}})", 200, true},
        {R"({"data":{"actionBundles":{"idle":{}}}})", 200, true},
        {R"({"data":null,"actionBundles":{"idle":{}}})", 200, false},
        {R"({"actionBundles":{}})", 200, false},
        {R"({"complete":true,"frameBundle":null})", 200, true},
        {R"({"complete":"true","frameBundle":{}})", 200, false},
        {R"({"complete":true})", 200, false},
        {R"({"complete":true,"actions":{"idle":0,"petting":0,"sleep":0,"walk":0,"eat":0,"drink":0,
             "play":0,"alert":0}})",
         200, true},
        {R"({"complete":true,"actions":{"idle":0,"petting":0,"sleep":0,"walk":0,"eat":0,"drink":0,
             "play":0,"typing":0}})",
         200, false},
        {R"({"actionBundles":{"idle":{}}})", 404, false},
        {R"({"actionBundles":{"idle":{}}})", 503, false},
        {"not json", 200, false},
    };
    auto client = net::build_http_client(clients.chat);
    for (const Case& c : cases) {
        script_manifest(c.body, c.status);
        EXPECT_EQ(ai_chat::probe_animation_ready(client, base(), "tok", "p 1/x"), c.ready)
            << c.body;
    }
    auto probes = service().requests_to(kManifest);
    ASSERT_FALSE(probes.empty());
    // The identity is escaped as a single path segment: the space becomes %20 and the slash
    // becomes %2F, so it cannot add a path level.
    EXPECT_EQ(probes.back().path, "/api/pet-animations/p%201%2Fx/manifest");
    EXPECT_EQ(probes.back().header("Authorization"), "Bearer tok");
}

TEST_F(PetConversations, ListFindsTheFirstPlacePresent) {
    struct Case {
        const char* body;
        const char* want;  // ids joined by ",", or "!" + error
    };
    // data.list is read before data.conversations, which is read before a top-level list. The
    // first place present decides, so in case 3 a data.list that is an object gives the error
    // instead of falling back. Elements that fail mapping, such as id 5, are dropped and
    // duplicates are kept. An empty array is a success with no pets.
    const Case cases[] = {
        {R"({"data":{"list":[{"id":"a"}],"conversations":[{"id":"b"}]}})", "a"},
        {R"({"data":{"conversations":[{"id":"b"}]},"list":[{"id":"c"}]})", "b"},
        {R"({"data":{"list":{"id":"a"},"conversations":[{"id":"b"}]}})", "!当前账号还没有宠物会话"},
        {R"({"data":[{"id":"d"},{"id":5},{"id":"d"}]})", "d,d"},
        {R"({"data":[]})", ""},
        {R"({"list":[{"id":"c"}]})", "c"},
        {R"({"status":200,"msg":"ok"})", "!当前账号还没有宠物会话"},
        {R"([{"id":"a"}])", "!当前账号还没有宠物会话"},
        {"{", "!宠物会话数据格式错误"},
    };
    for (const Case& c : cases) {
        script_list(c.body);
        auto r = ai_chat::list_pet_conversations(clients, auth);
        std::string got;
        if (!r) {
            got = "!" + r.error();
        } else {
            for (const auto& pet : *r) got += (got.empty() ? "" : ",") + pet.id;
        }
        EXPECT_EQ(got, c.want) << c.body;
    }
}

TEST_F(PetConversations, ListProbesEachPetInTurnUnderItsIdentity) {
    // The stand-in's own demo pets: one without an identity is probed under its conversation id.
    script_manifest(R"({"actionBundles":{"idle":{}}})");                     // pet-tuanzi
    script_manifest(R"({"complete":false})");                                // conv-doudou
    script_manifest(R"({"data":{"complete":true,"frameBundle":"f.zip"}})");  // pet-xiaohei
    auto pets = ai_chat::list_pet_conversations(clients, auth);
    ASSERT_TRUE(pets) << pets.error();
    ASSERT_EQ(pets->size(), 3u);
    EXPECT_EQ((*pets)[0].id, "conv-tuanzi");
    EXPECT_TRUE((*pets)[0].animation_ready);
    EXPECT_EQ((*pets)[1].pet_identity_id, "");
    EXPECT_FALSE((*pets)[1].animation_ready);
    EXPECT_EQ((*pets)[2].name, "小黑");
    EXPECT_TRUE((*pets)[2].animation_ready);
    std::vector<std::string> probed;
    for (const auto& r : service().requests_to(kManifest)) probed.push_back(r.path);
    EXPECT_EQ(probed, (std::vector<std::string>{"/api/pet-animations/pet-tuanzi/manifest",
                                                "/api/pet-animations/conv-doudou/manifest",
                                                "/api/pet-animations/pet-xiaohei/manifest"}));

    // Ready without an identity: the conversation id becomes the identity. A pet whose id and
    // identity are both empty is not probed.
    service().clear_requests();
    // The ready pet c-1 takes its conversation id as its identity. The pet with an empty id sends
    // no request, which leaves exactly one manifest request.
    script_list(R"({"data":[{"conversation_id":"c-1"},{"conversation_id":""}]})");
    script_manifest(R"({"actionBundles":{"idle":{}}})");
    pets = ai_chat::list_pet_conversations(clients, auth);
    ASSERT_TRUE(pets);
    EXPECT_EQ(json_of(*pets),
              R"([{"id":"c-1","name":"宠物","petIdentityId":"c-1","avatar":"","petType":"",)"
              R"("breed":"","animationReady":true,"unreadCount":0},)"
              R"({"id":"","name":"宠物","petIdentityId":"","avatar":"","petType":"","breed":"",)"
              R"("animationReady":false,"unreadCount":0}])");
    EXPECT_EQ(service().requests_to(kManifest).size(), 1u);
}

TEST_F(PetConversations, ListAndHistorySendTheTrimmedToken) {
    std::string token = service().issue_token("device-1");
    // The spaces and newline around the token are trimmed before it goes into the Bearer header on
    // all three routes.
    sign_in("  " + token + "\n");
    ASSERT_TRUE(ai_chat::list_pet_conversations(clients, auth));
    ASSERT_TRUE(ai_chat::load_pet_conversation(clients, auth, "conv-tuanzi"));
    for (const char* route : {kList, kHistory, kManifest}) {
        auto requests = service().requests_to(route);
        ASSERT_FALSE(requests.empty()) << route;
        EXPECT_EQ(requests.front().header("Authorization"), "Bearer " + token) << route;
    }
}

TEST_F(PetConversations, HistoryKeepsTheServiceOrderAndAppendsTheGreeting) {
    standin::Reply reply;
    // The system entry is dropped. The user message has no id and takes "history-1" from its
    // position in the raw list, where the dropped entry still counts. The greeting is appended
    // last with its spaces kept.
    reply.body = R"({"messages":[{"role":"system","content":"s"},{"role":"user","content":"q"},
                     {"id":"a1","role":"assistant","content":"a","created_at":5}],
                     "greeting":" 你好 "})";
    service().script(kHistory, reply);
    // Milliseconds since the epoch, taken before the call. This is a lower bound for both the
    // greeting's timestamp and the number after "greeting-" in its id.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto messages = ai_chat::load_pet_conversation(clients, auth, "  c 1&x  ");
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, "history-1");
    EXPECT_EQ((*messages)[1].id, "a1");
    const auto& greeting = (*messages)[2];
    EXPECT_EQ(greeting.role, "assistant");
    EXPECT_EQ(greeting.text, " 你好 ");
    EXPECT_GE(greeting.created_at, before);
    EXPECT_EQ(greeting.id.substr(0, 9), "greeting-");
    EXPECT_GE(std::stoll(greeting.id.substr(9)), before);
    // The id is trimmed, then form-encoded into the query: the space becomes "+" and "&" becomes
    // "%26".
    EXPECT_EQ(service().requests_to(kHistory).back().target, "/session?conversation_id=c+1%26x");

    struct Case {
        const char* body;
        const char* want;
    };
    // messages is read only as a top-level array, so an object or one nested under data yields no
    // messages. An empty or non-string greeting adds nothing. All four cases are successes with an
    // empty list.
    const Case cases[] = {
        {R"({"messages":[],"greeting":""})", "[]"},
        {R"({"messages":{"0":{"role":"user"}}})", "[]"},
        {R"({"data":{"messages":[{"role":"user"}]}})", "[]"},
        {R"({"greeting":5})", "[]"},
    };
    for (const Case& c : cases) {
        reply.body = c.body;
        service().script(kHistory, reply);
        EXPECT_EQ(history_answer("c1"), c.want) << c.body;
    }
    // Only a greeting: one assistant message.
    reply.body = R"({"greeting":"汪"})";
    service().script(kHistory, reply);
    messages = ai_chat::load_pet_conversation(clients, auth, "c1");
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].role, "assistant");
    EXPECT_EQ((*messages)[0].text, "汪");
}

TEST_F(PetConversations, EveryFailureHasItsText) {
    // HTTP errors carry the client's status description after the prefix.
    script_list("{}", 503);
    EXPECT_EQ(list_answer(),
              "!获取宠物会话失败：HTTP status server error (503 Service Unavailable) "
              "for url (" +
                  base() + "/api/chat/conversations)");
    standin::Reply reply;
    reply.status = 404;
    service().script(kHistory, reply);
    EXPECT_EQ(history_answer("c1"),
              "!宠物聊天记录加载失败：HTTP status client error (404 Not Found) "
              "for url (" +
                  base() + "/session?conversation_id=c1)");
    // Unreadable bodies.
    reply = standin::Reply{};
    reply.body = "<html>";
    service().script(kHistory, reply);
    EXPECT_EQ(history_answer("c1"), "!宠物聊天记录格式异常");
    reply.body = R"({"data":[{"id":"a"}]})";
    // Only the start of the body arrives, so the list reports malformed data rather than a
    // connection failure.
    reply.cut_after = 5;
    service().script(kList, reply);
    EXPECT_EQ(list_answer(), "!宠物会话数据格式错误");
    // A reply that stalls past the chat limit: the head never arrives.
    limits(2s, 300ms);
    reply = standin::Reply{};
    reply.hang_head = true;
    service().script(kList, reply);
    service().script(kHistory, reply);
    // For the same hung head, the list and history commands give different texts, each its own
    // wording for "no answer".
    EXPECT_EQ(list_answer(), "!无法连接 AI 服务");
    EXPECT_EQ(history_answer("c1"), "!宠物聊天记录暂时无法加载");
    service().release_hangs();
    // Blank conversation id: nothing is sent.
    service().clear_requests();
    // A tab and an ideographic space (U+3000) count as blank just like an ASCII space.
    EXPECT_EQ(history_answer(" \t\u3000"), "!请先选择要对话的宠物");
    EXPECT_TRUE(service().requests_to(kHistory).empty());
    // Nobody signed in: nothing is sent either.
    auth->token().write([](std::optional<std::string>& v) { v.reset(); });
    EXPECT_EQ(list_answer(), "!请先扫码登录");
    EXPECT_EQ(history_answer("c1"), "!请先扫码登录");
    // Checked across every route: neither command reaches the service without a token.
    EXPECT_TRUE(service().requests().empty());
    // The service is gone.
    sign_in("tok");
    service().stop();
    // A stopped service gives the same texts as the hung head above.
    EXPECT_EQ(list_answer(), "!无法连接 AI 服务");
    EXPECT_EQ(history_answer("c1"), "!宠物聊天记录暂时无法加载");
}

TEST_F(PetConversations, DeepOrEndlessRepliesAreUnreadableAtOnce) {
    limits(2s, 60s);  // no wait limit passes while a body keeps coming
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    standin::Reply nested;
    nested.body = R"({"messages":[{"role":"user","meta":{"petEventEvidence":)" + deep + "}}]}";
    service().script(kHistory, nested);
    EXPECT_EQ(history_answer("c1"), "!宠物聊天记录格式异常");
    service().script(kHistory, endless_reply(R"({"messages":[)"));
    EXPECT_EQ(history_answer("c1"), "!宠物聊天记录格式异常");
    service().script(kList, endless_reply("{"));
    EXPECT_EQ(list_answer(), "!宠物会话数据格式错误");
    // A probe whose manifest never ends, or nests too deep, finds the animation not ready.
    standin::Reply deep_manifest;
    deep_manifest.body = R"({"complete":true,"frameBundle":{},"x":)" + deep + "}";
    // Each manifest is paired with a fresh one-pet list with identity p1. The list still succeeds,
    // and only that pet's readiness is false.
    for (const auto& manifest :
         {endless_reply(R"({"complete":true,"frameBundle":)"), deep_manifest}) {
        script_list(R"({"data":[{"id":"c1","pet_identity_id":"p1"}]})");
        service().script(kManifest, manifest);
        auto pets = ai_chat::list_pet_conversations(clients, auth);
        ASSERT_TRUE(pets) << pets.error();
        ASSERT_EQ(pets->size(), 1u);
        EXPECT_FALSE(pets->front().animation_ready);
    }
}

TEST_F(PetConversations, StandInAnswersOnlyAcceptedTokens) {
    sign_in("forged");
    // A token the service never issued gets HTTP 401, which shows after the list's failure prefix.
    EXPECT_TRUE(list_answer().starts_with("!获取宠物会话失败：HTTP status client error (401"));
    auto token = service().issue_token("device-1");
    sign_in(token);
    auto history = ai_chat::load_pet_conversation(clients, auth, "conv-tuanzi");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(history->back().text, "你回来啦，我刚刚还在想你。");
    // Once the service rejects the token, the same conversation that just loaded fails with 401
    // under the history prefix.
    service().reject_token(token);
    EXPECT_TRUE(history_answer("conv-tuanzi")
                    .starts_with("!宠物聊天记录加载失败：HTTP status client error (401"));
}
