#pragma once
// What the operating system gives the installer: the task runtime, queues, child processes
// and the process arguments. One header; the sources are per operating system.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "errors.hpp"

namespace platform {

// ---------------------------------------------------------------------------------------------
// Queues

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

// ---------------------------------------------------------------------------------------------
// Task runtime

/// Hands `job` to a worker thread. A worker is started whenever none is idle, so a task
/// that blocks never holds up another one. Creates the runtime on first use.
void post(std::function<void()> job);

/// Creates the process's runtime now (one worker per processor); throws std::system_error
/// when the threads cannot be made. Later calls do nothing.
void init_runtime();

/// Number of worker threads currently alive (for tests and diagnostics).
std::size_t worker_count();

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

/// A set of tasks whose members are taken in the order they finish.
template <class T>
class TaskSet {
public:
    TaskSet() {
        auto [tx, rx] = channel<std::size_t>();
        done_tx_ = std::make_shared<Sender<std::size_t>>(std::move(tx));
        done_rx_ = std::make_shared<Receiver<std::size_t>>(std::move(rx));
    }
    template <class F>
    void spawn(F f) {
        auto task = platform::spawn(std::move(f));
        std::size_t index = tasks_.size();
        tasks_.push_back(task);
        ++pending_;
        auto tx = done_tx_;
        task.on_finished([tx, index] { tx->send(index); });
    }
    /// Tasks not yet taken.
    std::size_t size() const { return pending_; }
    bool empty() const { return pending_ == 0; }
    /// Waits for the next task to finish and returns it; none when the set is empty.
    std::optional<Task<T>> join_next() {
        if (pending_ == 0) return std::nullopt;
        auto index = done_rx_->recv();
        --pending_;
        return tasks_[*index];
    }
    /// A flag that members may watch to stop early; set by `cancel`.
    std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancelled_; }
    /// Asks the members to stop and forgets them; their results are dropped.
    void cancel() {
        cancelled_->store(true);
        pending_ = 0;
    }

private:
    std::vector<Task<T>> tasks_;
    std::size_t pending_ = 0;
    std::shared_ptr<Sender<std::size_t>> done_tx_;
    std::shared_ptr<Receiver<std::size_t>> done_rx_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

/// Runs `f` on the runtime as a task that nobody awaits or reads; its failure is dropped. The
/// process's end waits for it through `join_detached`.
void spawn_detached(std::function<void()> f);

/// Waits until every task started by `spawn_detached` has finished (also those started while
/// waiting). `main` calls this before the process ends.
void join_detached();

// ---------------------------------------------------------------------------------------------
// Child processes

/// What a child's standard stream is connected to.
enum class Stdio { Inherit, Null, Pipe };

/// A child program: an argument vector (never a shell line), the first entry looked up on PATH.
struct ProcessSpec {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    /// Written to standard input when it is a pipe, which is then closed.
    std::string stdin_text;
    /// Changes to the inherited environment, in order: "NAME=value" sets NAME, "NAME" alone
    /// removes it.
    std::vector<std::string> environment;
};

/// How a child ended, with whatever its piped streams carried.
struct ProcessResult {
    int exit_code = -1;      ///< the exit status, or 128 + signal number
    bool signalled = false;  ///< ended by a signal
    std::string out;         ///< standard output when piped
    std::string err;         ///< standard error when piped
    bool success() const { return !signalled && exit_code == 0; }
};

/// A started child process. Move-only. Dropping it without `wait` leaves the child running.
class Child {
public:
    /// Starts the program; throws `errors::InstallerError` naming it when it cannot start
    /// (not found, not executable, working directory missing).
    static Child start(const ProcessSpec& spec);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    /// Feeds standard input, collects piped output, and waits for the exit.
    ProcessResult wait();
    pid_t pid() const { return pid_; }
    /// Sends `signal` to the child (no effect once it has been waited for).
    void kill(int signal) const;

private:
    Child() = default;
    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string stdin_text_;
    bool waited_ = false;
};

/// Starts `spec` and waits for it.
ProcessResult run_process(const ProcessSpec& spec);

/// True when `program` is found on PATH (or is an executable path).
bool program_exists(const std::string& program);

// ---------------------------------------------------------------------------------------------
// Native message dialogs

/// The information level of a message dialog (its icon).
enum class MessageLevel { Info, Warning, Error };

/// A message box of the operating system, shown outside any window of the program.
struct MessageDialog {
    MessageLevel level = MessageLevel::Info;
    std::string title;
    std::string text;                  ///< shown as plain text (no markup)
    std::vector<std::string> buttons;  ///< one to three labels, in row order
};

/// The argument vector that shows `dialog` with zenity: markup off, no parent window; one
/// button gives an --info/--warning/--error box, two or three a --question box whose third
/// label is an extra button.
std::vector<std::string> message_dialog_argv(const MessageDialog& dialog);

/// Shows `dialog` and waits for the user (blocks the calling thread). Returns the index of
/// the pressed button, or none when the dialog was closed without one or could not be shown
/// at all (no dialog program, no display).
std::optional<std::size_t> show_message_dialog(const MessageDialog& dialog);

// ---------------------------------------------------------------------------------------------
// Folder picker and browser

/// A folder picker of the operating system.
struct FolderPicker {
    std::optional<std::filesystem::path> start_dir;  ///< the folder it opens in; none: its own choice
    std::optional<unsigned long> parent_window;      ///< the X11 window it belongs to, when known
};

/// The argument vector that shows `picker` with zenity: a directory selection, starting in
/// `start_dir` (given with a trailing "/", so zenity opens the folder itself), attached to
/// `parent_window`.
std::vector<std::string> folder_picker_argv(const FolderPicker& picker);

/// Shows `picker` and waits for the user (blocks the calling thread). Returns the picked
/// folder's path as zenity printed it (bytes, without the final line break), or none when the
/// picker was cancelled, failed, could not be shown at all, or printed a path that is not an
/// existing directory. Dialogs run with a UTF-8 character set (LC_ALL unset, LC_CTYPE
/// C.UTF-8) and the user's LANG, LC_MESSAGES and LANGUAGE.
std::optional<std::string> pick_folder(const FolderPicker& picker);

/// Asks the desktop to open `url` in the user's default web browser (xdg-open) and waits for
/// the opener to finish (blocks the calling thread). Returns false when it could not be started
/// or reported a failure.
bool open_url(const std::string& url);

// ---------------------------------------------------------------------------------------------
// Clipboard

/// Puts `text` on the system clipboard through the desktop's clipboard program (wl-copy when
/// WAYLAND_DISPLAY is set, else xclip), which keeps holding it in the background; throws
/// `errors::InstallerError` when the program cannot be started or reports a failure.
void set_clipboard(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Process arguments

/// Records the process arguments (program name included); `main` calls this first.
void set_arguments(int argc, char** argv);
/// The process arguments as given, program name included; never fails on non-UTF-8 bytes.
const std::vector<std::string>& arguments();

}  // namespace platform
