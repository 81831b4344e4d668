// GIF arbiter allocations per packet in a steady stream, with and without a
// GS consumer thread, and packets per second. The pools should bring the
// allocations per packet near zero once the stream is warm.
//
//   bench_gif_arbiter [packets]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "runtime/gs/gif_arbiter.h"
#include "runtime/gs/ps2_memory.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Each packet is 16 to 1024 bytes in whole quadwords (16 × (1 + rng() % 64)), and about one in
// three gets the IMAGE flag. The fixed seed 1 gives the same stream on every run, so figures from
// separate runs are comparable.
struct Stream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<GifPathId> paths;
    std::vector<bool> flags;
    explicit Stream(std::size_t distinct) {
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < distinct; ++i) {
            const std::size_t size = 16 * (1 + rng() % 64);
            std::vector<uint8_t> p(size, 0);
            p[7] = (rng() % 3 == 0) ? 0x08 : 0;  // FLG 2 (IMAGE) in bits 58-59
            packets.push_back(std::move(p));
            paths.push_back(static_cast<GifPathId>(1 + rng() % 3));
            flags.push_back((rng() & 1) != 0);
        }
    }
};

// The allocations per packet figure is the raw count divided by the packets timed, so 0.0040 over
// 1,000,000 packets means 4,000 allocations.
void report(const char* name, uint64_t packets, uint64_t allocations, double seconds) {
    std::printf("%-28s %10llu packets  %8.4f allocations/packet  %10.0f packets/s\n", name,
                static_cast<unsigned long long>(packets), static_cast<double>(allocations) / packets,
                packets / seconds);
}

// No GS consumer is set here, so every packet reaches pathSink on the calling thread. pathSink
// sums the bytes only so that delivery can be checked afterwards.
void runSameThread(const Stream& s, uint64_t count) {
    GifArbiter arbiter;
    uint64_t bytes = 0;
    arbiter.pathSink = [&](const uint8_t*, uint32_t size, GifPathId) { bytes += size; };
    PS2Memory memory;
    memory.gifArbiter = &arbiter;
    auto submit = [&](uint64_t i) {
        // Indexing by i % 257 while the fourth argument follows i % 4 means each packet meets both
        // values of that argument over successive cycles, because 257 and 4 share no factor.
        const std::size_t k = i % s.packets.size();
        memory.submitGifPacket(s.paths[k], s.packets[k].data(), static_cast<uint32_t>(s.packets[k].size()),
                               i % 4 == 3, s.flags[k]);
    };
    // The allocation count and the clock start only after this warm-up, so the report covers the
    // steady state alone.
    for (uint64_t i = 0; i < 4096; ++i) submit(i);  // warm the pools
    const uint64_t before = g_allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; ++i) submit(i);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report("drained on the caller", count, g_allocations.load() - before, seconds);
    if (bytes == 0) std::printf("(nothing delivered)\n");
}

// A non-null gsConsumer makes packets queue up for the consumer thread below instead of draining
// on the submitting thread. pathSink only counts deliveries, with an atomic because it runs on the
// consumer.
void runWithConsumer(const Stream& s, uint64_t count) {
    GifArbiter arbiter;
    std::atomic<uint64_t> delivered{0};
    arbiter.pathSink = [&](const uint8_t*, uint32_t, GifPathId) { delivered.fetch_add(1, std::memory_order_relaxed); };
    PS2Memory memory;
    memory.gifArbiter = &arbiter;
    int token = 0;
    memory.gsConsumer = &token;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        std::vector<GifArbiterPacket> batch;
        // After processing, the batch's storage is handed back to the arbiter through recycle, and
        // the moved-from vector is reset to a known empty state before the next wait.
        while (memory.waitForGsBatch(batch, [&] { return done.load(); })) {
            arbiter.process(batch);
            arbiter.recycle(std::move(batch));
            batch = {};
        }
    });
    uint64_t measuredAllocations = 0;
    double seconds = 0;
    std::thread worker([&] {
        // This thread-local flag is set on the worker before its first submit, because the flag
        // belongs to the thread that submits.
        t_onGifVif1Worker = true;
        auto submit = [&](uint64_t i) {
            const std::size_t k = i % s.packets.size();
            memory.submitGifPacket(s.paths[k], s.packets[k].data(), static_cast<uint32_t>(s.packets[k].size()),
                                   true, s.flags[k]);
        };
        for (uint64_t i = 0; i < 8192; ++i) submit(i);
        const uint64_t before = g_allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < count; ++i) submit(i);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        measuredAllocations = g_allocations.load() - before;
        // The final hand-off runs after timing stops. done is set before the wake, so the woken
        // consumer's predicate sees true and its wait loop ends.
        memory.handOffGsBatch(false);
        done = true;
        memory.wakeGsConsumer();
    });
    // seconds and measuredAllocations are written by the worker and read only after this join.
    worker.join();
    consumer.join();
    report("handed to a consumer thread", count, measuredAllocations, seconds);
    std::printf("  (allocations counted on both threads; %llu hand-offs, threshold %u)\n",
                static_cast<unsigned long long>(memory.handOffCount.load()), memory.handOffThreshold);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const Stream stream(257);
    runSameThread(stream, count);
    runWithConsumer(stream, count);
    return 0;
}
