/*
 * Keeps the sign-in token and device id in AuthState's slots and mirrors them in a JSON file under
 * the storage folder. At start-up, restore_local_auth fills the slots from the file and opens the
 * restore gate. Readers such as current_token and ensure_device_id wait on that gate first, so an
 * empty slot is not merely a restore that has not run yet. Changes that must persist set a slot,
 * then save_local_auth rewrites the whole file from both slots. Saves and removals take turns on
 * one process-wide mutex, and a token is only kept or accepted when its claims name this device id
 * and the windows platform.
 */
#include "account/token_store.hpp"

#include <uuid/uuid.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "base/ascii.hpp"
#include "base/file_reader.hpp"
#include "base/file_writer.hpp"
#include "net/json_read.hpp"
#include "net/text.hpp"

namespace quillet::account {
namespace fs = std::filesystem;

namespace {

// A sign-in record is a token and a device id, a few KiB; a larger file is none of ours.
constexpr std::size_t kMaxLocalAuthBytes = 1024 * 1024;
// Answered when a slot refuses a write because it is broken.
constexpr std::string_view kTokenLockFailed = "login state lock failed";
constexpr std::string_view kDeviceLockFailed = "device state lock failed";

// Errors are ignored: a missing file already means signed out, and callers clear the slot either
// way.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A random UUID in lower case; its 36 characters plus the terminating null fill the 37-byte
// buffer.
std::string new_device_id() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

struct LocalAuth {
    std::string token;
    std::string device_id;
};

// The file's form: an object with string values under "token" and "device_id" (each once).
std::optional<LocalAuth> read_local_auth(std::string_view bytes) {
    static const net::ReadKeys kKeys{{{"token", {}}, {"device_id", {}}}};
    auto value = net::parse_json_strict(bytes, kKeys);
    // Anything other than an object with both keys as text reads as no record, which restore
    // treats like a missing file without deleting it.
    if (!value || !value->is_object()) return std::nullopt;
    auto token = net::text_field(*value, "token");
    auto device = net::text_field(*value, "device_id");
    if (!token || !device) return std::nullopt;
    return LocalAuth{std::move(*token), std::move(*device)};
}

void store_restored(const AuthState& auth, std::optional<std::string> token,
                    std::optional<std::string> device_id) {
    // The write results are dropped: a broken slot keeps reading as empty, the same as a
    // signed-out start.
    auth.token().write([&](std::optional<std::string>& slot) { slot = std::move(token); });
    auth.device_id().write([&](std::optional<std::string>& slot) { slot = std::move(device_id); });
}

}  // namespace

void set_auth_storage_dir(const AuthState& auth, fs::path folder) {
    auth.storage_dir().write([&](std::optional<fs::path>& slot) { slot = std::move(folder); });
}

std::optional<fs::path> local_auth_path(const AuthState& auth) {
    // No storage folder (not yet set, or its slot broken) means no path, and every caller treats
    // that as no file.
    auto folder = auth.storage_dir().read();
    if (!folder) return std::nullopt;
    return *folder / kAuthFileName;
}

std::optional<std::string> current_token(const AuthState& auth) {
    // Waits for a running start-up restore, bounded by the limit, so a command right after launch
    // sees the restored token instead of none.
    auth.wait_for_restore();
    return auth.token().read();
}

Result<std::string> require_token(const AuthState& auth) {
    auto token = current_token(auth);
    if (!token) return fail(kSignInFirst);
    return std::move(*token);
}

namespace {

// Saves and removals of the sign-in file take turns: the commands that reach them run on pool
// threads, and the file's temporary has one fixed name.
std::mutex& auth_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Status save_local_auth(const AuthState& auth) {
    // The turn is held for the whole save, slot reads included, so a removal cannot fall between
    // reading the slots and replacing the file.
    std::lock_guard turn(auth_file_mutex());
    auto path = local_auth_path(auth);
    if (!path) return fail("认证存储目录未就绪");
    fs::path folder = path->parent_path();
    if (folder.empty()) return fail("认证存储目录无效");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // The folder holds a secret: only its owner may list or enter it.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

    // An empty slot is written as an empty string, which restore reads back as no value.
    std::string token = auth.token().read().value_or("");
    std::string device = auth.device_id().read().value_or("");
    ojson record{{"token", token}, {"device_id", device}};
    // The file is created readable and writable by its owner only, through the one fixed temporary
    // name.
    base::WriteFileOptions secret;
    secret.mode = 0600;
    secret.temporary = std::string(kAuthTempName);
    if (auto written = base::write_file_durably(*path, net::dump_compact(record), secret); !written)
        return fail(written.error().text);
    return {};
}

Result<std::string> ensure_device_id(const AuthState& auth) {
    // Waits for the restore so that a restored id is reused instead of replaced by a fresh one.
    auth.wait_for_restore();
    // Quick path under the read lock; a blank id counts as none and is replaced.
    if (auto existing = auth.device_id().read(); existing && !net::is_blank(*existing))
        return *existing;
    // Made and set in one step, so that calls at the same time all get the one id.
    bool made = false;
    // Checked again under the write lock, since another caller may have set an id after the read;
    // only the caller that made the id saves it.
    auto id = auth.device_id().write([&](std::optional<std::string>& slot) {
        if (!slot || net::is_blank(*slot)) {
            slot = new_device_id();
            made = true;
        }
        return *slot;
    });
    // An empty result from write means the device-id slot is broken.
    if (!id) return fail(std::string(kDeviceLockFailed));
    if (made) {
        // If the save fails, the error is answered, but the new id stays in the slot for this run.
        if (auto saved = save_local_auth(auth); !saved) return fail(saved.error());
    }
    return *id;
}

std::optional<DesktopTokenClaims> parse_token_claims(std::string_view token) {
    // The payload is the text between the first and second dots, or all of the rest when there is
    // no second dot; for example "a.b.c" gives "b", and a token without a dot has no claims.
    auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    auto rest = token.substr(first_dot + 1);
    auto payload = rest.substr(0, rest.find('.'));
    auto bytes = net::decode_base64url_nopad(payload);
    if (!bytes) return std::nullopt;
    static const net::ReadKeys kKeys{{{"device_id", {}}, {"platform", {}}}};
    auto value = net::parse_json_strict(*bytes, kKeys);
    if (!value || !value->is_object()) return std::nullopt;
    DesktopTokenClaims claims;
    // A missing key counts as empty and then fails the blank check; a key that is present but not
    // a string rejects the whole token.
    for (const char* key : {"device_id", "platform"}) {
        const ojson* field = net::find_key(*value, key);
        if (field == nullptr) continue;  // missing counts as empty
        if (!field->is_string()) return std::nullopt;
        (std::string_view(key) == "device_id" ? claims.device_id : claims.platform) =
            field->get<std::string>();
    }
    // Both claims must be non-blank; the platform is lower-cased only after this, so "Windows"
    // later matches "windows", while the device id stays as read.
    if (net::is_blank(claims.device_id) || net::is_blank(claims.platform)) return std::nullopt;
    claims.platform = base::ascii_lower(claims.platform);
    return claims;
}

void restore_local_auth(const AuthState& auth) {
    std::optional<LocalAuth> record;
    // No folder, or a file that cannot be read within the 1 MiB cap or parsed, clears both slots
    // and deletes nothing.
    if (auto path = local_auth_path(auth)) {
        if (auto bytes = base::read_file(*path, kMaxLocalAuthBytes))
            record = read_local_auth(*bytes);
        if (record) {
            std::optional<std::string> token, device;
            // Empty strings in the file mean no value.
            if (!record->token.empty()) token = record->token;
            if (!record->device_id.empty()) device = record->device_id;
            // Without a token, the device id is kept unchecked.
            if (token) {
                auto claims = parse_token_claims(*token);
                // The stored device id is trimmed for the comparison; the claim is compared as
                // read.
                bool kept = claims && device && claims->device_id == net::trim_unicode(*device) &&
                            claims->platform == "windows";
                // A rejected token also drops the device id and deletes the file, so the next
                // ensure_device_id makes and saves a fresh id.
                if (!kept) {
                    remove_quietly(*path);
                    token.reset();
                    device.reset();
                }
            }
            store_restored(auth, std::move(token), std::move(device));
            // Reached on every path; without it, readers waiting on the gate would be held until
            // the wait limit.
            auth.mark_restore_finished();
            return;
        }
    }
    store_restored(auth, std::nullopt, std::nullopt);
    auth.mark_restore_finished();
}

Status accept_login_token(const AuthState& auth, std::string token) {
    // The id is ensured first, so the token is checked against the id that will be saved beside
    // it.
    auto device = ensure_device_id(auth);
    if (!device) return fail(device.error());
    auto claims = parse_token_claims(token);
    // A mismatched token is refused before the slot changes, leaving any earlier sign-in in place.
    if (!claims || claims->device_id != *device || claims->platform != "windows") {
        return fail("登录令牌与本机设备不匹配，请重新扫码");
    }
    // The slot is set before the save; if the save fails, the token is kept for this run but is
    // not on disk.
    if (!auth.token().write([&](std::optional<std::string>& slot) { slot = std::move(token); })) {
        return fail(std::string(kTokenLockFailed));
    }
    return save_local_auth(auth);
}

Result<bool> forget_login_if_current(const AuthState& auth, const std::string& rejected) {
    // Waits for the restore so the comparison sees the restored token.
    auth.wait_for_restore();
    // The token's write lock is held while the file is deleted (token before storage_dir), and
    // no save is under way meanwhile.
    std::lock_guard turn(auth_file_mutex());
    auto forgot = auth.token().write([&](std::optional<std::string>& slot) {
        // Only the exact rejected token is cleared; if another sign-in replaced it meanwhile,
        // nothing changes and false is answered.
        if (!slot || *slot != rejected) return false;
        if (auto path = local_auth_path(auth)) remove_quietly(*path);
        slot.reset();
        return true;
    });
    // An empty result from write means the token slot is broken, which is an error rather than
    // false.
    if (!forgot) return fail(std::string(kTokenLockFailed));
    return *forgot;
}

Status logout_desktop(const std::shared_ptr<AuthState>& auth) {
    auth->wait_for_restore();
    std::lock_guard turn(auth_file_mutex());
    // Removing the file also removes the saved device id from disk; only the id in memory stays
    // for this run.
    if (auto path = local_auth_path(*auth)) remove_quietly(*path);
    if (!auth->token().write([](std::optional<std::string>& slot) { slot.reset(); })) {
        return fail(std::string(kTokenLockFailed));
    }
    return {};
}

}  // namespace quillet::account
