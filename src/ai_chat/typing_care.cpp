/*
 * Stores a typing-care message in one conversation on the AI service and returns the text the
 * service kept. It needs a token from the auth state first. It then posts content and trigger_id
 * as JSON with a bearer header. Failures are checked in order: transport, a 4xx or 5xx status,
 * reading the body, parsing the JSON, then the envelope. Only after all of them is /data/content
 * read.
 */
#include "ai_chat/typing_care.hpp"

#include "account/token_store.hpp"
#include "net/envelope.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::ai_chat {

Result<std::string> persist_typing_care_message(const net::ClientProfiles& clients,
                                                const std::shared_ptr<account::AuthState>& auth,
                                                const std::string& conversation_id,
                                                const std::string& content,
                                                const std::string& trigger_id) {
    auto token = account::require_token(*auth);
    if (!token) return fail(token.error());
    // An id that is empty after trimming fails here, before any client or request is built.
    const std::string conversation(net::trim_unicode(conversation_id));
    if (conversation.empty()) return fail("请先选择要对话的宠物");
    auto client = net::build_http_client(clients.chat);

    // The id is path-encoded, so a slash in it stays inside the one segment before "/typing-care".
    auto request =
        net::json_request("POST",
                          clients.ai_base_url + "/api/chat/conversations/" +
                              net::encode_path_segment(conversation) + "/typing-care",
                          net::body_json{{"content", content}, {"trigger_id", trigger_id}});
    // The token is trimmed as well, so stray whitespace never reaches the header.
    request.headers.emplace_back("Authorization",
                                 net::bearer(std::string(net::trim_unicode(*token))));
    auto reply = client.send(request);
    if (!reply) return fail("无法保存键盘关怀消息");
    // Only 400 to 599 count as failures here; any other status goes on to have its body read and
    // checked.
    if (reply->status() >= 400 && reply->status() <= 599) {
        return fail("保存键盘关怀消息失败：" +
                    net::status_failure_text(reply->status(), reply->url()));
    }
    auto body = reply->read_all();
    if (!body) return fail("键盘关怀消息返回格式错误");
    auto value = net::parse_json(*body);
    if (!value) return fail("键盘关怀消息返回格式错误");
    if (!net::envelope_ok(*value))
        return fail(net::envelope_message(*value, "键盘关怀消息保存失败"));
    // The service's stored text is returned, not the content that was sent.
    auto stored = net::as_text(net::find_pointer(*value, "/data/content"));
    if (!stored) return fail("键盘关怀消息内容缺失");
    return *stored;
}

}  // namespace quillet::ai_chat
