#pragma once
// Typing-care messages: the pet window picks a caring line after intense typing, and
// persist_typing_care_message stores it in the pet's conversation on the AI service. The
// service's stored text comes back, and that is what the pet window shows.
#include <memory>
#include <string>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "net/client_profiles.hpp"

namespace quillet::ai_chat {

// Command (asynchronous, on the blocking pool): the stored message text, or an error text.
Result<std::string> persist_typing_care_message(const net::ClientProfiles& clients,
                                                const std::shared_ptr<account::AuthState>& auth,
                                                const std::string& conversation_id,
                                                const std::string& content,
                                                const std::string& trigger_id);

}  // namespace quillet::ai_chat
