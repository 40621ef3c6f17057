#include <csignal>
#include <thread>

#include "platform/dialog.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

// A pool that keeps one worker per processor and starts another whenever a job arrives
// while every worker is busy. Our tasks block on the network, child processes and dialogs,
// so a fixed pool could starve; extra workers retire after a while without work.
class Pool {
public:
    explicit Pool(std::size_t core_workers) : core_(core_workers) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < core_; ++i) start_worker_locked();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size()) start_worker_locked();
        }
        ready_.notify_one();
    }

private:
    void start_worker_locked() {
        std::thread(&Pool::work, this).detach();
        ++alive_;
        ++idle_;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                bool got = ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !jobs_.empty(); });
                if (!got && alive_ > core_) {
                    --alive_;
                    --idle_;
                    return;
                }
                continue;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t core_;
    std::size_t alive_ = 0;
    std::size_t idle_ = 0;
};

std::once_flag pool_once;
// Never destroyed: workers are detached and may still be running when the process ends.
Pool* pool = nullptr;

Pool& the_pool() {
    std::call_once(pool_once, [] {
        // Writing to a pipe whose reader has gone must be an error, not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        unsigned n = std::thread::hardware_concurrency();
        pool = new Pool(n == 0 ? 1 : n);
    });
    return *pool;
}

// Tasks the process's end must wait for.
std::mutex detached_mutex;
std::condition_variable detached_done;
std::size_t detached_running = 0;

}  // namespace

void init_runtime() { the_pool(); }

void spawn_detached(std::function<void()> f) {
    {
        std::lock_guard lock(detached_mutex);
        ++detached_running;
    }
    post([f = std::move(f)]() mutable {
        try {
            f();
        } catch (...) {
            // Nobody reads a detached task's result.
        }
        f = nullptr;  // what it owns goes before the process may end
        std::lock_guard lock(detached_mutex);
        if (--detached_running == 0) detached_done.notify_all();
    });
}

void join_detached() {
    std::unique_lock lock(detached_mutex);
    detached_done.wait(lock, [] { return detached_running == 0; });
}

namespace {
std::mutex dialogs_mutex;
std::vector<Task<void>> dialogs;
}  // namespace

void track_dialog(Task<void> dialog) {
    std::lock_guard lock(dialogs_mutex);
    dialogs.push_back(std::move(dialog));
}

void wait_for_dialogs() {
    for (;;) {
        std::vector<Task<void>> pending;
        {
            std::lock_guard lock(dialogs_mutex);
            pending.swap(dialogs);
        }
        if (pending.empty()) return;
        for (auto& d : pending) d.wait();
    }
}

void post(std::function<void()> job) { the_pool().post(std::move(job)); }

}  // namespace platform
