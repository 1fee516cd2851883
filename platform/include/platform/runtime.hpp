#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// Time as background loops see it. Loops take a Clock instead of calling the system so that
// tests can check a back-off schedule without waiting through it.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits `duration`; false when `stop` was requested before it passed.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

// The process's real clock, shared by everyone who was not handed another one.
Clock& system_clock();

// A clock whose sleeps return at once and move its time forward by the amount asked for.
// It remembers every sleep, so a test reads the schedule a loop followed.
class ManualClock final : public Clock {
public:
    time_point now() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
    void advance(std::chrono::milliseconds duration);
    std::vector<std::chrono::milliseconds> sleeps() const;
    // Called after each sleep, outside the clock's lock; tests use it to act at a point of
    // the schedule (stop a loop after the third wait, say).
    void on_sleep(std::function<void(std::chrono::milliseconds)> hook);

private:
    mutable std::mutex mutex_;
    time_point now_{std::chrono::hours(1)};
    std::vector<std::chrono::milliseconds> sleeps_;
    std::shared_ptr<std::function<void(std::chrono::milliseconds)>> hook_;
};

// A wait that ends early when `stop` is requested; false then.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

// A one-value channel. The receiver learns when the sender was dropped without sending, so a
// task that died reads as "closed" instead of leaving its waiter hanging.
template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable_any ready;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    enum class Missing { Closed, TimedOut, Stopped };

    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        // Hands the value over; false when the receiver is gone or a value was sent before.
        bool send(T value) {
            if (!state_) return false;
            auto state = std::move(state_);
            std::unique_lock lock(state->mutex);
            state->sender_gone = true;
            bool taken = !state->receiver_gone && !state->value;
            if (taken) state->value.emplace(std::move(value));
            lock.unlock();
            state->ready.notify_all();
            return taken;
        }
        bool valid() const { return state_ != nullptr; }

    private:
        void close() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                state_->sender_gone = true;
            }
            state_->ready.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { close(); }

        // Waits for the value; Closed when the sender went away without one.
        std::expected<T, Missing> recv(std::stop_token stop = {}) {
            if (!state_) return std::unexpected(Missing::Closed);
            std::unique_lock lock(state_->mutex);
            bool done = state_->ready.wait(lock, stop, [&] { return state_->value || state_->sender_gone; });
            if (!done) return std::unexpected(Missing::Stopped);
            return take(lock);
        }

        std::expected<T, Missing> recv_for(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
            if (!state_) return std::unexpected(Missing::Closed);
            std::unique_lock lock(state_->mutex);
            bool done = state_->ready.wait_for(lock, stop, timeout,
                                               [&] { return state_->value || state_->sender_gone; });
            if (!done) return std::unexpected(stop.stop_requested() ? Missing::Stopped : Missing::TimedOut);
            return take(lock);
        }

        std::expected<T, Missing> try_recv() {
            if (!state_) return std::unexpected(Missing::Closed);
            std::unique_lock lock(state_->mutex);
            if (!state_->value && !state_->sender_gone) return std::unexpected(Missing::TimedOut);
            return take(lock);
        }

    private:
        std::expected<T, Missing> take(std::unique_lock<std::mutex>&) {
            if (!state_->value) return std::unexpected(Missing::Closed);
            T value = std::move(*state_->value);
            state_->value.reset();
            state_->sender_gone = true;
            return value;
        }
        void close() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->value.reset();
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// Threads that run tasks handed to them. The pool starts threads as work arrives, up to
// `max_threads`, so a task that blocks (a long poll, a plan) never holds back the others
// until that many are busy; beyond that, tasks wait their turn. Dropping the pool asks
// every running task to stop through its stop_token, drops tasks that never started and
// joins the threads.
class Pool {
public:
    using Task = std::function<void(std::stop_token)>;

    explicit Pool(std::size_t max_threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void spawn(Task task);

    // Runs `work` on the pool and gives the receiving end of its result. A task that threw,
    // or was dropped at shutdown, reads as closed.
    template <class F>
    auto run(F work) -> typename OneShot<std::invoke_result_t<F>>::Receiver {
        using T = std::invoke_result_t<F>;
        auto [sender, receiver] = OneShot<T>::make();
        auto shared_sender = std::make_shared<typename OneShot<T>::Sender>(std::move(sender));
        spawn([shared_sender, work = std::move(work)](std::stop_token) mutable {
            shared_sender->send(work());
        });
        return std::move(receiver);
    }

    std::size_t threads() const;

private:
    void serve(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Task> queue_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool closing_ = false;
};

// The asynchronous runtime: one pool for asynchronous commands and background loops, a
// separate one for blocking work (plans, runs, scans, file reads), so a burst of file work
// never delays a command's answer.
class Runtime {
public:
    Runtime(std::size_t task_threads = 32, std::size_t blocking_threads = 32)
        : blocking_(blocking_threads), tasks_(task_threads) {}

    Pool& tasks() { return tasks_; }
    Pool& blocking() { return blocking_; }

    void spawn(Pool::Task task) { tasks_.spawn(std::move(task)); }
    template <class F>
    auto run_blocking(F work) {
        return blocking_.run(std::move(work));
    }

private:
    // Declared in this order so that blocking work ends after the tasks that wait for it.
    Pool blocking_;
    Pool tasks_;
};

}  // namespace platform
