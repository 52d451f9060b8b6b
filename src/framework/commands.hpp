#pragma once
// The command transport: one call from a page and its answer channel.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace quillet::fw {

// Takes exactly one answer; later answers are dropped. Safe to use from any thread.
class Responder {
  public:
    using Sink = std::function<void(bool ok, const ojson& value)>;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(const ojson& value) const { send(true, value); }
    void reject(const ojson& value) const { send(false, value); }
    void reject(const std::string& text) const { send(false, ojson(text)); }
    bool answered() const;

  private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::mutex mutex;
        Sink sink;
        bool used = false;
    };
    void send(bool ok, const ojson& value) const;
    std::shared_ptr<State> state_;
};

// One call of a named command, as the framework hands it to the command handler.
struct Invoke {
    std::string name;
    // The argument object the page passed (any JSON value; not an object means every key is
    // absent). Absent when the call carried raw bytes instead of JSON.
    std::optional<ojson> args;
    std::string window_label;
    Responder responder;
};

}  // namespace quillet::fw
