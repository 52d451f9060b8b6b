#pragma once
// The stand-in's model of the cloud AI service, shared by its account and chat routes and by
// the Standin methods that tests call: sign-in sessions, issued and rejected tokens, user
// profiles, the chat answer and the turns the chat requests added. Every field is read and
// changed with mutex held.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin.hpp"

namespace quillet::standin {

struct ServiceModel {
    std::mutex mutex;

    struct Session {
        std::string device_id;
        std::string poll_token;
        std::int64_t expires_at = 0;
        bool approved = false;
        bool consumed = false;
        std::string uid;
    };
    std::map<std::string, Session> sessions;
    std::string latest_session;
    std::uint64_t session_counter = 0;

    std::map<std::string, std::string> tokens;  // token -> uid
    std::map<std::string, bool> rejected;       // token -> answered with the 110002 envelope

    struct User {
        std::optional<std::string> nickname;
        std::optional<std::string> avatar;
    };
    std::map<std::string, User> users;

    std::vector<std::string> chat_pieces{"嗯嗯～", "我一直在这里陪着你。"};
    std::optional<ojson> chat_evidence;
    // (uid, conversation id) -> the history messages its chat requests added.
    std::map<std::pair<std::string, std::string>, ojson> turns;
    std::uint64_t turn_counter = 0;
};

// The token of a request's "Authorization: Bearer ..." header.
std::optional<std::string> bearer_token(const LoggedRequest& req);
// bytes random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
std::int64_t unix_seconds();

}  // namespace quillet::standin
