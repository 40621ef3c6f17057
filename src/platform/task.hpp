#pragma once
// The task runtime: work handed to worker threads, and the tasks whose results are taken.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "platform/queue.hpp"

namespace platform {

/// Hands `job` to a worker thread. A worker is started whenever none is idle, so a task
/// that blocks never holds up another one. Creates the runtime on first use.
void post(std::function<void()> job);

/// Creates the process's runtime now (one worker per processor); throws std::system_error
/// when the threads cannot be made. Later calls do nothing.
void init_runtime();

template <class T>
class Task;

namespace detail {
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<Stored<T>> value;
    std::optional<errors::InstallerError> error;
    std::vector<std::function<void()>> callbacks;

    void finish() {
        std::vector<std::function<void()>> to_run;
        {
            std::lock_guard lock(mutex);
            done = true;
            to_run.swap(callbacks);
        }
        done_cv.notify_all();
        for (auto& cb : to_run) cb();
    }
};

template <class T, class F>
void run_into(TaskState<T>& state, F& f) {
    try {
        if constexpr (std::is_void_v<T>) {
            f();
            state.value.emplace();
        } else {
            state.value.emplace(f());
        }
    } catch (const errors::InstallerError& e) {
        state.error = e;
    } catch (const std::exception& e) {
        state.error = errors::InstallerError(e.what());
    } catch (...) {
        state.error = errors::InstallerError("unknown failure");
    }
}
}  // namespace detail

/// A handle on a spawned task: whether it has finished, and its value or error.
/// Copies refer to the same task.
template <class T>
class Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    bool valid() const { return static_cast<bool>(state_); }
    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    void wait() const {
        std::unique_lock lock(state_->mutex);
        state_->done_cv.wait(lock, [&] { return state_->done; });
    }
    /// Waits at most `limit`; true when the task has finished.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->done_cv.wait_for(lock, limit, [&] { return state_->done; });
    }
    /// Waits, then returns the value or throws the task's `errors::InstallerError`.
    T get() const {
        wait();
        if (state_->error) throw *state_->error;
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }
    /// Runs `callback` once the task has finished: on the finishing worker thread, or at once
    /// on this thread when it has already finished.
    void on_finished(std::function<void()> callback) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->done) {
                state_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

/// Runs `f` on the runtime. A thrown `errors::InstallerError` (or other exception, by its
/// text) becomes the task's error. `f` and everything it captured are released before the
/// task counts as finished (so a queue sender it held is closed by then).
template <class F>
auto spawn(F f) -> Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    post([state, held = std::optional<F>(std::move(f))]() mutable {
        detail::run_into<T>(*state, *held);
        held.reset();
        state->finish();
    });
    return Task<T>(state);
}

/// Runs `f` on the runtime as a task that nobody awaits or reads; its failure is dropped. The
/// process's end waits for it through `join_detached`.
void spawn_detached(std::function<void()> f);

/// Waits until every task started by `spawn_detached` has finished (also those started while
/// waiting). `main` calls this before the process ends.
void join_detached();

}  // namespace platform
