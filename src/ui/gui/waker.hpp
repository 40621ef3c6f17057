#pragma once
// Waking the window from other threads, so it can sleep while nothing happens.
#include <atomic>
#include <functional>
#include <mutex>

namespace ui::gui {

/// Asks the window for a new frame. Any thread may call `wake`; the window shell attaches
/// its toolkit's wake-up while the window exists and detaches it before the window goes, so a
/// late task never reaches a toolkit that is gone.
class Waker {
public:
    /// Marks a frame as wanted and, while attached, runs the toolkit's wake-up.
    void wake() {
        woken_.store(true);
        std::lock_guard lock(mutex_);
        if (post_) post_();
    }
    /// True (once) when `wake` was called since the last `take`.
    bool take() { return woken_.exchange(false); }
    /// True when `wake` was called since the last `take`, without taking it.
    bool pending() const { return woken_.load(); }
    /// Sets the toolkit's wake-up (thread-safe; must itself be callable from any thread).
    void attach(std::function<void()> post) {
        std::lock_guard lock(mutex_);
        post_ = std::move(post);
    }
    /// Removes the wake-up; returns once no call to it is running.
    void detach() { attach({}); }

private:
    std::atomic<bool> woken_{false};
    std::mutex mutex_;
    std::function<void()> post_;
};

}  // namespace ui::gui
