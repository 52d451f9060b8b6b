#pragma once
// The stand-in's typing-care route: stores a caring message in a pet's conversation.
#include "standin.hpp"

namespace quillet::standin {

// POST /api/chat/conversations/{id}/typing-care: with an accepted token and a JSON body with a
// string "content", answers the envelope {"status":200, "msg":"ok", "data":{"content", ...}}
// holding the stored text (the content with the surrounding blanks removed).
void add_typing_care_routes(Standin& standin);

}  // namespace quillet::standin
