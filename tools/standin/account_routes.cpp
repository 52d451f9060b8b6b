#include "account_routes.hpp"

namespace quillet::standin {

void add_account_routes(Standin& standin, ServiceModel& model, bool approve_qr) {
    standin.add_route("POST /api/desktop-login/sessions", [&model](const LoggedRequest& req,
                                                                   const RouteMatch&) {
        auto body = ojson::parse(req.body, nullptr, false);
        std::string device =
            body.is_object() && body.contains("device_id") && body["device_id"].is_string()
                ? body["device_id"].get<std::string>()
                : "";
        // A body that is not JSON, or that lacks a string device_id, is refused with code 400
        // before any session is made.
        if (device.empty()) return envelope_reply(400, "缺少设备标识", nullptr);
        std::lock_guard lock(model.mutex);
        // The counter makes each id distinct within a run.
        std::string id = "sess-" + std::to_string(++model.session_counter) + "-" + random_hex(4);
        // The session lives 300 seconds, starts neither approved nor consumed, and has no uid yet.
        ServiceModel::Session s{device, random_hex(16), unix_seconds() + 300, false, false, ""};
        model.sessions[id] = s;
        model.latest_session = id;
        // The code is always six digits, from 100000 to 999999: the first session gives 100000 +
        // 7919 = 107919, and the 200th gives 100000 + 1583800 % 900000 = 783800. The code is not
        // stored, and exchange never checks it.
        std::string code = std::to_string(100000 + (model.session_counter * 7919) % 900000);
        return envelope_reply(
            200, "ok",
            ojson{{"session_id", id},
                  {"poll_token", s.poll_token},
                  {"display_code", code},
                  {"device_name", body.value("device_name", std::string())},
                  {"expires_at", s.expires_at},
                  {"qr_content", "quillet-login://session/" + id + "?code=" + code}});
    });
    standin.add_route(
        "POST /api/desktop-login/sessions/{id}/exchange",
        [&standin, &model, approve_qr](const LoggedRequest& req, const RouteMatch& m) {
            auto body = ojson::parse(req.body, nullptr, false);
            auto field = [&](const char* key) {
                return body.is_object() && body.contains(key) && body[key].is_string()
                           ? body[key].get<std::string>()
                           : std::string();
            };
            std::string id = m.decoded.at("id");
            std::unique_lock lock(model.mutex);
            auto it = model.sessions.find(id);
            if (it == model.sessions.end()) return envelope_reply(404, "登录会话不存在", nullptr);
            ServiceModel::Session& s = it->second;
            // An absent or non-string field reads as empty, so it matches only an empty stored
            // value.
            if (field("poll_token") != s.poll_token || field("device_id") != s.device_id) {
                return envelope_reply(403, "登录会话校验失败", nullptr);
            }
            // Consumed is checked before expiry, so a session that has been used reports consumed
            // even after its five minutes are over.
            if (s.consumed)
                return envelope_reply(200, "ok",
                                      ojson{{"status", "consumed"}, {"expires_at", s.expires_at}});
            if (unix_seconds() > s.expires_at) {
                return envelope_reply(200, "ok",
                                      ojson{{"status", "expired"}, {"expires_at", s.expires_at}});
            }
            if (!s.approved) {
                // With approve_qr, the first pending poll approves the session as user-1 but still
                // answers pending, so the next poll is the one that is authorized.
                if (approve_qr) {
                    s.approved = true;
                    s.uid = "user-1";
                }
                return envelope_reply(200, "ok",
                                      ojson{{"status", "pending"}, {"expires_at", s.expires_at}});
            }
            // The session is marked consumed while the lock is still held, so two concurrent polls
            // cannot both receive a token.
            s.consumed = true;
            std::string uid = s.uid;
            std::string device = s.device_id;
            std::int64_t expires = s.expires_at;
            // The needed fields are copied first because s may change once the lock is released;
            // issue_token then runs without the model's mutex held.
            lock.unlock();
            // The platform is always "windows", whatever the device.
            std::string token = standin.issue_token(device, "windows", uid);
            return envelope_reply(200, "ok",
                                  ojson{{"status", "authorized"},
                                        {"token", token},
                                        {"uid", uid},
                                        {"expires_time", expires}});
        });

    standin.add_route("GET /api/user", [&model](const LoggedRequest& req, const RouteMatch&) {
        auto token = bearer_token(req);
        std::lock_guard lock(model.mutex);
        if (token) {
            // A rejected token is refused even if it is also in tokens: true gives the 110002
            // envelope, and false gives a plain 401.
            if (auto r = model.rejected.find(*token); r != model.rejected.end()) {
                if (r->second) return envelope_reply(110002, "登录已过期", ojson{{"uid", ""}});
                return envelope_reply(401, "unauthorized", nullptr, 401);
            }
            if (auto t = model.tokens.find(*token); t != model.tokens.end()) {
                const ServiceModel::User& u = model.users[t->second];
                // An absent nickname or avatar is sent as JSON null.
                return envelope_reply(
                    200, "ok",
                    ojson{{"uid", t->second},
                          {"nickname", u.nickname ? ojson(*u.nickname) : ojson(nullptr)},
                          {"avatar", u.avatar ? ojson(*u.avatar) : ojson(nullptr)}});
            }
        }
        return envelope_reply(401, "unauthorized", nullptr, 401);
    });
}

}  // namespace quillet::standin
