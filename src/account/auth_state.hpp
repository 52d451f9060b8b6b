#pragma once
// The sign-in state shared by every command and background thread: three independent slots,
// each behind its own reader-writer lock. Copies of an AuthState share the same slots.
//
// A slot whose writer fails part-way (throws while holding the write lock) is marked broken
// for the rest of the run: it then reads as empty and refuses further changes.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace quillet::account {

template <class T>
class LockedSlot {
  public:
    // A copy of the value; none when empty or broken.
    std::optional<T> read() const {
        std::shared_lock lock(mutex_);
        if (broken_) return std::nullopt;
        return value_;
    }

    bool broken() const {
        std::shared_lock lock(mutex_);
        return broken_;
    }

    // Runs change(std::optional<T>&) under the write lock. Answers false without running it
    // when the slot is broken. When change throws, the slot is marked broken and the exception
    // goes on to the caller. The result of change, when it has one, is returned inside the
    // optional.
    template <class F>
    auto write(F&& change) {
        using R = std::invoke_result_t<F, std::optional<T>&>;
        std::unique_lock lock(mutex_);
        if constexpr (std::is_void_v<R>) {
            if (broken_) return false;
            run_guarded(change);
            return true;
        } else {
            if (broken_) return std::optional<R>();
            return std::optional<R>(run_guarded(change));
        }
    }

    // Marks the slot broken, as a failed writer would (tests and fault paths).
    void mark_broken() {
        std::unique_lock lock(mutex_);
        broken_ = true;
    }

  private:
    template <class F>
    decltype(auto) run_guarded(F& change) {
        struct Guard {
            bool& broken;
            bool done = false;
            ~Guard() {
                if (!done) broken = true;
            }
        } guard{broken_};
        if constexpr (std::is_void_v<std::invoke_result_t<F, std::optional<T>&>>) {
            change(value_);
            guard.done = true;
        } else {
            auto result = change(value_);
            guard.done = true;
            return result;
        }
    }

    mutable std::shared_mutex mutex_;
    std::optional<T> value_;
    bool broken_ = false;
};

// Tells commands whether the start-up restore of the saved sign-in is still running, so
// that a command reading the sign-in right after start waits for it. The wait is bounded
// from the moment the restore started: once that bound has passed nobody waits any more.
class RestoreGate {
  public:
    void mark_started() {
        std::lock_guard lock(mutex_);
        if (finished_ || running_) return;
        running_ = true;
        started_ = std::chrono::steady_clock::now();
    }
    void mark_finished() {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            finished_ = true;
        }
        changed_.notify_all();
    }
    // Waits while a restore is running, until at most max after it started.
    void wait(std::chrono::milliseconds max) {
        std::unique_lock lock(mutex_);
        if (!running_) return;
        changed_.wait_until(lock, started_ + max, [&] { return !running_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_{};
};

class AuthState {
  public:
    AuthState()
        : token_(std::make_shared<LockedSlot<std::string>>()),
          device_id_(std::make_shared<LockedSlot<std::string>>()),
          storage_dir_(std::make_shared<LockedSlot<std::filesystem::path>>()),
          restore_(std::make_shared<RestoreGate>()) {}

    LockedSlot<std::string>& token() const { return *token_; }
    LockedSlot<std::string>& device_id() const { return *device_id_; }
    LockedSlot<std::filesystem::path>& storage_dir() const { return *storage_dir_; }

    // Start-up marks the restore as started before the event loop handles commands and as
    // finished when restore_local_auth has returned.
    void mark_restore_started() const { restore_->mark_started(); }
    void mark_restore_finished() const { restore_->mark_finished(); }
    // Called by operations that read the sign-in; waits for a running restore, at most
    // restore_wait_limit().
    void wait_for_restore() const { restore_->wait(restore_wait_limit_); }
    void set_restore_wait_limit(std::chrono::milliseconds limit) { restore_wait_limit_ = limit; }
    std::chrono::milliseconds restore_wait_limit() const { return restore_wait_limit_; }

  private:
    std::shared_ptr<LockedSlot<std::string>> token_;
    std::shared_ptr<LockedSlot<std::string>> device_id_;
    std::shared_ptr<LockedSlot<std::filesystem::path>> storage_dir_;
    std::shared_ptr<RestoreGate> restore_;
    std::chrono::milliseconds restore_wait_limit_{1000};
};

}  // namespace quillet::account
