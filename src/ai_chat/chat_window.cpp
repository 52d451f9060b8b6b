/*
 * Requires a token, then reuses the existing chat window, returning the first failing step's
 * status, or builds a new one on chat.html when none is found.
 */
#include "ai_chat/chat_window.hpp"

#include "account/token_store.hpp"

namespace quillet::ai_chat {

Status open_pet_chat_window(const fw::AppHandle& app,
                            const std::shared_ptr<account::AuthState>& auth) {
    if (auto token = account::require_token(*auth); !token) return fail(token.error());
    // Only the refresh event makes an existing page reload, so any failure in show, unminimize or
    // focus returns before that event is sent.
    if (auto window = app->get_window(kChatWindow)) {
        if (auto s = window->show(); !s) return s;
        if (auto s = window->unminimize(); !s) return s;
        if (auto s = window->set_focus(); !s) return s;
        return app->emit(kChatRefreshEvent, nullptr);
    }
    fw::WindowConfig config;
    config.label = std::string(kChatWindow);
    config.url = "chat.html";
    config.title = "Quillet · 问问宠物";
    config.inner_size = {430, 620};
    config.min_inner_size = fw::LogicalSize{360, 480};
    config.create_at_start = false;
    auto built = app->build_window(config);
    if (!built) return fail(built.error());
    return {};
}

}  // namespace quillet::ai_chat
