/*
 * Serves fixed demo pet conversations to signed-in users: one route lists them and another returns
 * one conversation's history. The history route builds the demo messages for the requested id,
 * then appends the turns that Standin::chat_turns has stored for that user and conversation. A
 * greeting becomes part of the message list as soon as stored turns follow it, and the reply's
 * greeting field is then empty. Both routes reject a request when token_user does not accept its
 * bearer token.
 */
#include "pets_routes.hpp"

#include <chrono>

namespace quillet::standin {
namespace {

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds one history message; created_at is in Unix milliseconds, the unit unix_millis returns.
ojson message(std::string id, std::string role, std::string content, std::int64_t at) {
    return ojson{{"id", std::move(id)},
                 {"role", std::move(role)},
                 {"content", std::move(content)},
                 {"created_at", at}};
}

// The history of one demo conversation, times counted back from now.
ojson history(const std::string& conversation) {
    // Timestamps count back from one reading of the clock, so the whole history moves with each
    // call; "m-t3" is always one hour before the request.
    const std::int64_t now = unix_millis();
    const std::int64_t hour = 3600 * 1000;
    ojson messages = ojson::array();
    std::string greeting;
    if (conversation == "conv-tuanzi") {
        messages.push_back(message("m-t1", "user", "团子今天吃饭了吗？", now - 5 * hour));
        messages.push_back(message("m-t2", "assistant", "吃啦！中午吃了一小碗，还偷看了你的零食。",
                                   now - 5 * hour));
        messages.push_back(
            message("m-t3", "assistant", "下午在窗台上晒太阳，睡得很香。", now - hour));
        greeting = "你回来啦，我刚刚还在想你。";
    } else if (conversation == "conv-doudou") {
        messages.push_back(message("m-d1", "user", "豆豆，出去玩了吗？", now - 26 * hour));
        messages.push_back(
            message("m-d2", "assistant", "去公园跑了三圈，追到了一只蝴蝶！", now - 26 * hour));
        greeting = "汪！今天也要一起散步吗？";
    } else if (conversation == "conv-xiaohei") {
        messages.push_back(
            message("m-x1", "assistant", "我在沙发底下找到了一个瓶盖。", now - 50 * hour));
        greeting = "";
    } else {
        // An unknown id gives null, which the history route turns into a 404.
        return nullptr;
    }
    return ojson{{"conversation_id", conversation}, {"messages", messages}, {"greeting", greeting}};
}

}  // namespace

ojson demo_pet_conversations() {
    return ojson::array({
        ojson{{"conversation_id", "conv-tuanzi"},
              {"nickname", "团子"},
              {"pet_identity_id", "pet-tuanzi"},
              {"pet_type", "cat"},
              {"breed", "英国短毛猫"},
              {"unread_count", 2}},
        ojson{{"conversation_id", "conv-doudou"},
              {"nickname", "豆豆"},
              {"pet_identity_id", ""},
              {"pet_type", "dog"},
              {"breed", "柯基"},
              {"unread_count", 0}},
        ojson{{"id", "conv-xiaohei"},
              {"title", "小黑"},
              {"pet_identity_id", "pet-xiaohei"},
              {"species", "cat"},
              {"unread_count", 0}},
    });
}

void add_pet_routes(Standin& standin) {
    standin.add_route(kConversationsRoute, [&standin](const LoggedRequest& req, const RouteMatch&) {
        if (!standin.token_user(req)) return envelope_reply(401, "unauthorized", nullptr, 401);
        return envelope_reply(200, "ok", ojson{{"list", demo_pet_conversations()}});
    });
    standin.add_route(kHistoryRoute, [&standin](const LoggedRequest& req, const RouteMatch&) {
        auto uid = standin.token_user(req);
        if (!uid) return envelope_reply(401, "unauthorized", nullptr, 401);
        // target still holds the query string while path ends at '?', so this leaves
        // "?conversation_id=...&..." or an empty string when there is no query.
        std::string query = req.target.substr(req.path.size());
        const std::string key = "conversation_id=";
        std::string id;
        if (auto at = query.find(key); at != std::string::npos) {
            auto end = query.find('&', at);
            // The value runs to the next '&' or to the end: "?conversation_id=conv-doudou&x=1"
            // gives "conv-doudou". With no key, id stays empty and the lookup below answers 404.
            id = query.substr(at + key.size(),
                              end == std::string::npos ? std::string::npos : end - at - key.size());
        }
        // Form encoding writes spaces as '+', and percent_decode keeps '+' as it is, so they are
        // turned back first.
        for (char& c : id) {
            if (c == '+') c = ' ';
        }
        std::string conversation = percent_decode(id);
        ojson body = history(conversation);
        if (body.is_null()) return envelope_reply(404, "会话不存在", nullptr, 404);
        ojson turns = standin.chat_turns(*uid, conversation);
        // The greeting opened the conversation: once turns follow it, it is a message of the
        // history before them (the reader puts a greeting after every message).
        std::string greeting = body["greeting"].get<std::string>();
        // Example: conv-tuanzi with two stored turns gives m-t1, m-t2 and m-t3, then a
        // "greeting-conv-tuanzi" message dated at the first turn, then the two turns, with an
        // empty greeting. conv-xiaohei has an empty greeting, so nothing is inserted.
        if (!turns.empty() && !greeting.empty()) {
            body["messages"].push_back(message("greeting-" + conversation, "assistant", greeting,
                                               turns.front().value("created_at", unix_millis())));
            body["greeting"] = "";
        }
        for (auto& turn : turns) body["messages"].push_back(std::move(turn));
        return json_reply(body);
    });
}

}  // namespace quillet::standin
