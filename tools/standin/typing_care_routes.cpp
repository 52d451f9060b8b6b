/*
 * Registers the typing-care route, which checks the caller's token and body, trims the content,
 * and stores it as an assistant message under the caller's uid in the named conversation, so later
 * chat_turns calls list it. Ids come from a counter shared by all requests to the route, and
 * standin must outlive the route.
 */
#include "typing_care_routes.hpp"

#include <atomic>
#include <chrono>

namespace quillet::standin {

void add_typing_care_routes(Standin& standin) {
    // Shared so the counter outlives this call; the atomic post-increment yields typing-care-1,
    // typing-care-2, and so on without repeats.
    auto next_id = std::make_shared<std::atomic<int>>(1);
    standin.add_route(
        "POST /api/chat/conversations/{id}/typing-care",
        [&standin, next_id](const LoggedRequest& req, const RouteMatch& match) {
            auto uid = standin.token_user(req);
            if (!uid) return envelope_reply(401, "unauthorized", nullptr, 401);
            // Parsing without exceptions: bad JSON gives a value that is not an object, hence the
            // 400.
            auto body = ojson::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
                return envelope_reply(400, "content is required", nullptr, 400);
            std::string content = body["content"].get<std::string>();
            auto first = content.find_first_not_of(" \t\r\n");
            auto last = content.find_last_not_of(" \t\r\n");
            // "  hi \n" gives first 2, last 3, so "hi"; all-blank content becomes "".
            content = first == std::string::npos ? "" : content.substr(first, last - first + 1);
            std::string id = "typing-care-" + std::to_string((*next_id)++);
            const std::string& conversation = match.decoded.at("id");
            // Kept in the pet's history, as the service keeps what it stores.
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            standin.remember_message(
                *uid, conversation,
                ojson{
                    {"id", id}, {"role", "assistant"}, {"content", content}, {"created_at", now}});
            return envelope_reply(200, "ok",
                                  ojson{{"id", id},
                                        {"conversation_id", conversation},
                                        {"role", "assistant"},
                                        {"content", content}});
        });
}

}  // namespace quillet::standin
