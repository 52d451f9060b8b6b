#pragma once
// Running chat requests: request id -> the cancel flag shared with that request's worker.
// The map is behind one mutex; a holder that fails part-way leaves it broken for the rest of
// the run, and a broken map refuses every further use.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/seeded_hash.hpp"

namespace quillet::ai_chat {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class AiChatState {
  public:
    // Registers a new request under id, replacing (not cancelling) an earlier entry with the
    // same id. None when the map is broken.
    std::optional<CancelFlag> start(const std::string& id) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        if (broken_) return std::nullopt;
        Guard guard{broken_};
        requests_[id] = flag;
        guard.done = true;
        return flag;
    }

    // Sets the cancel flag of the entry under id; false when there is none (or broken).
    bool cancel(const std::string& id) {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        auto it = requests_.find(id);
        if (it == requests_.end()) return false;
        it->second->store(true);
        return true;
    }

    // Removes the entry under id only while it still holds flag, so that a newer request with
    // the same id stays registered and cancellable.
    void finish(const std::string& id, const CancelFlag& flag) {
        std::lock_guard lock(mutex_);
        if (broken_) return;
        auto it = requests_.find(id);
        if (it != requests_.end() && it->second == flag) requests_.erase(it);
    }

    bool contains(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return !broken_ && requests_.contains(id);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return broken_ ? 0 : requests_.size();
    }

    // Marks the map broken, as a failed holder would (tests and fault paths).
    void mark_broken() {
        std::lock_guard lock(mutex_);
        broken_ = true;
    }

  private:
    struct Guard {
        bool& broken;
        bool done = false;
        ~Guard() {
            if (!done) broken = true;
        }
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, CancelFlag, net::SeededHash> requests_;  // ids from the pages
    bool broken_ = false;
};

}  // namespace quillet::ai_chat
