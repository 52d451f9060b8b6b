#pragma once
// QR sign-in: a sign-in session for this device, then its exchange for a token.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "net/client_profiles.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::account {

inline constexpr std::string_view kDeviceName = "Quillet桌面宠物";

// The pauses between sign-in attempts: unit after the first, twice unit after the second.
struct LoginRetry {
    std::chrono::milliseconds unit{350};
};

// Command: asks the service for a new session; answers LoginSession
// {session_id, poll_token, display_code, device_name, expires_at, qr_content}.
Result<ojson> start_qr_login(const net::ClientProfiles& clients, const LoginRetry& retry,
                             const std::shared_ptr<AuthState>& auth);

// Command: exchanges the session; answers QrLoginPollResult {status, expires_time, uid}. An
// "authorized" status with a token stores the token (never answered to the page).
Result<ojson> poll_qr_login(const net::ClientProfiles& clients, const LoginRetry& retry,
                            const std::string& session_id, const std::string& poll_token,
                            const std::shared_ptr<AuthState>& auth);

// Up to three attempts with retry's pauses between them; answers the body as read_body read it,
// or "cannot connect to login service: " and the last attempt's failure.
Result<ojson> send_login_request(const net::HttpClient& client, const net::HttpRequest& request,
                                 const std::function<Result<ojson>(std::string_view)>& read_body,
                                 const LoginRetry& retry);

// The LoginSession record of a create reply's data, keys in the page's order, and the keys it
// takes from the data.
Result<ojson> read_login_session(const ojson& data);
extern const net::ReadKeys kLoginSessionKeys;

}  // namespace quillet::account
