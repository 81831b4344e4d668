/*
 * These tests check that GIF packets submitted to a PS2Memory travel through a GifArbiter into a
 * GS running the CPU backend, and that they reach its observer tagged with the right path index.
 * The fixture wires everything in its constructor: observer to GS, arbiter to GS, memory to
 * arbiter. One test submits and drains on the calling thread. The other runs a flagged worker that
 * submits on random paths while runGsConsumer feeds the GS on another thread, then compares each
 * path's ids in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gif_test_packets.h"
#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/ps2_memory.h"

namespace {

// Records every packet the GS parses, with its path index.
class RecordingObserver : public GSPacketObserver {
public:
    // Packets may arrive on the consumer thread, hence the lock. Packets shorter than 12 bytes are
    // recorded with id 0.
    void onPacket(uint32_t pathIndex, const uint8_t* data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back({pathIndex, size >= 12 ? gif_test::idOf(data) : 0});
    }
    // Sideband deliveries are recorded like plain ones; their words are ignored.
    void onPacketWithSideband(uint32_t pathIndex, const uint8_t* data, uint32_t size, const uint32_t*,
                              uint32_t) override {
        onPacket(pathIndex, data, size);
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> packets;  // (path index, id)
};

// A GS with a software backend and a recording observer, fed by a PS2Memory
// through an arbiter.
class Ps2MemoryToGs : public ::testing::Test {
protected:
    Ps2MemoryToGs() {
        gs.setPacketObserver(&observer);
        connectGifArbiterToGs(arbiter, gs);
        memory.gifArbiter = &arbiter;
    }
    GS gs{std::make_unique<GSCpuBackend>()};
    RecordingObserver observer;
    GifArbiter arbiter;
    PS2Memory memory;
};

// Paths 3 and 2 wait undrained; the drained path 1 submission delivers all three. The expected
// order 10, 20, 30 with indices 0, 1, 2 shows path 1 first, and index = path number − 1.
TEST_F(Ps2MemoryToGs, PacketsReachTheGsOnTheirPathIndex) {
    const auto p3 = gif_test::packet(30);
    const auto p2 = gif_test::packet(20);
    const auto p1 = gif_test::packet(10);
    memory.submitGifPacket(GifPathId::Path3, p3.data(), 16, false, false);
    memory.submitGifPacket(GifPathId::Path2, p2.data(), 16, false, false);
    memory.submitGifPacket(GifPathId::Path1, p1.data(), 16, true, false);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 10}, {1, 20}, {2, 30}};
    EXPECT_EQ(observer.packets, expected);
}

// The whole hand-off: a worker thread submits on random paths, the consumer
// loop feeds the GS; the GS sees every packet once, each path in order.
TEST_F(Ps2MemoryToGs, WorkerHandOffFeedsTheGsInPathOrder) {
    // A non-null consumer token, so the flagged worker's submissions go through hand-off batches;
    // the token's value is never read here.
    int token = 0;
    memory.gsConsumer = &token;

    constexpr uint32_t kPackets = 5000;
    std::atomic<bool> done{false};
    std::thread consumer([&] { runGsConsumer(memory, [&] { return done.load(); }); });
    std::map<uint32_t, std::vector<uint32_t>> submitted;
    std::thread worker([&] {
        t_onGifVif1Worker = true;
        std::mt19937 rng(99);
        for (uint32_t id = 1; id <= kPackets; ++id) {
            const uint32_t path = 1 + rng() % 3;
            // About half of the packets get FLG 2; drain and flag are random too.
            const auto bytes = gif_test::packet(id, rng() % 2 ? 2 : 0);
            memory.submitGifPacket(static_cast<GifPathId>(path), bytes.data(), 16, rng() % 3 != 0, rng() % 2 != 0);
            submitted[path - 1].push_back(id);
        }
        // Drain the arbiter, hand off the rest without adapting, and only then set `done` and wake
        // the consumer, so it cannot stop before the last batch.
        memory.drainGif();
        memory.handOffGsBatch(false);
        done = true;
        memory.wakeGsConsumer();
    });
    worker.join();
    consumer.join();

    // The observer keys by path index, which matches the `path - 1` keys of `submitted`.
    std::map<uint32_t, std::vector<uint32_t>> seen;
    for (const auto& [path, id] : observer.packets) seen[path].push_back(id);
    EXPECT_EQ(seen, submitted);
    EXPECT_GE(memory.handOffThreshold, PS2Memory::kMinHandOffThreshold);
    EXPECT_LE(memory.handOffThreshold, PS2Memory::kMaxHandOffThreshold);
}

}  // namespace
