#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockedTasksNeverHoldUpOthers) {
    // More blocking tasks than processors: each waits until all have started, which only
    // happens when they really run side by side.
    const int n = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 4;
    std::latch all_started(n);
    std::vector<platform::Task<int>> tasks;
    for (int i = 0; i < n; ++i) {
        tasks.push_back(platform::spawn([&all_started, i] {
            all_started.arrive_and_wait();
            return i;
        }));
    }
    std::vector<bool> seen(n, false);
    for (const auto& task : tasks) {
        ASSERT_TRUE(task.wait_for(60s));
        seen[task.get()] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(Runtime, OnFinishedReportsTasksInCompletionOrder) {
    // Each task waits for the previous one in a chosen order, so completion order is fixed; the
    // finish callbacks report on a queue, as the window's wake-ups do.
    std::vector<int> order = {2, 0, 3, 1};
    std::vector<std::unique_ptr<std::latch>> gates;
    for (std::size_t i = 0; i < order.size(); ++i) gates.push_back(std::make_unique<std::latch>(1));
    auto [tx, rx] = platform::channel<int>();
    std::vector<platform::Task<int>> tasks;
    for (int id = 0; id < 4; ++id) {
        tasks.push_back(platform::spawn([&, id] {
            auto pos = std::find(order.begin(), order.end(), id) - order.begin();
            if (pos > 0) gates[pos - 1]->wait();
            return id;
        }));
        tasks.back().on_finished([tx = tx, id] { tx.send(id); });
    }
    std::vector<int> got;
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto id = rx.recv();
        ASSERT_TRUE(id);
        got.push_back(*id);
        gates[k]->count_down();
    }
    EXPECT_EQ(got, order);
    for (const auto& task : tasks) EXPECT_TRUE(task.is_finished());
}

TEST(Runtime, ErrorsArriveAsResults) {
    auto failing = platform::spawn([]() -> int { throw errors::InstallerError("boom"); });
    auto other = platform::spawn([]() -> int { throw std::runtime_error("plain"); });
    auto fine = platform::spawn([] {});
    try {
        failing.get();
        FAIL() << "expected an error";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), "boom");
    }
    EXPECT_THROW(other.get(), errors::InstallerError);
    EXPECT_NO_THROW(fine.get());
    EXPECT_TRUE(failing.is_finished());
}

TEST(Runtime, OnFinishedRunsOnceEvenWhenAlreadyDone) {
    std::latch release(1);
    auto task = platform::spawn([&] {
        release.wait();
        return 7;
    });
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Notified under the lock: once the waiter below has seen the count it may return and
    // destroy `changed`, and a worker notifying after unlocking would touch it after that.
    auto count = [&] {
        std::lock_guard lock(mutex);
        ++calls;
        changed.notify_all();
    };
    task.on_finished(count);
    EXPECT_FALSE(task.is_finished());
    release.count_down();
    EXPECT_EQ(task.get(), 7);
    task.on_finished(count);  // already done: runs here
    // The first callback runs on the worker after the value is stored; wait for it.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return calls >= 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(Queue, TakesWithoutWaitingAndWithTimeLimit) {
    auto [tx, rx] = platform::channel<int>();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(rx.recv_for(10ms));  // empty: times out
    EXPECT_FALSE(rx.is_closed());
    tx.send(1);
    tx.send(2);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.recv_for(10ms), 2);
}

TEST(Queue, ClosesWhenTheLastSenderGoesAndWakesEachTime) {
    auto [tx, rx] = platform::channel<std::string>();
    std::atomic<int> wakes{0};
    rx.set_wake_hook([&] { ++wakes; });
    {
        auto copy = tx;
        // The copy ends inside the task: the runtime may drop a finished task's closure later.
        auto worker = platform::spawn([copy]() mutable {
            auto mine = std::move(copy);
            mine.send("from worker");
        });
        worker.get();
    }
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(rx.is_closed());
    { auto gone = std::move(tx); }
    EXPECT_EQ(wakes.load(), 2);    // closing wakes the receiver too
    EXPECT_FALSE(rx.is_closed());  // one value still queued
    EXPECT_EQ(rx.recv(), "from worker");
    EXPECT_TRUE(rx.is_closed());
    EXPECT_FALSE(rx.recv());  // closed: returns at once
}

TEST(Queue, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = platform::channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Queue, WaitingReceiverWakesOnSendFromAnotherThread) {
    auto [tx, rx] = platform::channel<int>();
    std::latch receiving(1);
    auto sender = platform::spawn([&, tx = std::move(tx)] {
        receiving.wait();
        tx.send(42);
    });
    receiving.count_down();
    EXPECT_EQ(rx.recv_for(60s), 42);
    sender.get();
}

TEST(Runtime, JoinDetachedWaitsForEveryDetachedTask) {
    std::latch release(1);
    std::atomic<int> finished{0};
    platform::spawn_detached([&] {
        release.wait();
        ++finished;
    });
    // A failing detached task is dropped quietly and counts as finished.
    platform::spawn_detached([] { throw errors::InstallerError("dropped"); });
    auto joined = platform::spawn([] { platform::join_detached(); });
    EXPECT_FALSE(joined.wait_for(200ms)) << "returned while a detached task was still running";
    release.count_down();
    ASSERT_TRUE(joined.wait_for(60s));
    EXPECT_EQ(finished.load(), 1);
}

}  // namespace
