#pragma once
// The signed-in user's pet conversations and one conversation's history, read from the AI
// service afresh on every call (nothing is cached). Both commands run on the blocking pool.
//
// Reading rules for the service's JSON: a text field counts only when it is a JSON string, an
// integer only when it is a whole number within the signed 64-bit range (else 0), and a
// fallback key is consulted only when the first key is absent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "net/client_profiles.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::ai_chat {

// One pet conversation as the pages receive it.
struct PetConversation {
    std::string id;
    std::string name;
    std::string pet_identity_id;
    std::string avatar;
    std::string pet_type;
    std::string breed;
    bool animation_ready = false;
    std::int64_t unread_count = 0;
    bool operator==(const PetConversation&) const = default;
};

// One message of a conversation's history as the pages receive it.
struct PetChatMessage {
    std::string id;
    std::string role;
    std::string text;
    std::int64_t created_at = 0;
    std::optional<ojson> pet_event_evidence;  // absent and null are both written as null
    std::string media_url;
    std::string media_type;
};

// Keys in the order the pages rely on: id, name, petIdentityId, avatar, petType, breed,
// animationReady, unreadCount.
void to_json(ojson& out, const PetConversation& pet);
// id, role, text, createdAt, petEventEvidence, mediaUrl, mediaType.
void to_json(ojson& out, const PetChatMessage& message);

// One element of the service's conversation list; none when it has no string id. The avatar is
// made absolute on the service's base address base; animationReady is false.
std::optional<PetConversation> map_server_pet_conversation(std::string_view base,
                                                           const ojson& element);

// One element of the history's "messages" at position index; none unless its role is exactly
// "assistant" or "user". The media address is made absolute on base.
std::optional<PetChatMessage> map_server_chat_message(std::string_view base, std::size_t index,
                                                      const ojson& element);

// Whether the service holds a finished custom animation for the pet identity, judged from its
// animation manifest at the service's base address base. Every failure gives false.
bool probe_animation_ready(const net::HttpClient& client, std::string_view base,
                           const std::string& token, const std::string& identity);

// Command: the user's pet conversations in the service's order, each probed for readiness.
Result<std::vector<PetConversation>> list_pet_conversations(
    const net::ClientProfiles& clients, const std::shared_ptr<account::AuthState>& auth);

// Command: the conversation's messages in the service's order, the greeting appended last.
Result<std::vector<PetChatMessage>> load_pet_conversation(
    const net::ClientProfiles& clients, const std::shared_ptr<account::AuthState>& auth,
    const std::string& conversation_id);

}  // namespace quillet::ai_chat
