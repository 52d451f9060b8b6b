#include "ai_chat/chat_stream.hpp"

#include <chrono>

#include "account/token_store.hpp"
#include "base/utf8_bom.hpp"
#include "framework/threads.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::ai_chat {
namespace {

ojson stream_event(const std::string& request_id, std::string delta, std::string error) {
    return ojson{
        {"requestId", request_id}, {"delta", std::move(delta)}, {"error", std::move(error)}};
}

// The answer's lines, split from its body's pieces as they arrive: the bytes up to "\n", with
// the "\n" and then one "\r" removed; the last line needs no "\n". One byte-order mark before
// the first line is skipped. A line longer than the bound (its "\n" and "\r" not counted) ends
// the reading as soon as the bytes show it, and is told apart from a failed read: the server
// did answer, at more length than is taken.
class AnswerLines {
  public:
    enum class Next { Line, End, Failed, TooLong };

    AnswerLines(net::HttpResponse& reply, std::size_t max_bytes)
        : reply_(reply), max_bytes_(max_bytes) {}

    Next next(std::string& line) {
        for (;;) {
            auto pending = std::string_view(buffer_).substr(start_);
            auto newline = pending.find('\n', searched_);
            if (newline != std::string_view::npos) {
                auto text = pending.substr(0, newline);
                if (text.ends_with('\r')) text.remove_suffix(1);
                if (first_) text = base::without_utf8_bom(text);
                if (text.size() > max_bytes_) return Next::TooLong;
                line.assign(text);
                start_ += newline + 1;
                searched_ = 0;
                first_ = false;
                return Next::Line;
            }
            // The bytes so far, but for a "\r" that a "\n" may still follow, are all of the
            // line (and of a leading byte-order mark).
            auto bound = max_bytes_ + (first_ ? base::kUtf8Bom.size() : 0);
            if (!pending.empty() && pending.size() - 1 > bound) return Next::TooLong;
            searched_ = pending.size();
            if (ended_) {
                if (pending.empty()) return Next::End;
                auto text = first_ ? base::without_utf8_bom(pending) : pending;
                if (text.size() > max_bytes_) return Next::TooLong;
                line.assign(text);
                start_ = buffer_.size();
                first_ = false;
                return Next::Line;
            }
            buffer_.erase(0, start_);  // at most once per line: the line so far stays put
            start_ = 0;
            auto piece = reply_.read_chunk();
            if (!piece) return Next::Failed;
            if (*piece) {
                buffer_ += **piece;
            } else {
                ended_ = true;
            }
        }
    }

    // The start of the line over the bound, without a leading byte-order mark.
    std::string_view too_long_start() const {
        auto pending = std::string_view(buffer_).substr(start_);
        return first_ ? base::without_utf8_bom(pending) : pending;
    }

