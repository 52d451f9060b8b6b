#pragma once
// The sign-in token and device id: the file that keeps them across restarts
// ("desktop-auth.json", written to a temporary and renamed, mode 0600 in a 0700 folder), the
// check that a token names this device, and the operations that restore, accept, read,
// forget and sign out. The token never leaves the native half and is never logged.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/auth_state.hpp"
#include "base/result.hpp"

namespace quillet::account {

inline constexpr std::string_view kAuthFileName = "desktop-auth.json";
inline constexpr std::string_view kAuthTempName = "desktop-auth.json.writing";

struct DesktopTokenClaims {
    std::string device_id;  // as read, not trimmed
    std::string platform;   // lower-cased
};

void set_auth_storage_dir(const AuthState& auth, std::filesystem::path folder);
std::optional<std::filesystem::path> local_auth_path(const AuthState& auth);

// A copy of the token, none when signed out or the slot is broken. Waits (briefly) for a
// start-up restore that is still running.
std::optional<std::string> current_token(const AuthState& auth);

// What every call that needs a sign-in answers without one.
inline constexpr const char* kSignInFirst = "请先扫码登录";

// The token as current_token reads it; kSignInFirst when there is none.
Result<std::string> require_token(const AuthState& auth);

// The device id, made (a random version 4 UUID) and saved on first use.
Result<std::string> ensure_device_id(const AuthState& auth);
Status save_local_auth(const AuthState& auth);

// Reads the sign-in file into the slots; keeps a token only when its claims name the stored
// device id and the platform "windows", else deletes the file. Marks the restore finished.
void restore_local_auth(const AuthState& auth);

std::optional<DesktopTokenClaims> parse_token_claims(std::string_view token);

Status accept_login_token(const AuthState& auth, std::string token);
// true when the slot held exactly rejected and the sign-in was cleared.
Result<bool> forget_login_if_current(const AuthState& auth, const std::string& rejected);

// Command: deletes the sign-in file and clears the token; the device id stays.
Status logout_desktop(const std::shared_ptr<AuthState>& auth);

}  // namespace quillet::account
