/*
 * Answers POST /chat in two steps: it records the turn in the shared ServiceModel, then streams
 * the model's current chat answer as "data:" lines. The token check, the recorded turn and the
 * built events all happen under model.mutex, held from the check until the events are built.
 */
#include "chat_routes.hpp"

namespace quillet::standin {
namespace {

// Keeps a chat request's question and the answer it is given in the conversation's history,
// as the service does. Called with model.mutex held.
void remember_turn(ServiceModel& model, const std::string& uid, const ojson& body) {
    // Reads a string field of the body. The result is empty when the body is not an object (as
    // when it failed to parse), or when the field is missing or not a string.
    auto text = [&](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_string()
                   ? body[key].get<std::string>()
                   : std::string();
    };
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // turn_counter is incremented under the lock, so ids are unique across all conversations: the
    // first turn gives turn-1-q and turn-1-a.
    const std::string id = "turn-" + std::to_string(++model.turn_counter);
    std::string answer;
    // The whole answer is stored joined: pieces "Hel" and "lo" give "Hello", though the stream
    // sends them separately.
    for (const auto& piece : model.chat_pieces) answer += piece;
    ojson question{{"id", id + "-q"},
                   {"role", "user"},
                   {"content", text("message")},
                   {"image", text("image")},
                   {"media_type", text("media_type")},
                   {"created_at", now}};
    ojson reply{{"id", id + "-a"}, {"role", "assistant"}, {"content", answer}, {"created_at", now}};
    if (model.chat_evidence) reply["meta"] = ojson{{"petEventEvidence", *model.chat_evidence}};
    // History is keyed by user and conversation id, and a request without conversation_id lands
    // under the empty id. operator[] creates the entry on first use, which is why the array check
    // follows.
    ojson& list = model.turns[{uid, text("conversation_id")}];
    if (!list.is_array()) list = ojson::array();
    list.push_back(std::move(question));
    list.push_back(std::move(reply));
}

}  // namespace

void add_chat_routes(Standin& standin, ServiceModel& model, std::chrono::milliseconds gap) {
    standin.add_route("POST /chat", [&model, gap](const LoggedRequest& req, const RouteMatch&) {
        auto token = bearer_token(req);
        std::lock_guard lock(model.mutex);
        // A token must have been issued and not rejected. A rejected token answers 401 even while
        // it is still in tokens.
        if (!token || !model.tokens.contains(*token) || model.rejected.contains(*token)) {
            return envelope_reply(401, "unauthorized", nullptr, 401);
        }
        // The turn is recorded before the streaming reply is returned, so the history holds it
        // however much of the stream the client reads.
        remember_turn(model, model.tokens.at(*token), ojson::parse(req.body, nullptr, false));
        // One event (its line and the blank line after it) at a time, gap apart.
        std::vector<std::string> events;
        for (const auto& piece : model.chat_pieces) events.push_back(chat_delta_line(piece) + "\n");
        if (model.chat_evidence)
            events.push_back("data: " + ojson{{"petEventEvidence", *model.chat_evidence}}.dump() +
                             "\n");
        // The [DONE] line always ends the stream, coming after the evidence line when one is set.
        events.emplace_back("data: [DONE]\n");
        return stream_reply(events, gap, gap);
    });
}

}  // namespace quillet::standin
