#pragma once
// The GIF-path functions of the runtime's memory and bus object: submission
// from the three paths, holding path-3 packets while path 3 is masked,
// draining the arbiter and handing batches from the GIF/VIF1 worker thread
// to a GS consumer thread. The rest of the memory model (RAM, worker and
// consumer threads) belongs to the game runtime; the small consumer helper
// below is what such a runtime uses.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/gs/gif_arbiter.h"

// True on the runtime's GIF/VIF1 worker thread; the runtime sets it.
extern thread_local bool t_onGifVif1Worker;

// Counters of the worker's hand-offs, kept when RT_GIFVIF1_PROF is on. All
// times are steady-clock nanoseconds.
struct GifWorkerProfile {
    uint64_t handOffs = 0;
    uint64_t handOffNs = 0;       // total time inside handOffGsBatch
    uint64_t lockWaitNs = 0;      // waiting for handOffMutex
    uint64_t takeBatchNs = 0;     // taking a fresh batch
    uint64_t notifyNs = 0;        // from then to the end of the notification
    uint64_t starvedHandOffs = 0; // hand-offs that found the consumer waiting on an empty queue
};

class PS2Memory {
public:
    using GifSink = std::function<void(const uint8_t* data, uint32_t size)>;

    static constexpr uint32_t kMinHandOffThreshold = 24;
    static constexpr uint32_t kMaxHandOffThreshold = 384;
    static constexpr uint32_t kDefaultHandOffThreshold = 96;

    GifArbiter* gifArbiter = nullptr;  // not owned
    GifSink gifSink;                   // used when there is no arbiter
    uint8_t path3Masked = 0;
    std::vector<std::vector<uint8_t>> heldPath3Packets;
    void* gsConsumer = nullptr;        // non-null while a GS consumer thread exists

    std::mutex handOffMutex;
    std::condition_variable handOffCv;
    std::deque<std::vector<GifArbiterPacket>> gsBatches;  // under handOffMutex
    uint8_t consumerWaiting = 0;                          // under handOffMutex

    std::vector<GifArbiterPacket> pendingBatch;
    uint32_t handOffThreshold = kDefaultHandOffThreshold;
    std::atomic<uint64_t> handOffCount{0};

    PS2Memory() = default;
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // Submits one GIF packet on a path; drain also drains the arbiter.
    void submitGifPacket(GifPathId path, const uint8_t* data, uint32_t size, bool drain, bool path2Flag);
    // Submits the packets held while path 3 was masked, once it is unmasked.
    void flushMaskedPath3Packets(bool drain);
    // Delivers the arbiter's queue: on the worker with a consumer into the
    // pending batch (handing it off at the threshold), else on this thread.
    void drainGif();
    // Moves the pending batch to the consumer's queue and wakes it.
    void handOffGsBatch(bool adapt);

    // Consumer side: waits (with consumerWaiting set) until a batch is queued
    // or stop() returns true, then takes one batch. False when stopped with
    // nothing queued.
    bool waitForGsBatch(std::vector<GifArbiterPacket>& batch, const std::function<bool()>& stop);
    // Consumer side: takes one queued batch without waiting.
    bool tryTakeGsBatch(std::vector<GifArbiterPacket>& batch);
    // Wakes a consumer blocked in waitForGsBatch so it re-tests stop().
    void wakeGsConsumer();
};

class GS;

// Makes the arbiter deliver to a GS: each packet is parsed on its path
// (path index = path - 1).
void connectGifArbiterToGs(GifArbiter& arbiter, GS& gs);

// A GS consumer loop for the runtime's consumer thread: takes each batch that
// the worker hands off, delivers it through the arbiter's sink in order and
// returns the buffers and the vector to the arbiter's pools. Returns once
// stop() is true and no batch is left.
void runGsConsumer(PS2Memory& memory, const std::function<bool()>& stop);

// The process-wide switches, each read from the environment once.
bool gsOverlapEnabled();       // RT_GS_OVERLAP: on unless it starts with '0'
bool gsHandOffAdaptEnabled();  // RT_GS_HANDOFF_ADAPT: on unless it starts with '0'
bool gifVif1ProfEnabled();     // RT_GIFVIF1_PROF: on when it starts with '1'

// A copy of the worker profile's counters (all zero until the first profiled
// hand-off).
GifWorkerProfile gifWorkerProfileSnapshot();
