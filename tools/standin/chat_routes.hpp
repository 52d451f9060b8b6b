#pragma once
// The stand-in's chat stream, POST /chat: with an accepted token it streams the model's chat
// answer piece by piece (gap apart), then its evidence line if one is set, then "[DONE]", and
// keeps the question and the whole answer in the conversation's history. 401 without an
// accepted token.
#include <chrono>

#include "service_model.hpp"
#include "standin.hpp"

namespace quillet::standin {

void add_chat_routes(Standin& standin, ServiceModel& model, std::chrono::milliseconds gap);

}  // namespace quillet::standin
