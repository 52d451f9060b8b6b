/*
 * The first send marks the shared state used and takes its sink; every later send returns early.
 */
#include "framework/commands.hpp"

namespace quillet::fw {

bool Responder::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->used;
}

void Responder::send(bool ok, const ojson& value) const {
    Sink sink;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->used) return;
        state_->used = true;
        sink = std::move(state_->sink);
    }
    // Runs outside the lock, so a sink calling answered() cannot deadlock.
    if (sink) sink(ok, value);
}

}  // namespace quillet::fw
