#pragma once
// The signed-in user's profile; a sign-in the service rejects is cleared.
#include <memory>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "net/client_profiles.hpp"
#include "net/json_read.hpp"

namespace quillet::account {

inline constexpr std::string_view kDefaultNickname = "velinka用户";

// Command: answers DesktopUser {logged_in, uid, nickname, avatar}.
Result<ojson> current_desktop_user(const net::ClientProfiles& clients,
                                   const std::shared_ptr<AuthState>& auth);

// The signed-out DesktopUser.
ojson logged_out_user();

}  // namespace quillet::account
