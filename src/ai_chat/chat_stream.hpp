#pragma once
// The streamed AI chat: start_pet_ai registers the request and starts its worker thread; the
// worker posts the question and turns the server-sent-event answer, line by line, into
// "ai-chat-delta", "ai-chat-evidence", "ai-chat-done" and "ai-chat-error" for every page.
// cancel_pet_ai sets the request's flag; the worker then ends at the next line, silently.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_state.hpp"
#include "ai_chat/chat_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/threads.hpp"
#include "net/client_profiles.hpp"
#include "net/json_read.hpp"

namespace quillet::ai_chat {

inline constexpr std::string_view kDeltaEvent = "ai-chat-delta";
inline constexpr std::string_view kEvidenceEvent = "ai-chat-evidence";
inline constexpr std::string_view kDoneEvent = "ai-chat-done";
inline constexpr std::string_view kErrorEvent = "ai-chat-error";

using EventSink = std::function<void(std::string_view event, const ojson& payload)>;

struct AiChatJob {
    EventSink emit;
    net::ClientProfile client;  // the chat call's
    std::string base_url;       // the AI service's
    std::string request_id;
    CancelFlag cancel;
    std::string token;
    std::string question;
    std::string conversation_id;
    std::string desktop_context;
    std::string media_url;
    std::string media_type;
    std::shared_ptr<AiChatState> state;
};

// The JSON body of the chat call (keys sorted).
std::string chat_request_body(const AiChatJob& job);

// Streams the answer; success when it ended with "ai-chat-done" or was cancelled.
Status stream_ai_chat(const AiChatJob& job);

// The worker thread's body: streams, reports a failure unless cancelled, removes its entry.
void ai_chat_worker(const AiChatJob& job);

// Command: null at once; the answer arrives as events. The chat call is made with the chat
// profile of clients, on a worker thread started by spawner.
Status start_pet_ai(const net::ClientProfiles& clients, const fw::Spawner& spawner,
                    const fw::AppHandle& app, const std::shared_ptr<account::AuthState>& auth,
                    const std::shared_ptr<AiChatState>& state, const std::string& request_id,
                    const std::string& question, const std::string& conversation_id,
                    const std::string& desktop_context, const std::optional<std::string>& media_url,
                    const std::optional<std::string>& media_type);

// The same with an event sink of the caller's (tests and benchmarks).
Status start_pet_ai_with_sink(const net::ClientProfiles& clients, const fw::Spawner& spawner,
                              EventSink sink, const account::AuthState& auth,
                              const std::shared_ptr<AiChatState>& state,
                              const std::string& request_id, const std::string& question,
                              const std::string& conversation_id,
                              const std::string& desktop_context,
                              const std::optional<std::string>& media_url,
                              const std::optional<std::string>& media_type);

// Command: sets the request's cancel flag; never fails.
void cancel_pet_ai(const std::shared_ptr<AiChatState>& state, const std::string& request_id);

}  // namespace quillet::ai_chat
