/*
 * Supplies interruptible sleeping, a real and a hand-driven clock, and a pool that starts threads
 * on demand. Both clocks' sleeps return false once a stop is requested, so callers can use either
 * in the same loop. The pool's threads share one queue under one mutex, and tasks run with that
 * mutex released.
 */
#include "platform/runtime.hpp"

#include <cstdio>
#include <exception>

namespace platform {

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nothing but a stop request ends the wait early.
    never.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    return platform::sleep_for(duration, std::move(stop));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

ManualClock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    // A sleep that is already stopped neither moves the time nor gets recorded.
    if (stop.stop_requested()) return false;
    std::shared_ptr<std::function<void(std::chrono::milliseconds)>> hook;
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        sleeps_.push_back(duration);
        hook = hook_;
    }
    // Runs without the lock, so the hook may call now() or advance(); the shared pointer keeps it
    // alive if on_sleep replaces it meanwhile.
    if (hook && *hook) (*hook)(duration);
    return !stop.stop_requested();
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void ManualClock::on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::make_shared<std::function<void(std::chrono::milliseconds)>>(std::move(hook));
}

Pool::Pool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

// Tasks already running get a stop request and are waited for, so one that ignores its token holds
// up the destructor.
Pool::~Pool() {
    std::vector<std::jthread> threads;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.request_stop();
    wake_.notify_all();
    // Dropping unstarted tasks outside the lock closes their one-shot senders.
    dropped.clear();
    // Joins the threads. The lock must be free here, since serve needs it to wake and return.
    threads.clear();
}

void Pool::spawn(Task task) {
    std::unique_lock lock(mutex_);
    if (closing_) return;
    queue_.push_back(std::move(task));
    // Compares waiting threads with queued tasks, not just with zero: one idle thread and two
    // queued tasks start another thread, up to the limit.
    if (idle_ < queue_.size() && threads_.size() < max_threads_)
        threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
    lock.unlock();
    wake_.notify_one();
}

std::size_t Pool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void Pool::serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool got = wake_.wait(lock, stop, [&] { return !queue_.empty() || closing_; });
        --idle_;
        // A closing pool ends the thread before it touches the queue, which the destructor has
        // emptied.
        if (!got || closing_) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task(stop);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "A background task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "A background task failed.\n");
        }
        // Destroys what the task captured before the lock is taken again, so those destructors may
        // call spawn without deadlock.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace platform
