/*
 * Checks one-shot channels, the thread pool and the manual clock at their edges. A receive that
 * yields no value says why: Closed, TimedOut or Stopped. Pool::run hands back the same kind of
 * receiver, so a task that throws or is dropped from the queue reads as Closed.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

TEST(OneShot, DeliversTheValueOnce) {
    auto [sender, receiver] = platform::OneShot<int>::make();
    EXPECT_TRUE(sender.send(7));
    auto got = receiver.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
    // The sender is still in scope here, so it is the single delivery that closes the channel, not
    // the sender's end.
    EXPECT_EQ(receiver.try_recv().error(), platform::OneShot<int>::Missing::Closed);
}

TEST(OneShot, DroppedSenderReadsAsClosed) {
    auto [sender, receiver] = platform::OneShot<std::string>::make();
    // The lambda is mutable so that the sender can be moved on into gone, whose end destroys it
    // after 10ms without a send.
    std::jthread dropper([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(10ms);
        auto gone = std::move(s);
    });
    EXPECT_EQ(receiver.recv().error(), platform::OneShot<std::string>::Missing::Closed);
}

TEST(OneShot, TimeoutAndStopAreTold) {
    auto [sender, receiver] = platform::OneShot<int>::make();
    EXPECT_EQ(receiver.recv_for(5ms).error(), platform::OneShot<int>::Missing::TimedOut);
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the call and no value is there, so recv must return at once
    // instead of blocking.
    EXPECT_EQ(receiver.recv(stop.get_token()).error(), platform::OneShot<int>::Missing::Stopped);
    // The value still arrives after a timed-out wait.
    EXPECT_TRUE(sender.send(3));
    EXPECT_EQ(*receiver.recv_for(5ms), 3);
}

TEST(OneShot, SendingToAGoneReceiverFails) {
    // Moving the receiver into a variable of the inner block destroys it before the send.
    auto [sender, receiver] = platform::OneShot<int>::make();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
}

TEST(Pool, RunsWorkAndReportsAFailedTaskAsClosed) {
    platform::Pool pool(4);
    auto good = pool.run([] { return 41 + 1; });
    // The return type is spelled out because a body that only throws would be deduced as void,
    // giving a different receiver type.
    auto bad = pool.run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(*good.recv(), 42);
    EXPECT_EQ(bad.recv().error(), platform::OneShot<int>::Missing::Closed);
}

TEST(Pool, BlockingTasksDoNotHoldBackOthers) {
    platform::Pool pool(8);
    std::atomic<int> started = 0;
    std::vector<platform::OneShot<bool>::Receiver> waits;
    for (int i = 0; i < 4; ++i)
        waits.push_back(pool.run([&] {
            // The polling below ends after 2000 steps of 1ms, so a task that never sees the other
            // three returns false after roughly two seconds.
            ++started;
            // Each task waits until all four run at once; a pool of one thread would hang here.
            for (int t = 0; t < 2000 && started < 4; ++t) std::this_thread::sleep_for(1ms);
            return started.load() == 4;
        }));
    // Receiving every result also means that the tasks are done with started, which is destroyed
    // before the pool.
    for (auto& wait : waits) EXPECT_TRUE(*wait.recv());
    EXPECT_LE(pool.threads(), 8u);
}

TEST(Pool, DroppingThePoolStopsRunningWaitsAndDropsQueuedWork) {
    std::atomic<bool> woke_early = false;
    std::atomic<bool> sleeping = false;
    auto started_at = std::chrono::steady_clock::now();
    platform::OneShot<int>::Receiver never_ran;
    {
        // With a single thread the sleeper occupies the whole pool, so the task given to run stays
        // queued until the pool is dropped.
        platform::Pool pool(1);
        pool.spawn([&](std::stop_token stop) {
            sleeping = true;
            // sleep_for gives false when the stop cuts it short, so woke_early becomes true only
            // in that case.
            woke_early = !platform::sleep_for(60s, stop);
        });
        never_ran = pool.run([] { return 1; });
        // On a loaded machine the one thread may take a while to pick the task up; the pool must be
        // dropped while it sleeps, not before it started.
        for (int t = 0; t < 5000 && !sleeping; ++t) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(sleeping);
    }
    EXPECT_TRUE(woke_early);
    // The span includes up to about 5s of waiting for the sleeper to start, and still lies far
    // below its 60s.
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 10s);
    EXPECT_EQ(never_ran.recv().error(), platform::OneShot<int>::Missing::Closed);
}

TEST(ManualClock, SleepsMoveTimeWithoutWaiting) {
    platform::ManualClock clock;
    auto start = clock.now();
    std::vector<std::chrono::milliseconds> seen;
    clock.on_sleep([&](std::chrono::milliseconds d) { seen.push_back(d); });
    EXPECT_TRUE(clock.sleep_for(2s, {}));
    EXPECT_TRUE(clock.sleep_for(4s, {}));
    clock.advance(500ms);
    // 2s + 4s + 500ms = 6500ms. Only the two sleeps are recorded; advance moves the time without
    // counting as one.
    EXPECT_EQ(clock.now() - start, 6500ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
    EXPECT_EQ(seen, clock.sleeps());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
}

}  // namespace
