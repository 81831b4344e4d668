/*
 * Tests the runtime log, where each non-empty append becomes an entry with a sequence number, kept
 * in a bounded buffer that can be snapshotted, cleared and paused. The fixture gives every test an
 * empty, unpaused log. Tests that depend on absolute numbers run in a fresh child process through
 * EXPECT_IN_CHILD. The others read the next number first and compare entries against it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "runtime/support/ps2_log.h"

namespace {

// Returns the number the next stored entry will get, read while holding the log's mutex.
uint64_t nextSeq() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_next_seq();
}

class RuntimeLog : public ::testing::Test {
protected:
    // Unpausing and clearing here gives each test an empty, active log, whatever the previous test
    // left behind.
    void SetUp() override {
        ps2_log::set_runtime_log_paused(false);
        ps2_log::clear_runtime_log();
    }
    // Unpausing again keeps a test that fails while paused from silencing the tests after it.
    void TearDown() override { ps2_log::set_runtime_log_paused(false); }
};

TEST_F(RuntimeLog, FirstEntryInAFreshProcessHasSequenceOne) {
    // The parent's counter has already moved on, so only a child can see the first number. The
    // child prints its findings to stderr so the expected text can be matched against them.
    EXPECT_IN_CHILD(([] {
                        ps2_log::append_runtime_log_text("first\n");
                        const auto log = ps2_log::runtime_log_snapshot();
                        std::fprintf(stderr, "count=%zu seq=%llu\n", log.size(),
                                     log.empty() ? 0ull : static_cast<unsigned long long>(log[0].seq));
                        return log.size() == 1 && log[0].seq == 1 && log[0].text == "first\n";
                    }),
                    "count=1 seq=1");
}

// An empty append stores nothing and does not take a number.
TEST_F(RuntimeLog, EmptyTextLeavesLogAndCounterUnchanged) {
    const uint64_t before = nextSeq();
    ps2_log::append_runtime_log_text("");
    EXPECT_TRUE(ps2_log::runtime_log_snapshot().empty());
    EXPECT_EQ(nextSeq(), before);
}

TEST_F(RuntimeLog, StoresTextExactlyWithNumbersInOrder) {
    const uint64_t base = nextSeq();
    // The texts cover a bracketed report line, text without a trailing newline, an embedded NUL
    // (the explicit length 10 keeps the bytes after it) and a bare newline. Each must come back
    // byte for byte, numbered base, base+1 and so on.
    const std::vector<std::string> texts = {"[VU1 reserved upper] cycle=3 pc=0x10 instruction=0x1ff\n",
                                            "no newline", std::string("nul\0inside", 10), "\n"};
    for (const auto& t : texts) {
        ps2_log::append_runtime_log_text(t);
    }
    const auto log = ps2_log::runtime_log_snapshot();
    ASSERT_EQ(log.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(log[i].seq, base + i);
        EXPECT_EQ(log[i].text, texts[i]);
    }
}

// With a capacity of 4096, the 4097th append evicts the oldest entry, entry 1.
TEST_F(RuntimeLog, KeepsTheNewest4096Entries) {
    // In a fresh process the numbers are absolute: 4097 appends keep 2 to 4097.
    EXPECT_IN_CHILD(([] {
                        for (int i = 1; i <= 4097; ++i) {
                            ps2_log::append_runtime_log_text("line " + std::to_string(i));
                        }
                        const auto log = ps2_log::runtime_log_snapshot();
                        bool ok = log.size() == 4096 && log.front().seq == 2 && log.front().text == "line 2" &&
                                  log.back().seq == 4097 && log.back().text == "line 4097";
                        // Checks that the numbers across the whole buffer have no gaps.
                        for (std::size_t i = 1; ok && i < log.size(); ++i) {
                            ok = log[i].seq == log[i - 1].seq + 1;
                        }
                        std::fprintf(stderr, "size=%zu front=%llu back=%llu\n", log.size(),
                                     static_cast<unsigned long long>(log.front().seq),
                                     static_cast<unsigned long long>(log.back().seq));
                        return ok;
                    }),
                    "size=4096 front=2 back=4097");
}

// After one stored append the counter stands at base+1. Ten paused appends leave it there, so
// "after" receives base+1.
TEST_F(RuntimeLog, PausedAppendsAreDroppedWithoutUsingANumber) {
    const uint64_t base = nextSeq();
    ps2_log::append_runtime_log_text("before");
    ps2_log::set_runtime_log_paused(true);
    for (int i = 0; i < 10; ++i) {
        ps2_log::append_runtime_log_text("dropped");
    }
    EXPECT_EQ(nextSeq(), base + 1);
    ps2_log::set_runtime_log_paused(false);
    ps2_log::append_runtime_log_text("after");
    const auto log = ps2_log::runtime_log_snapshot();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].seq, base);
    EXPECT_EQ(log[1].seq, base + 1);
    EXPECT_EQ(log[1].text, "after");
}

TEST_F(RuntimeLog, ConcurrentAppendsGetConsecutiveNumbersAndIntactTexts) {
    constexpr int kThreads = 8;
    // 8 × 400 = 3200 is below the 4096 capacity, so no entry is evicted and position i must hold
    // number base+i.
    constexpr int kPerThread = 400;  // 3200 entries: all stay in the log
    const uint64_t base = nextSeq();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Padding each line with i % 50 'x's gives the lines different lengths, so torn or
                // interleaved writes would show up.
                ps2_log::append_runtime_log_text("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                                 std::string(static_cast<std::size_t>(i % 50), 'x') + "\n");
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto log = ps2_log::runtime_log_snapshot();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<int, int> nextLine;
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Consecutive numbers in snapshot order show that numbering and storing happen as one step
        // per append.
        EXPECT_EQ(log[i].seq, base + i);
        int t = -1, line = -1;
        // The thread and line numbers are parsed back so the exact expected text can be rebuilt
        // and compared.
        ASSERT_EQ(std::sscanf(log[i].text.c_str(), "thread %d line %d", &t, &line), 2) << log[i].text;
        const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(line) +
                                     std::string(static_cast<std::size_t>(line % 50), 'x') + "\n";
        EXPECT_EQ(log[i].text, expected);
        // Each thread's own lines appear in the order it appended them.
        EXPECT_EQ(line, nextLine[t]++);
    }
}

}  // namespace
