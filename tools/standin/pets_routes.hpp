#pragma once
// The stand-in's pets: every signed-in user sees the same few pet conversations, each with a
// short history and a greeting, so the pet list and the chat history can be tried locally.
//
//   GET /api/chat/conversations          {"status":200,"msg":"ok","data":{"list":[...]}}
//   GET /session?conversation_id=ID      {"conversation_id":ID,"messages":[...],"greeting":...}
//
// The history ends with the turns of the user's own chat requests and the typing-care lines
// stored in that conversation (Standin::chat_turns), so a reload shows what was just asked and
// answered; once such turns follow the greeting, the greeting is a message before them and the
// reply's greeting is empty, so that it keeps its place at every reload. Both answer 401
// without an accepted token; an unknown conversation gives 404. Faults are scripted on these
// route names like on any other.
#include "standin.hpp"

namespace quillet::standin {

inline constexpr const char* kConversationsRoute = "GET /api/chat/conversations";
inline constexpr const char* kHistoryRoute = "GET /session";

// The demo pets, as the service lists them (not in the pet window's display order).
ojson demo_pet_conversations();

void add_pet_routes(Standin& standin);

}  // namespace quillet::standin