  private:
    net::HttpResponse& reply_;
    std::size_t max_bytes_;
    std::string buffer_;  // received bytes from start_ on are not yet handed out
    std::size_t start_ = 0;
    std::size_t searched_ = 0;  // bytes of the pending line known to hold no "\n"
    bool first_ = true;
    bool ended_ = false;
};

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string chat_request_body(const AiChatJob& job) {
    net::body_json body{{"client_message_id", "desktop-" + std::to_string(unix_millis())},
                        {"conversation_id", job.conversation_id},
                        {"desktop_context", job.desktop_context},
                        {"image", job.media_url},
                        {"media_type", job.media_type},
                        {"message", job.question},
                        {"prompt_style", ""},
                        {"scene", "desktop_pet"}};
    return net::dump_request_body(body);
}

Status stream_ai_chat(const AiChatJob& job) {
    auto client = net::build_http_client(job.client);
    net::HttpRequest request;
    request.method = "POST";
    request.url = job.base_url + "/chat";
    request.headers = {{"Authorization", net::bearer(std::string(net::trim_unicode(job.token)))},
                       {"Accept", "text/event-stream"},
                       {"Content-Type", "application/json"}};
    request.body = chat_request_body(job);
    auto reply = client.send(request);
    if (!reply) return fail("AI 服务暂时无法连接");
    if (reply->status() >= 400 && reply->status() <= 599) {
        return fail("AI 服务返回错误：" + net::status_failure_text(reply->status(), reply->url()));
    }

    bool content = false;
    AnswerLines lines(*reply, job.client.line_limit);
    std::string line;
    for (;;) {
        auto next = lines.next(line);
        // A data line over the bound is content that arrived, though it is not taken.
        if (next == AnswerLines::Next::TooLong && lines.too_long_start().starts_with("data: "))
            content = true;
        if (next != AnswerLines::Next::Line || !net::is_valid_utf8(line)) break;
        if (job.cancel->load()) return {};
        std::string_view text = line;
        if (text.size() < 6 || !text.starts_with("data: ")) continue;
        if (text.size() == 12 && text.substr(6) == "[DONE]") {
            job.emit(kDoneEvent, stream_event(job.request_id, "", ""));
            return {};
        }
        auto value = net::parse_json(text.substr(6));
        if (!value) continue;
        if (auto error = net::text_field(*value, "error")) return fail("AI 回答失败：" + *error);
        if (auto delta = net::as_text(net::find_pointer(*value, "/choices/0/delta/content"))) {
            job.emit(kDeltaEvent, stream_event(job.request_id, std::move(*delta), ""));
            content = true;
        }
        if (const ojson* evidence = net::find_key(*value, "petEventEvidence")) {
            job.emit(kEvidenceEvent, ojson{{"requestId", job.request_id}, {"evidence", *evidence}});
            content = true;
        }
    }
    return fail(content ? "AI 连接意外中断，可重试继续提问" : "AI 没有返回内容");
}

void ai_chat_worker(const AiChatJob& job) {
    auto outcome = stream_ai_chat(job);
    if (!outcome && !job.cancel->load())
        job.emit(kErrorEvent, stream_event(job.request_id, "", outcome.error()));
    job.state->finish(job.request_id, job.cancel);
}

Status start_pet_ai_with_sink(const net::ClientProfiles& clients, const fw::Spawner& spawner,
                              EventSink sink, const account::AuthState& auth,
                              const std::shared_ptr<AiChatState>& state,
                              const std::string& request_id, const std::string& question,
                              const std::string& conversation_id,
                              const std::string& desktop_context,
                              const std::optional<std::string>& media_url,
                              const std::optional<std::string>& media_type) {
    auto token = account::require_token(auth);
    if (!token) return fail(token.error());
    if (net::is_blank(conversation_id)) return fail("请先选择要对话的宠物");
    auto flag = state->start(request_id);
    if (!flag) return fail("AI 请求状态异常");
    auto job = std::make_shared<AiChatJob>(
        AiChatJob{std::move(sink), clients.chat, clients.ai_base_url, request_id, *flag,
                  std::move(*token), question, conversation_id, desktop_context,
                  media_url.value_or(""), media_type.value_or(""), state});
    auto started = spawner.detached("ai-chat", [job] { ai_chat_worker(*job); });
    if (!started) {
        // No worker: the entry must not linger as a request nobody will end.
        state->finish(request_id, *flag);
        return fail("AI 请求状态异常");
    }
    return {};
}

Status start_pet_ai(const net::ClientProfiles& clients, const fw::Spawner& spawner,
                    const fw::AppHandle& app, const std::shared_ptr<account::AuthState>& auth,
                    const std::shared_ptr<AiChatState>& state, const std::string& request_id,
                    const std::string& question, const std::string& conversation_id,
                    const std::string& desktop_context, const std::optional<std::string>& media_url,
                    const std::optional<std::string>& media_type) {
    EventSink sink = [app](std::string_view event, const ojson& payload) {
        (void)app->emit(event, payload);  // a failed emit changes nothing in the flow
    };
    return start_pet_ai_with_sink(clients, spawner, std::move(sink), *auth, state, request_id,
                                  question, conversation_id, desktop_context, media_url,
                                  media_type);
}

void cancel_pet_ai(const std::shared_ptr<AiChatState>& state, const std::string& request_id) {
    state->cancel(request_id);
}

}  // namespace quillet::ai_chat
