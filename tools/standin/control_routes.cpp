/*
 * Implements the control routes: scripting replies for other routes, approving sign-in sessions,
 * reading and clearing the request log, and setting the chat answer. Request bodies are parsed
 * without exceptions. The script and chat-answer routes answer 400 with {"ok": false} when the
 * body is not an object holding their required key. reply_from_json turns a JSON description into
 * a Reply, and request_to_json turns a logged request back into JSON.
 */
#include "control_routes.hpp"

namespace quillet::standin {
namespace {

// Reads a reply description sent to the script route.
Reply reply_from_json(const ojson& j) {
    Reply r;
    // Missing fields fall back to defaults: status 200, content type application/json, an empty
    // body and no head delay.
    r.status = j.value("status", 200);
    r.content_type = j.value("content_type", std::string("application/json"));
    // A "json" field wins over "body" and is sent serialised, so {"json": {"a": 1}} gives the body
    // {"a":1}.
    if (j.contains("json")) {
        r.body = j["json"].dump();
    } else {
        r.body = j.value("body", std::string());
    }
    if (j.contains("headers") && j["headers"].is_object()) {
        // Each header value is read as a string, and headers are appended in the object's
        // iteration order.
        for (auto& [k, v] : j["headers"].items()) r.headers.emplace_back(k, v.get<std::string>());
    }
    r.head_delay = std::chrono::milliseconds(j.value("head_delay_ms", 0));
    r.hang_head = j.value("hang_head", false);
    // cut_after keeps Reply's default unless the field is given.
    if (j.contains("cut_after")) r.cut_after = j["cut_after"].get<std::size_t>();
    if (j.contains("chunks") && j["chunks"].is_array()) {
        for (auto& c : j["chunks"]) {
            // Each chunk gets its own delay (0 ms when absent) and its own data (empty when
            // absent).
            r.chunks.push_back(Chunk{std::chrono::milliseconds(c.value("delay_ms", 0)),
                                     c.value("data", std::string())});
        }
    }
    r.hang_after_chunks = j.value("hang_after_chunks", false);
    r.cut_after_chunks = j.value("cut_after_chunks", false);
    return r;
}

ojson request_to_json(const LoggedRequest& r) {
    ojson headers = ojson::array();
    // Headers become a list of [name, value] pairs, so repeated headers keep their order and every
    // value.
    for (auto& [k, v] : r.headers) headers.push_back({k, v});
    return ojson{{"route", r.route},   {"method", r.method}, {"target", r.target},
                 {"headers", headers}, {"body", r.body},     {"raw", r.raw()}};
}

}  // namespace

void add_control_routes(Standin& standin) {
    standin.add_route("POST /__standin/script", [&standin](const LoggedRequest& req,
                                                           const RouteMatch&) {
        auto body = ojson::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("route"))
            return json_reply(ojson{{"ok", false}}, 400);
        // A times of 0 or less scripts nothing, but the route still answers ok.
        int times = body.value("times", 1);
        if (times > 0)
            standin.script(body["route"].get<std::string>(), reply_from_json(body["reply"]), times);
        return json_reply(ojson{{"ok", true}});
    });
    standin.add_route("POST /__standin/approve", [&standin](const LoggedRequest& req,
                                                            const RouteMatch&) {
        auto body = ojson::parse(req.body, nullptr, false);
        // A body that is not an object leaves the session id empty and the uid "user-1"; missing
        // fields get the same values.
        std::string id = body.is_object() ? body.value("session_id", std::string()) : "";
        std::string uid = body.is_object() ? body.value("uid", std::string("user-1")) : "user-1";
        bool ok = standin.approve_session(id, uid);
        // Answers 404 with ok false when approve_session reports no matching session.
        return json_reply(ojson{{"ok", ok}}, ok ? 200 : 404);
    });
    standin.add_route("GET /__standin/requests",
                      [&standin](const LoggedRequest&, const RouteMatch&) {
                          ojson all = ojson::array();
                          for (const auto& r : standin.requests())
                              all.push_back(request_to_json(r));
                          return json_reply(all);
                      });
    standin.add_route("POST /__standin/reset", [&standin](const LoggedRequest&, const RouteMatch&) {
        // Only the scripts and the request log are dropped.
        standin.clear_scripts();
        standin.clear_requests();
        return json_reply(ojson{{"ok", true}});
    });
    standin.add_route(
        "POST /__standin/chat-answer", [&standin](const LoggedRequest& req, const RouteMatch&) {
            auto body = ojson::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("pieces"))
                return json_reply(ojson{{"ok", false}}, 400);
            // pieces must be a list of strings. Evidence is passed on only when its key is
            // present; omitting it gives nullopt.
            standin.set_chat_answer(
                body["pieces"].get<std::vector<std::string>>(),
                body.contains("evidence") ? std::optional<ojson>(body["evidence"]) : std::nullopt);
            return json_reply(ojson{{"ok", true}});
        });
}

}  // namespace quillet::standin
