#pragma once
// upload_chat_media: one photo or video picked in the chat page goes to the AI service's
// media store as a multipart form streamed from the file; the answer is the stored address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "net/client_profiles.hpp"
#include "net/json_read.hpp"

namespace quillet::ai_chat {

struct ChatMediaKind {
    std::string_view mime_type;
    std::string_view kind;  // "image" or "video"
    std::uint64_t limit;    // largest accepted size in bytes
    std::string_view too_large;
};

// The row for a file's extension (compared after ASCII lower-casing), none when unsupported.
std::optional<ChatMediaKind> chat_media_kind(std::string_view extension);

struct ChatMediaUpload {
    std::string url;
    std::string media_type;
    std::string name;
};

ojson to_json(const ChatMediaUpload& upload);

// Command (blocking pool): checks the file, then sends it to "/api/upload/media".
Result<ChatMediaUpload> upload_chat_media(const net::ClientProfiles& clients,
                                          const account::AuthState& auth, const std::string& path);

}  // namespace quillet::ai_chat
