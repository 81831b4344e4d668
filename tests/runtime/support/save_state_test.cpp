/*
 * Tests the count of background save-state writes in flight. beginBackgroundWrite raises the
 * count, and finishBackgroundWrite lowers it and records the WriteResult that lastWriteResult
 * returns. waitForWrites(ms) waits up to the timeout for the count to reach zero and reports
 * whether it did. Finishing writers on other threads end the wait, and an exit handler drains
 * writes still in flight. Every test balances its begins with finishes so the next one starts at
 * zero. The harness tests check the vblank counter and the RT_RENDER switch, which is read once at
 * start-up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "child_process.h"
#include "runtime/support/ps2_save_state.h"
#include "runtime/support/ps2_test.h"

namespace {

using namespace std::chrono_literals;

// With nothing in flight, even a zero timeout succeeds at once.
TEST(SaveStateWrites, NoWriteInFlightReturnsTrueAtOnce) {
    ASSERT_EQ(ps2_save_state::writesInFlight(), 0);
    EXPECT_TRUE(ps2_save_state::waitForWrites(0));
    EXPECT_TRUE(ps2_save_state::waitForWrites(1000));
}

// A wait with a write in flight fails. The 20 ms wait must last its whole timeout before giving
// up.
TEST(SaveStateWrites, ZeroTimeoutWithAWriteInFlightReturnsFalse) {
    ps2_save_state::beginBackgroundWrite();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ps2_save_state::waitForWrites(0));
    EXPECT_FALSE(ps2_save_state::waitForWrites(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // A default WriteResult is enough to end the write and bring the count back to zero.
    ps2_save_state::finishBackgroundWrite({});
    EXPECT_TRUE(ps2_save_state::waitForWrites(0));
}

TEST(SaveStateWrites, AFinishingWriterEndsTheWaitEarly) {
    ps2_save_state::beginBackgroundWrite();
    std::atomic<bool> waiting{false};
    // The writer spins until the main thread is about to wait. It then sleeps 10 ms so its finish
    // arrives while the wait is blocked.
    std::thread writer([&] {
        while (!waiting.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(10ms);
        ps2_save_state::WriteResult result;
        result.ok = true;
        result.path = "slot0.state";
        ps2_save_state::finishBackgroundWrite(result);
    });
    waiting = true;
    // A long timeout: the writer's notification, not the deadline, ends it.
    EXPECT_TRUE(ps2_save_state::waitForWrites(60000));
    writer.join();
    EXPECT_EQ(ps2_save_state::writesInFlight(), 0);
    // The result passed to finishBackgroundWrite is the one lastWriteResult returns.
    EXPECT_EQ(ps2_save_state::lastWriteResult().path, "slot0.state");
}

// All four begins come before any writer starts, so the count is 4 when waiting begins. The
// writers finish after 0, 2, 4 and 6 ms, and the wait must outlast the last of them.
TEST(SaveStateWrites, WaitsForEveryWriteInFlight) {
    constexpr int kWriters = 4;
    for (int i = 0; i < kWriters; ++i) {
        ps2_save_state::beginBackgroundWrite();
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * i));
            ps2_save_state::finishBackgroundWrite({});
        });
    }
    EXPECT_TRUE(ps2_save_state::waitForWrites(60000));
    EXPECT_EQ(ps2_save_state::writesInFlight(), 0);
    for (auto& w : writers) {
        w.join();
    }
}

// The exit drain waits for a write in flight; a writer finishing after the
// drain gave up still finds the write state alive.
TEST(SaveStateWrites, ExitDrainWaitsForAWriterThenExits) {
    // The child begins a write, starts a detached writer and calls exit at once. "writer finished"
    // appears only if the exit drain held the process open until the writer printed.
    EXPECT_IN_CHILD(([] {
                        ps2_save_state::beginBackgroundWrite();
                        std::thread([] {
                            std::this_thread::sleep_for(50ms);
                            // Printed before the write ends: once it ends the
                            // drain may let the process exit at any moment.
                            std::fprintf(stderr, "writer finished\n");
                            std::fflush(stderr);
                            ps2_save_state::finishBackgroundWrite({});
                        }).detach();
                        std::fflush(stderr);
                        std::exit(0);  // runs the exit handlers, among them the drain
                        // Never reached, since exit does not return; it only satisfies the
                        // lambda's bool return type.
                        return true;
                    }),
                    "writer finished");
}

TEST(TestHarnessState, VblankCounterStartsAtZeroUnderItsMutex) {
    // The harness globals are read under g_mutex; in a fresh test process the vblank counter is
    // still zero.
    std::lock_guard<std::mutex> lock(ps2_test::g_mutex);
    EXPECT_EQ(ps2_test::g_currentVblank, 0u);
}

TEST(TestHarnessState, RenderSwitchRule) {
    struct Case {
        const char* value;
        bool rendering;
    };
    // In these cases a value is off only when its first character is '0': "0", "0x" and "00"
    // disable rendering, while unset, empty, "yes" and " 0" enable it.
    const Case cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"yes", true},
                          {"0", false},   {"0x", false}, {"00", false}, {" 0", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(ps2_test::renderingFromEnv(c.value), c.rendering) << (c.value ? c.value : "(unset)");
    }
}

// RT_RENDER is read once during static initialisation: each value in a fresh
// process, and a change after start-up has no effect.
TEST(TestHarnessState, RenderSwitchIsReadAtStartUp) {
    struct Case {
        std::optional<std::string> value;
        const char* expected;
    };
    const Case cases[] = {{std::nullopt, "rendering=1"}, {"", "rendering=1"}, {"1", "rendering=1"},
                          {"yes", "rendering=1"},        {"0", "rendering=0"}, {"0x", "rendering=0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? *c.value : "(unset)");
        // Sets RT_RENDER for this case, with nullopt standing for unset, so the child starts up
        // with that value.
        test_support::ScopedEnv env("RT_RENDER", c.value);
        EXPECT_IN_CHILD(([] {
                            const bool atStart = ps2_test::renderingEnabled();
                            // A later change is not seen.
                            setenv("RT_RENDER", atStart ? "0" : "1", 1);
                            const bool later = ps2_test::renderingEnabled();
                            std::fprintf(stderr, "rendering=%d\n", atStart ? 1 : 0);
                            return later == atStart;
                        }),
                        c.expected);
    }
}

}  // namespace
