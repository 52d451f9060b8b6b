#pragma once
// Running chat requests: request id -> the cancel flag shared with that request's worker.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillet::ai_chat {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class AiChatState {
  public:
    // Registers a new request under id, replacing (not cancelling) any earlier entry.
    CancelFlag start(const std::string& id) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        requests_[id] = flag;
        return flag;
    }

    // Sets the cancel flag of the entry under id; false when there is none.
    bool cancel(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(id);
        if (it == requests_.end()) return false;
        it->second->store(true);
        return true;
    }

    // Removes the entry under id only while it still holds flag, so that a newer request
    // with the same id stays registered.
    void finish(const std::string& id, const CancelFlag& flag) {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(id);
        if (it != requests_.end() && it->second == flag) requests_.erase(it);
    }

    bool contains(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return requests_.contains(id);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, CancelFlag> requests_;
};

}  // namespace quillet::ai_chat
