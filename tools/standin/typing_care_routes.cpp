#include "typing_care_routes.hpp"

#include <atomic>

namespace quillet::standin {

void add_typing_care_routes(Standin& standin) {
    auto next_id = std::make_shared<std::atomic<int>>(1);
    standin.add_route(
        "POST /api/chat/conversations/{id}/typing-care",
        [&standin, next_id](const LoggedRequest& req, const RouteMatch& match) {
            if (!standin.token_user(req)) return envelope_reply(401, "unauthorized", nullptr, 401);
            auto body = ojson::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
                return envelope_reply(400, "content is required", nullptr, 400);
            std::string content = body["content"].get<std::string>();
            auto first = content.find_first_not_of(" \t\r\n");
            auto last = content.find_last_not_of(" \t\r\n");
            content = first == std::string::npos ? "" : content.substr(first, last - first + 1);
            return envelope_reply(200, "ok",
                                  ojson{{"id", "typing-care-" + std::to_string((*next_id)++)},
                                        {"conversation_id", match.decoded.at("id")},
                                        {"role", "assistant"},
                                        {"content", content}});
        });
}

}  // namespace quillet::standin
