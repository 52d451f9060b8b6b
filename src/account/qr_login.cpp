/*
 * Talks to the desktop sign-in service for QR login. start_qr_login creates a session for this
 * device, and poll_qr_login exchanges that session. Each sends one POST through
 * send_login_request, which makes up to three attempts and passes the body to a reader. Both first
 * get the device id from ensure_device_id, which may make and save one, so the id sent is the one
 * later compared with the token's claims. The create reply is read strictly as a LoginSession; the
 * exchange reply is read as loose JSON and only a few fields are picked out.
 */
#include "account/qr_login.hpp"

#include <thread>

#include "account/token_store.hpp"
#include "net/envelope.hpp"
#include "net/http_status.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::account {
namespace {

// Reads the create reply as an envelope whose data goes through read_login_session, then repacks
// status, msg and data into one object to fit the reader signature; a malformed envelope or
// session counts as a failed attempt and is retried.
Result<ojson> read_envelope_session(std::string_view body) {
    auto envelope = net::read_envelope<ojson>(body, read_login_session, kLoginSessionKeys);
    if (!envelope) return fail(envelope.error());
    return ojson{
        {"status", envelope->status}, {"msg", envelope->msg}, {"data", std::move(envelope->data)}};
}

// Any JSON value is accepted here; shape checks happen in poll_qr_login after the retries, so a
// well-formed but unexpected body is not retried.
Result<ojson> read_any_json(std::string_view body) { return net::parse_json(body); }

}  // namespace

// The keys the envelope reader takes from the create reply's data; read_login_session then demands
// each of them.
const net::ReadKeys kLoginSessionKeys{{{"session_id", {}},
                                       {"poll_token", {}},
                                       {"display_code", {}},
                                       {"device_name", {}},
                                       {"expires_at", {}},
                                       {"qr_content", {}}}};

Result<ojson> read_login_session(const ojson& data) {
    if (!data.is_object())
        return fail("invalid type: " + net::describe_type(data) + ", expected the login session");
    // Every key but expires_at must be a string; the first key that is missing or not a string
    // ends the check with an error naming it.
    static constexpr const char* kTexts[] = {"session_id", "poll_token", "display_code",
                                             "device_name", "qr_content"};
    for (const char* key : kTexts) {
        const ojson* field = net::find_key(data, key);
        if (field == nullptr) return fail(std::string("missing field \"") + key + "\"");
        if (!field->is_string()) {
            return fail("invalid type: " + net::describe_type(*field) +
                        ", expected a string for \"" + key + "\"");
        }
    }
    const ojson* expires = net::find_key(data, "expires_at");
    if (expires == nullptr) return fail("missing field \"expires_at\"");
    // A value that as_int64 cannot read gives the type error below, whatever its JSON type.
    auto expires_at = net::as_int64(expires);
    if (!expires_at) {
        return fail("invalid type: " + net::describe_type(*expires) +
                    ", expected a signed 64-bit integer for \"expires_at\"");
    }
    // Builds a fresh object in the page's key order instead of passing data through, so extra keys
    // are dropped and expires_at holds the integer as read.
    return ojson{{"session_id", data["session_id"]},
                 {"poll_token", data["poll_token"]},
                 {"display_code", data["display_code"]},
                 {"device_name", data["device_name"]},
                 {"expires_at", *expires_at},
                 {"qr_content", data["qr_content"]}};
}

Result<ojson> send_login_request(const net::HttpClient& client, const net::HttpRequest& request,
                                 const std::function<Result<ojson>(std::string_view)>& read_body,
                                 const LoginRetry& retry) {
    // Only the latest failure is kept, so the final message reports the third attempt.
    std::string last_failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        net::HttpRequest copy = request;  // a fresh copy for every attempt
        auto reply = client.send(copy);
        // A transport error, any non-2xx status, an unreadable body or a body the reader rejects
        // all count as a failed attempt.
        if (!reply) {
            last_failure = reply.error();
        } else if (reply->status() < 200 || reply->status() > 299) {
            last_failure =
                "login service unavailable (HTTP " + net::status_with_reason(reply->status()) + ")";
        } else if (auto body = reply->read_all(); !body) {
            last_failure = "cannot read login response: " + body.error();
        } else if (auto read = read_body(*body); !read) {
            last_failure = "invalid login response: " + read.error();
        } else {
            return read;
        }
        // Pauses only between attempts: with the default 350 ms unit that is 350 ms after the
        // first and 700 ms after the second, and none after the third, so three failures add about
        // 1050 ms of pauses.
        if (attempt < 2) std::this_thread::sleep_for((attempt + 1) * retry.unit);
    }
    return fail("cannot connect to login service: " + last_failure);
}

