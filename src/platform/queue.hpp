#pragma once
// Queues between threads: unbounded, many senders, one receiver, with a wake hook.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::function<void()> wake_hook;

    void wake() {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            hook = wake_hook;
        }
        if (hook) hook();
    }
};
}  // namespace detail

/// The sending end of an unbounded multi-producer queue. Copies share the queue; the queue
/// closes when the last copy is gone.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    /// Queues `value` and runs the wake hook. Returns false (dropping the value) when the
    /// receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(value));
        }
        state_->ready.notify_all();
        state_->wake();
        return true;
    }

private:
    void release() {
        if (!state_) return;
        bool closed;
        {
            std::lock_guard lock(state_->mutex);
            closed = --state_->senders == 0;
        }
        if (closed) {
            state_->ready.notify_all();
            state_->wake();
        }
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end of an unbounded queue. Move-only; when it is gone, sends fail.
template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// The next value without waiting; none when the queue is empty (or closed).
    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }
    /// The next value, waiting at most `limit`; none on time-out or when the queue closed empty.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, limit, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop_locked();
    }
    /// The next value, waiting as long as it takes; none once the queue is closed and empty.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop_locked();
    }
    /// True when every sender is gone and nothing is left to take.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->items.empty();
    }
    /// Runs `hook` after every send and when the queue closes (on the sending thread).
    void set_wake_hook(std::function<void()> hook) {
        std::lock_guard lock(state_->mutex);
        state_->wake_hook = std::move(hook);
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    std::optional<T> pop_locked() {
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A new unbounded queue: its one sender (copy it for more) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform
