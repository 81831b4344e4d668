/*
 * These tests cover PS2Memory's GIF submission: direct delivery, arbiter queuing and draining,
 * held masked path 3 packets, worker-thread batching and hand-off with an adaptive threshold, and
 * the environment switches. Rig records each delivered packet's id and path, either through the
 * arbiter's path sink or, without an arbiter, through the plain gifSink. QuietRig discards every
 * packet. Tests that depend on a switch run in a child process under ScopedEnv, since the test
 * itself shows each switch is read once per process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "gif_test_packets.h"
#include "runtime/gs/ps2_memory.h"
#include "runtime/support/child_process.h"

namespace {

using gif_test::packet;

// Holds the GifPathId as a number, so 1 to 3 for arbiter deliveries.
struct Seen {
    uint32_t id;
    int path;  // 0 when delivered without a path
};

// A PS2Memory with an arbiter whose path sink records deliveries.
struct Rig {
    GifArbiter arbiter;
    PS2Memory memory;
    std::vector<Seen> seen;
    // With an arbiter, the memory routes through it and its path sink records. Without one, only
    // gifSink is set, and it records path 0.
    explicit Rig(bool withArbiter = true) {
        if (withArbiter) {
            arbiter.pathSink = [this](const uint8_t* d, uint32_t, GifPathId p) {
                seen.push_back({gif_test::idOf(d), static_cast<int>(p)});
            };
            memory.gifArbiter = &arbiter;
        } else {
            memory.gifSink = [this](const uint8_t* d, uint32_t) { seen.push_back({gif_test::idOf(d), 0}); };
        }
    }
    // By default each submission drains. The byte count submitted is that of the built packet, so
    // `size` controls it.
    void submit(GifPathId path, uint32_t id, bool drain = true, bool flag = false, uint32_t flg = 0,
                std::size_t size = 16) {
        const auto bytes = packet(id, flg, size);
        memory.submitGifPacket(path, bytes.data(), static_cast<uint32_t>(bytes.size()), drain, flag);
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> r;
        for (const auto& s : seen) r.push_back(s.id);
        return r;
    }
};

using Ids = std::vector<uint32_t>;

// A PS2Memory with an arbiter whose sink discards packets.
struct QuietRig {
    GifArbiter arbiter;
    PS2Memory memory;
    QuietRig() {
        arbiter.pathSink = [](const uint8_t*, uint32_t, GifPathId) {};
        memory.gifArbiter = &arbiter;
    }
};

// 15 bytes is below one quadword and is ignored. A null pointer with size 64 is ignored too. A
// short masked path 3 packet is not even held.
TEST(Ps2MemoryGif, ShortAndNullPacketsAreIgnored) {
    Rig rig;
    rig.submit(GifPathId::Path1, 1, true, false, 0, 15);
    rig.memory.submitGifPacket(GifPathId::Path1, nullptr, 64, true, false);
    rig.memory.path3Masked = 1;
    rig.submit(GifPathId::Path3, 2, true, false, 0, 15);
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_TRUE(rig.memory.heldPath3Packets.empty());
}

TEST(Ps2MemoryGif, SubmissionDeliversOnThisThreadWhenDrained) {
    Rig rig;
    rig.submit(GifPathId::Path3, 1, false);
    rig.submit(GifPathId::Path2, 2, false);
    EXPECT_TRUE(rig.seen.empty()) << "without drain the packets wait in the arbiter";
    rig.submit(GifPathId::Path1, 3, true);
    // Packets are delivered path 1 first, then 2, then 3, not in submission order.
    EXPECT_EQ(rig.ids(), (Ids{3, 2, 1}));
    EXPECT_EQ(rig.seen[0].path, 1);
    EXPECT_TRUE(rig.arbiter.queue.empty());
    // Delivered buffers are recycled for the next submissions.
    EXPECT_EQ(rig.arbiter.bufferPool.size(), 3u);
}

// Without an arbiter, submissions go straight to the sink in submission order, even without
// draining.
TEST(Ps2MemoryGif, WithoutArbiterPacketsGoStraightToTheSinkWithoutPath) {
    Rig rig(false);
    rig.submit(GifPathId::Path3, 1, false);
    rig.submit(GifPathId::Path1, 2, false);
    ASSERT_EQ(rig.seen.size(), 2u);
    EXPECT_EQ(rig.ids(), (Ids{1, 2}));
    EXPECT_EQ(rig.seen[0].path, 0);
    // drainGif does nothing when no arbiter is set.
    rig.memory.drainGif();  // nothing without an arbiter
    EXPECT_EQ(rig.seen.size(), 2u);
}

TEST(Ps2MemoryGif, MaskedPath3PacketsAreHeldAndFlushedFirstInOrder) {
    // The holding rules are the same with both sinks.
    for (bool withArbiter : {true, false}) {
        SCOPED_TRACE(withArbiter ? "arbiter" : "plain sink");
        Rig rig(withArbiter);
        rig.memory.path3Masked = 1;
        rig.submit(GifPathId::Path3, 1);
        rig.submit(GifPathId::Path3, 2);
        EXPECT_TRUE(rig.seen.empty());
        ASSERT_EQ(rig.memory.heldPath3Packets.size(), 2u);
        // A held packet shorter than 16 bytes is dropped at the flush.
        rig.memory.heldPath3Packets.push_back(std::vector<uint8_t>(8, 0));
        // Other paths are not held.
        rig.submit(GifPathId::Path1, 3);
        // Path 1 is delivered at once while path 3 stays held.
        EXPECT_EQ(rig.ids(), (Ids{3}));
        rig.memory.path3Masked = 0;
        // An unmasked path 3 submission first flushes the held 1 and 2 (dropping the 8-byte one),
        // then delivers 4 after them.
        rig.submit(GifPathId::Path3, 4);
        EXPECT_EQ(rig.ids(), (Ids{3, 1, 2, 4}));
        EXPECT_TRUE(rig.memory.heldPath3Packets.empty());
    }
}

// While bit 0 of path3Masked is set, a flush leaves the packet held. After clearing it,
// flush(false) only moves the packet into the arbiter queue, and drainGif delivers it.
TEST(Ps2MemoryGif, FlushWaitsWhileMaskBitZeroIsSet) {
    Rig rig;
    rig.memory.path3Masked = 1;
    rig.submit(GifPathId::Path3, 1);
    rig.memory.flushMaskedPath3Packets(true);
    EXPECT_TRUE(rig.seen.empty());
    rig.memory.path3Masked = 0;
    rig.memory.flushMaskedPath3Packets(false);
    EXPECT_TRUE(rig.seen.empty()) << "flushed into the arbiter, not drained";
    EXPECT_EQ(rig.arbiter.queue.size(), 1u);
    rig.memory.drainGif();
    EXPECT_EQ(rig.ids(), (Ids{1}));
}

// The worker with a consumer collects drained packets in the pending batch
// and hands it off once it reaches the threshold.
TEST(Ps2MemoryGif, WorkerCollectsPendingBatchUntilTheThreshold) {
    // A non-null consumer token plus a worker-flagged thread makes drained packets collect in
    // pendingBatch instead of reaching the sink.
    Rig rig;
    int consumerToken = 0;
    rig.memory.gsConsumer = &consumerToken;
    rig.memory.handOffThreshold = 24;
    std::thread worker([&] {
        t_onGifVif1Worker = true;
        // The first 23 packets stay pending below the threshold of 24. The 24th triggers one
        // hand-off of all 24 as a single batch in gsBatches.
        for (uint32_t i = 0; i < 23; ++i) rig.submit(GifPathId::Path1, i);
        EXPECT_EQ(rig.memory.pendingBatch.size(), 23u);
        EXPECT_EQ(rig.memory.handOffCount.load(), 0u);
        rig.submit(GifPathId::Path1, 23);
    });
    worker.join();
    EXPECT_TRUE(rig.seen.empty()) << "the worker delivers nothing itself";
    EXPECT_EQ(rig.memory.handOffCount.load(), 1u);
    ASSERT_EQ(rig.memory.gsBatches.size(), 1u);
    EXPECT_EQ(rig.memory.gsBatches.front().size(), 24u);
    EXPECT_TRUE(rig.memory.pendingBatch.empty());
    // After the hand-off, pendingBatch is empty but keeps at least kBatchCapacity reserved.
    EXPECT_GE(rig.memory.pendingBatch.capacity(), GifArbiter::kBatchCapacity);

    // Off the worker thread the same memory delivers directly.
    rig.submit(GifPathId::Path2, 99);
    EXPECT_EQ(rig.ids(), (Ids{99}));
}

// The table shows the rule. When the consumer keeps up, the threshold halves with a floor of 24:
// 100→50, 48→24, 30→24. When it is starved, the threshold doubles with a ceiling of 384: 100→200,
// 300→600→384.
TEST(Ps2MemoryGif, HandOffThresholdAdapts) {
    struct Case {
        uint32_t before;
        bool consumerStarved;
        uint32_t after;
    };
    const Case cases[] = {{30, false, 24}, {300, true, 384}, {48, false, 24}, {47, false, 24},
                          {100, false, 50}, {24, false, 24}, {100, true, 200}, {384, true, 384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + (c.consumerStarved ? " starved" : " keeping up"));
        Rig rig;
        rig.memory.handOffThreshold = c.before;
        // A nonzero consumerWaiting is what marks the consumer as starved.
        rig.memory.consumerWaiting = c.consumerStarved ? 1 : 0;
        // One pending entry, so the hand-off is not skipped as empty.
        rig.memory.pendingBatch.push_back({1, 0, 0, packet(1)});
        rig.memory.handOffGsBatch(true);
        EXPECT_EQ(rig.memory.handOffThreshold, c.after);
        EXPECT_EQ(rig.memory.handOffCount.load(), 1u);
    }
    // Without adapt the threshold stays.
    Rig rig;
    rig.memory.handOffThreshold = 100;
    rig.memory.pendingBatch.push_back({1, 0, 0, packet(1)});
    // Passing false to handOffGsBatch hands off but leaves the threshold at 100.
    rig.memory.handOffGsBatch(false);
    EXPECT_EQ(rig.memory.handOffThreshold, 100u);
    // An empty pending batch is not handed off.
    rig.memory.handOffGsBatch(true);
    EXPECT_EQ(rig.memory.handOffCount.load(), 1u);
}

// The rules: unset means overlap and adapt on, profiling off. "0" turns overlap or adapt off, and
// an empty adapt value leaves it on. Profiling turns on only for "1", not "yes".
TEST(Ps2MemoryGif, SwitchRulesInFreshProcesses) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        const char* expected;
    };
    const Case cases[] = {
        {"RT_GS_OVERLAP", std::nullopt, "overlap=1 adapt=1 prof=0"},
        {"RT_GS_OVERLAP", "0", "overlap=0 adapt=1 prof=0"},
        {"RT_GS_OVERLAP", "1", "overlap=1 adapt=1 prof=0"},
        {"RT_GS_HANDOFF_ADAPT", "0", "overlap=1 adapt=0 prof=0"},
        {"RT_GS_HANDOFF_ADAPT", "", "overlap=1 adapt=1 prof=0"},
        {"RT_GIFVIF1_PROF", "1", "overlap=1 adapt=1 prof=1"},
        {"RT_GIFVIF1_PROF", "yes", "overlap=1 adapt=1 prof=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? *c.value : "(unset)"));
        // Every switch is unset except the case's own, which gets the case's value.
        test_support::ScopedEnv env({{"RT_GS_OVERLAP", std::nullopt},
                                     {"RT_GS_HANDOFF_ADAPT", std::nullopt},
                                     {"RT_GIFVIF1_PROF", std::nullopt},
                                     {c.name, c.value}});
        // Runs in a child process so the process-wide first read of each switch sees this
        // environment.
        EXPECT_IN_CHILD(([] {
                            const bool o = gsOverlapEnabled(), a = gsHandOffAdaptEnabled(), p = gifVif1ProfEnabled();
                            // Read once: later changes are not seen.
                            setenv("RT_GS_OVERLAP", o ? "0" : "1", 1);
                            setenv("RT_GS_HANDOFF_ADAPT", a ? "0" : "1", 1);
                            setenv("RT_GIFVIF1_PROF", p ? "0" : "1", 1);
                            // The printed line is what EXPECT_IN_CHILD matches against `expected`.
                            // The child succeeds only if the second reads equal the first.
                            std::fprintf(stderr, "overlap=%d adapt=%d prof=%d\n", o, a, p);
                            return gsOverlapEnabled() == o && gsHandOffAdaptEnabled() == a &&
                                   gifVif1ProfEnabled() == p;
                        }),
                        c.expected);
    }
}

// With adaptation off every hand-off wakes the consumer, even one that is not
// marked as waiting, and the threshold never changes.
TEST(Ps2MemoryGif, WithoutAdaptationEveryHandOffNotifies) {
    // Adaptation off for the child.
    test_support::ScopedEnv env("RT_GS_HANDOFF_ADAPT", "0");
    EXPECT_IN_CHILD(([] {
                        QuietRig rig;
                        PS2Memory& memory = rig.memory;
                        memory.handOffThreshold = 30;
                        std::atomic<int> woken{0};
                        std::thread consumer([&] {
                            // The consumer holds handOffMutex except while waiting, and never sets
                            // consumerWaiting.
                            std::unique_lock<std::mutex> lock(memory.handOffMutex);
                            for (int i = 0; i < 3; ++i) {
                                // Waits without marking itself as waiting.
                                memory.handOffCv.wait(lock, [&] { return !memory.gsBatches.empty(); });
                                memory.gsBatches.pop_front();
                                ++woken;
                            }
                        });
                        // Each round waits until the consumer has taken its batch. All three wakes
                        // therefore show that every hand-off notifies, even with no waiter marked.
                        for (int i = 0; i < 3; ++i) {
                            memory.pendingBatch.push_back({1, 0, 0, gif_test::packet(1)});
                            memory.handOffGsBatch(true);
                            while (woken.load() != i + 1) std::this_thread::yield();
                        }
                        consumer.join();
                        std::fprintf(stderr, "woken=%d threshold=%u\n", woken.load(), memory.handOffThreshold);
                        // With adaptation on and no starvation, 30 would have dropped to 24, per
                        // the table above.
                        return memory.handOffThreshold == 30;
                    }),
                    "woken=3 threshold=30");
}

// With RT_GS_OVERLAP off the worker keeps drained packets in the pending
// batch for the runtime to hand off, whatever the threshold.
TEST(Ps2MemoryGif, WithoutOverlapPacketsStayPending) {
    // Overlap off for the child.
    test_support::ScopedEnv env("RT_GS_OVERLAP", "0");
    EXPECT_IN_CHILD(([] {
                        QuietRig rig;
                        PS2Memory& memory = rig.memory;
                        int token = 0;
                        memory.gsConsumer = &token;
                        memory.handOffThreshold = 24;
                        // 100 drained submissions from a flagged worker with threshold 24: with
                        // overlap off, none are handed off and all stay pending.
                        std::thread([&] {
                            t_onGifVif1Worker = true;
                            for (uint32_t i = 0; i < 100; ++i) {
                                const auto p = gif_test::packet(i);
                                memory.submitGifPacket(GifPathId::Path2, p.data(), 16, true, false);
                            }
                        }).join();
                        std::fprintf(stderr, "pending=%zu handOffs=%llu\n", memory.pendingBatch.size(),
                                     static_cast<unsigned long long>(memory.handOffCount.load()));
                        return memory.gsBatches.empty();
                    }),
                    "pending=100 handOffs=0");
}

// Profiling on for the child.
TEST(Ps2MemoryGif, ProfilingCountsWorkerHandOffs) {
    test_support::ScopedEnv env("RT_GIFVIF1_PROF", "1");
    EXPECT_IN_CHILD(([] {
                        QuietRig rig;
                        PS2Memory& memory = rig.memory;
                        // Off the worker: not profiled.
                        memory.pendingBatch.push_back({1, 0, 0, gif_test::packet(1)});
                        memory.handOffGsBatch(true);
                        std::thread([&] {
                            t_onGifVif1Worker = true;
                            // consumerWaiting 1 makes the worker's hand-off count as starved; the
                            // earlier batch is discarded first.
                            memory.consumerWaiting = 1;
                            memory.gsBatches.clear();
                            memory.pendingBatch.push_back({1, 0, 0, gif_test::packet(2)});
                            memory.handOffGsBatch(true);
                        }).join();
                        const auto prof = gifWorkerProfileSnapshot();
                        std::fprintf(stderr, "handOffs=%llu starved=%llu\n",
                                     static_cast<unsigned long long>(prof.handOffs),
                                     static_cast<unsigned long long>(prof.starvedHandOffs));
                        // The child also requires the recorded hand-off time to be at least the
                        // recorded lock-wait time.
                        return prof.handOffNs >= prof.lockWaitNs;
                    }),
                    "handOffs=1 starved=1");
}

// The hand-off under load: a producer flagged as the GIF/VIF1 worker submits
// many packets on random paths while a consumer takes the batches, delivers
// them and returns buffers and vectors to the pools. Nothing is lost, each
// path keeps its order, and the threshold stays within 24 to 384.
TEST(Ps2MemoryGif, HandOffToAConsumerThreadLosesNothing) {
    GifArbiter arbiter;
    // Written only by the consumer thread and read after it joins.
    std::vector<Seen> delivered;  // touched by the consumer only
    arbiter.pathSink = [&](const uint8_t* d, uint32_t, GifPathId p) {
        delivered.push_back({gif_test::idOf(d), static_cast<int>(p)});
    };
    PS2Memory memory;
    memory.gifArbiter = &arbiter;
    int consumerToken = 0;
    memory.gsConsumer = &consumerToken;
    // Starts mid-range, so the threshold can adapt both up and down.
    memory.handOffThreshold = 48;

    constexpr uint32_t kPackets = 20000;
    std::atomic<bool> producerDone{false};
    std::thread consumer([&] { runGsConsumer(memory, [&] { return producerDone.load(); }); });

    std::map<int, std::vector<uint32_t>> submitted;
    uint32_t minThreshold = UINT32_MAX, maxThreshold = 0;
    std::thread producer([&] {
        t_onGifVif1Worker = true;
        std::mt19937 rng(7);
        for (uint32_t id = 0; id < kPackets; ++id) {
            const int path = 1 + static_cast<int>(rng() % 3);
            const bool flag = (rng() & 1) != 0;
            // Random packets: FLG 2 in about a third of cases, sizes of 1 to 8 quadwords, and
            // drain on about three in four submissions.
            const uint32_t flg = (rng() % 3 == 0) ? 2 : 0;
            const std::size_t size = 16 * (1 + rng() % 8);
            const auto bytes = packet(id, flg, size);
            const bool drain = rng() % 4 != 0;
            memory.submitGifPacket(static_cast<GifPathId>(path), bytes.data(), static_cast<uint32_t>(size), drain,
                                   flag);
            submitted[path].push_back(id);
            // The threshold is sampled after every submission to check its bounds over the whole
            // run.
            minThreshold = std::min(minThreshold, memory.handOffThreshold);
            maxThreshold = std::max(maxThreshold, memory.handOffThreshold);
        }
        // The same shutdown order as the fixture test: drain, final hand-off without adapting,
        // then set `done` and wake the consumer.
        memory.drainGif();
        memory.handOffGsBatch(false);
        producerDone = true;
        memory.wakeGsConsumer();
    });
    producer.join();
    consumer.join();

    EXPECT_GE(minThreshold, PS2Memory::kMinHandOffThreshold);
    EXPECT_LE(maxThreshold, PS2Memory::kMaxHandOffThreshold);
    // More than one hand-off shows that threshold-triggered hand-offs happened during the run, not
    // just the final one.
    EXPECT_GT(memory.handOffCount.load(), 1u);
    ASSERT_EQ(delivered.size(), kPackets);
    std::map<int, std::vector<uint32_t>> byPath;
    for (const auto& s : delivered) byPath[s.path].push_back(s.id);
    EXPECT_EQ(byPath, submitted);
}

}  // namespace
