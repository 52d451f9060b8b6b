#pragma once
// The routes through which a stand-in run as a child process is driven; their requests are not
// logged.
//
//   POST /__standin/script       {"route", "reply", "times"?}: script a reply (see Reply)
//   POST /__standin/approve      {"session_id"?, "uid"?}: approve a sign-in session
//   GET  /__standin/requests     the request log, as a JSON list
//   POST /__standin/reset        drop the scripts and the request log
//   POST /__standin/chat-answer  {"pieces", "evidence"?}: the chat answer
#include "standin.hpp"

namespace quillet::standin {

void add_control_routes(Standin& standin);

}  // namespace quillet::standin
