/*
 * Answers the page's DesktopUser by asking the user service with the stored token. Without a token
 * it answers the signed-out user and sends no request. A 401 reply, or an envelope status of
 * kSignInExpired, clears the stored sign-in through forget_login_if_current, but only while the
 * token that was sent is still current. Other replies are read as an envelope whose data must be a
 * user record.
 */
#include "account/user_profile.hpp"

#include "account/token_store.hpp"
#include "net/envelope.hpp"
#include "net/http_client.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::account {
namespace {

// An envelope status handled like HTTP 401: the sign-in is forgotten.
constexpr std::int64_t kSignInExpired = 110002;

struct UserData {
    std::string uid;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar;
};

Result<UserData> read_user_data(const ojson& data) {
    if (!data.is_object())
        return fail("invalid type: " + net::describe_type(data) + ", expected the user record");
    UserData user;
    const ojson* uid = net::find_key(data, "uid");
    if (uid == nullptr) return fail("missing field \"uid\"");
    // uid is required and must be a string; nickname and avatar may be absent or null, but any
    // other non-string value fails the whole read.
    if (!uid->is_string())
        return fail("invalid type: " + net::describe_type(*uid) +
                    ", expected a string for \"uid\"");
    user.uid = uid->get<std::string>();
    for (const char* key : {"nickname", "avatar"}) {
        const ojson* field = net::find_key(data, key);
        if (field == nullptr || field->is_null()) continue;
        if (!field->is_string()) {
            return fail("invalid type: " + net::describe_type(*field) +
                        ", expected a string or null for \"" + key + "\"");
        }
        (std::string_view(key) == "nickname" ? user.nickname : user.avatar) =
            field->get<std::string>();
    }
    return user;
}

Result<ojson> forget_rejected(const AuthState& auth, const std::string& token) {
    auto forgot = forget_login_if_current(auth, token);
    // Answers signed out only when this call cleared the token; a different current token or a
    // broken slot gives an error instead, so the page asks again with the newer state.
    if (forgot && *forgot) return logged_out_user();
    return fail("登录状态已更新，正在重试");
}

}  // namespace

ojson logged_out_user() {
    return ojson{{"logged_in", false}, {"uid", ""}, {"nickname", ""}, {"avatar", ""}};
}

Result<ojson> current_desktop_user(const net::ClientProfiles& clients,
                                   const std::shared_ptr<AuthState>& auth) {
    auto token = current_token(*auth);
    if (!token) return logged_out_user();
    auto client = net::build_http_client(clients.account);
    net::HttpRequest request;
    request.url = clients.ai_base_url + "/api/user";
    request.headers.emplace_back("Authorization", net::bearer(*token));  // exactly as stored
    auto reply = client.send(request);
    if (!reply) return fail("登录状态验证失败：" + reply.error());
    // 401 is checked before the body is read, so its body is never parsed.
    if (reply->status() == 401) return forget_rejected(*auth, *token);

    // HTTP statuses other than 401 are not checked; the envelope decides the outcome.
    auto body = reply->read_all();
    if (!body) return fail("登录状态响应无效：" + body.error());
    static const net::ReadKeys kUserKeys{{{"uid", {}}, {"nickname", {}}, {"avatar", {}}}};
    auto envelope = net::read_envelope<UserData>(*body, read_user_data, kUserKeys);
    if (!envelope) return fail("登录状态响应无效：" + envelope.error());
    if (envelope->status == 200) {
        const UserData& user = envelope->data;
        // A missing, null or blank nickname becomes kDefaultNickname, and a missing avatar becomes
        // an empty string.
        std::string nickname = user.nickname && !net::is_blank(*user.nickname)
                                   ? *user.nickname
                                   : std::string(kDefaultNickname);
        return ojson{{"logged_in", true},
                     {"uid", user.uid},
                     {"nickname", nickname},
                     {"avatar", user.avatar.value_or("")}};
    }
    // Any other status fails with the service's message when it is not blank, or with a fixed
    // message.
    if (envelope->status == kSignInExpired) return forget_rejected(*auth, *token);
    if (!net::is_blank(envelope->msg)) return fail(envelope->msg);
    return fail("用户资料服务暂时不可用");
}

}  // namespace quillet::account