Result<ojson> start_qr_login(const net::ClientProfiles& clients, const LoginRetry& retry,
                             const std::shared_ptr<AuthState>& auth) {
    // The device id must exist before the session is made; ensure_device_id may wait for the
    // start-up restore and make and save a new id.
    auto device = ensure_device_id(*auth);
    if (!device) return fail(device.error());
    auto client = net::build_http_client(clients.account);
    std::string url = clients.ai_base_url + "/api/desktop-login/sessions";
    net::body_json body{
        {"device_id", *device}, {"device_name", kDeviceName}, {"platform", "windows"}};
    auto reply = send_login_request(client, net::json_request("POST", url, body),
                                    read_envelope_session, retry);
    if (!reply) return fail(reply.error());
    // HTTP 2xx is not enough: the envelope's own status must be 200, or its msg becomes the error.
    if ((*reply)["status"].get<std::int64_t>() != 200)
        return fail((*reply)["msg"].get<std::string>());
    // Answers only the session record, unwrapping the data that read_envelope_session packed.
    return std::move((*reply)["data"]);
}

Result<ojson> poll_qr_login(const net::ClientProfiles& clients, const LoginRetry& retry,
                            const std::string& session_id, const std::string& poll_token,
                            const std::shared_ptr<AuthState>& auth) {
    auto device = ensure_device_id(*auth);
    if (!device) return fail(device.error());
    auto client = net::build_http_client(clients.account);
    // The session id is encoded as a single path segment before it is joined into the URL.
    std::string url = clients.ai_base_url + "/api/desktop-login/sessions/" +
                      net::encode_path_segment(session_id) + "/exchange";
    net::body_json body{{"device_id", *device}, {"poll_token", poll_token}};
    auto reply =
        send_login_request(client, net::json_request("POST", url, body), read_any_json, retry);
    if (!reply) return fail(reply.error());
    // An envelope that is not ok gives the text from envelope_message, with a fixed fallback.
    if (!net::envelope_ok(*reply)) return fail(net::envelope_message(*reply, "登录服务暂时不可用"));
    const ojson* data = net::find_key(*reply, "data");
    if (data == nullptr || !data->is_object()) return fail("登录服务响应缺少数据");

    // A status that text_field cannot read counts as pending, so the page keeps polling instead of
    // failing.
    std::string status = net::text_field(*data, "status").value_or("pending");
    auto token = net::text_field(*data, "token");
    // Only an authorized status stores the token, and a token sent with any other status is
    // ignored; a token whose claims don't match this device fails the poll and nothing is stored.
    if (status == "authorized") {
        if (!token) return fail("登录授权缺少令牌");
        if (auto accepted = accept_login_token(*auth, std::move(*token)); !accepted)
            return fail(accepted.error());
    }
    // expires_time is preferred and expires_at is the fallback; when neither can be read, the
    // answer carries null.
    const ojson* expiry = net::find_key(*data, "expires_time");
    if (expiry == nullptr) expiry = net::find_key(*data, "expires_at");
    auto expires = net::as_int64(expiry);
    auto uid = net::text_field(*data, "uid");
    // The answer carries status, expiry and uid, never the token.
    return ojson{{"status", status},
                 {"expires_time", expires ? ojson(*expires) : ojson(nullptr)},
                 {"uid", uid ? ojson(*uid) : ojson(nullptr)}};
}

}  // namespace quillet::account
