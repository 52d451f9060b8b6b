#pragma once
// open_pet_chat_window: brings the chat window up and tells its page to reload, or builds the
// window when it is gone.
#include <memory>
#include <string_view>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet::ai_chat {

inline constexpr std::string_view kChatWindow = "pet-chat";
inline constexpr std::string_view kChatRefreshEvent = "pet-chat-refresh";

Status open_pet_chat_window(const fw::AppHandle& app,
                            const std::shared_ptr<account::AuthState>& auth);

}  // namespace quillet::ai_chat
