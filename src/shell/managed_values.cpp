#include "shell/managed_values.hpp"

#include <memory>

#include "ai_chat/chat_state.hpp"
#include "shell/dock_state.hpp"

namespace quillet {

void manage_program_values(fw::App& app, const account::AuthState& auth,
                           const SetupOptions& setup) {
    app.manage(std::make_shared<account::AuthState>(auth));
    app.manage(std::make_shared<ai_chat::AiChatState>());
    app.manage(std::make_shared<DockState>());
    app.manage(std::make_shared<net::ClientProfiles>(setup.clients));
    app.manage(std::make_shared<account::LoginRetry>(setup.login_retry));
    app.manage(std::make_shared<media::InstallLimits>(setup.install_limits));
    app.manage(std::make_shared<fw::Spawner>(setup.spawner));
}

}  // namespace quillet
