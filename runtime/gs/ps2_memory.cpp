/*
 * Routes GIF packets from the three paths to the arbiter, or to a plain sink when there is none,
 * and holds path-3 packets while path 3 is masked. On the GIF/VIF1 worker with a consumer present,
 * draining moves packets into pendingBatch, which is handed to the consumer's queue under
 * handOffMutex once it reaches an adaptive threshold; on other threads the arbiter's queue is
 * processed directly. Environment switches are read once, and hand-off timings are collected only
 * when profiling is on and the caller is the worker.
 */
#include "runtime/gs/ps2_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

thread_local bool t_onGifVif1Worker = false;

namespace {

// One 16-byte quadword; shorter packets are dropped on submission and when flushing held packets.
constexpr uint32_t kMinPacketBytes = 16;

bool envStartsWith(const char* name, char c) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == c;
}

uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The worker profile: built on the first hand-off, updated by the worker
// thread only; read by others under its own mutex.
struct WorkerProf {
    bool enabled = false;
    uint64_t startNs = 0;
    std::mutex mutex;
    GifWorkerProfile counters;
};

WorkerProf& workerProf() {
    static WorkerProf prof;
    return prof;
}

WorkerProf& initWorkerProf() {
    // The lambda runs once, on the first profiled hand-off; gifWorkerProfileSnapshot reads
    // workerProf() directly, so its counters stay zero until then.
    static WorkerProf* prof = [] {
        WorkerProf& p = workerProf();
        p.enabled = gifVif1ProfEnabled();
        p.startNs = nowNs();
        return &p;
    }();
    return *prof;
}

}  // namespace

// Hands one packet to the arbiter, or to the plain sink without its path.
static void forwardGifPacket(PS2Memory& m, GifPathId path, const uint8_t* data, uint32_t size, bool flag) {
    // Only the arbiter receives the path and flag; with neither an arbiter nor a sink the packet
    // is dropped.
    if (m.gifArbiter != nullptr) {
        m.gifArbiter->submit(path, data, size, flag);
    } else if (m.gifSink) {
        m.gifSink(data, size);
    }
}

bool gsOverlapEnabled() {
    static const bool enabled = !envStartsWith("RT_GS_OVERLAP", '0');
    return enabled;
}

bool gsHandOffAdaptEnabled() {
    static const bool enabled = !envStartsWith("RT_GS_HANDOFF_ADAPT", '0');
    return enabled;
}

bool gifVif1ProfEnabled() {
    static const bool enabled = envStartsWith("RT_GIFVIF1_PROF", '1');
    return enabled;
}

GifWorkerProfile gifWorkerProfileSnapshot() {
    WorkerProf& prof = workerProf();
    std::lock_guard<std::mutex> lock(prof.mutex);
    return prof.counters;
}

void PS2Memory::submitGifPacket(GifPathId path, const uint8_t* data, uint32_t size, bool drain, bool path2Flag) {
    if (data == nullptr || size < kMinPacketBytes) {
        return;
    }
    if (path == GifPathId::Path3) {
        if (path3Masked == 1) {
            // A masked packet is copied, since the caller's buffer need not outlive this call.
            heldPath3Packets.emplace_back(data, data + size);
            return;
        }
        // Held packets are forwarded before the new one so path-3 order is kept; they are not
        // drained here, the drain below covers them.
        flushMaskedPath3Packets(false);
    }
    forwardGifPacket(*this, path, data, size, path2Flag);
    if (gifArbiter != nullptr && drain) {
        drainGif();
    }
}

void PS2Memory::flushMaskedPath3Packets(bool drain) {
    // Tests bit 0, while submitGifPacket holds packets only when the value equals 1.
    if ((path3Masked & 1u) != 0 || heldPath3Packets.empty()) {
        return;
    }
    for (const auto& packet : heldPath3Packets) {
        if (packet.size() < kMinPacketBytes) {
            continue;
        }
        forwardGifPacket(*this, GifPathId::Path3, packet.data(), static_cast<uint32_t>(packet.size()), false);
    }
    heldPath3Packets.clear();
    if (gifArbiter != nullptr && drain) {
        drainGif();
    }
}

void PS2Memory::drainGif() {
    if (gifArbiter == nullptr) {
        return;
    }
    if (t_onGifVif1Worker && gsConsumer != nullptr) {
        gifArbiter->drainInto(pendingBatch);
        // Without overlap, or below the threshold, packets keep accumulating in pendingBatch until
        // a later hand-off.
        if (gsOverlapEnabled() && pendingBatch.size() >= handOffThreshold) {
            handOffGsBatch(true);
        }
        return;
    }
    if (gifArbiter->pathSink || gifArbiter->plainSink) {
        gifArbiter->sortQueue();
        // Sorted first, so process delivers the queue in the arbiter's order.
        gifArbiter->process(gifArbiter->queue);
        // Delivered on this thread: the buffers go straight back to the pool.
        gifArbiter->recycleLocal(gifArbiter->queue);
    }
}

void PS2Memory::handOffGsBatch(bool adapt) {
    if (pendingBatch.empty()) {
        return;
    }
    // Profiling runs only on the worker thread, where the counters are updated.
    const bool profiling = gifVif1ProfEnabled() && t_onGifVif1Worker;
    const uint64_t t0 = profiling ? nowNs() : 0;
    bool starved = false;
    bool waiting = false;
    const bool adaptOn = gsHandOffAdaptEnabled();
    uint64_t t1 = 0;
    {
        std::unique_lock<std::mutex> lock(handOffMutex);
        t1 = profiling ? nowNs() : 0;
        waiting = consumerWaiting == 1;
        // Starved means the consumer was already waiting on an empty queue when this batch
        // arrived.
        starved = waiting && gsBatches.empty();
        if (adaptOn && adapt) {
            if (starved) {
                // Starved hand-offs double the threshold (96 to 192, capped at 384); otherwise it
                // halves (96 to 48), never below 24.
                handOffThreshold = std::min<uint32_t>(2 * handOffThreshold, kMaxHandOffThreshold);
            } else {
                handOffThreshold = handOffThreshold >= 2 * kMinHandOffThreshold ? handOffThreshold / 2
                                                                                 : kMinHandOffThreshold;
            }
        }
        gsBatches.push_back(std::move(pendingBatch));
        // Clearing after the move leaves pendingBatch in a defined empty state before it is
        // refilled.
        pendingBatch.clear();
        handOffCount.fetch_add(1, std::memory_order_release);
    }
    const uint64_t t2 = profiling ? nowNs() : 0;
    if (gifArbiter != nullptr) {
        // The fresh vector is taken outside the lock so the consumer is not blocked meanwhile.
        gifArbiter->takeBatch(pendingBatch);
    }
    const uint64_t t3 = profiling ? nowNs() : 0;
    // A consumer that is not yet waiting tests the queue under the lock before sleeping, and its
    // wait times out after 5 ms, so skipping the notification delays no batch for long.
    if (waiting || !adaptOn) {
        handOffCv.notify_one();
    }
    if (profiling) {
        const uint64_t t4 = nowNs();
        WorkerProf& prof = initWorkerProf();
        std::lock_guard<std::mutex> lock(prof.mutex);
        GifWorkerProfile& c = prof.counters;
        c.handOffs += 1;
        c.handOffNs += t4 - t0;
        c.lockWaitNs += t1 - t0;
        c.takeBatchNs += t3 - t2;
        c.notifyNs += t4 - t3;
        c.starvedHandOffs += starved ? 1 : 0;
    }
}

bool PS2Memory::waitForGsBatch(std::vector<GifArbiterPacket>& batch, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(handOffMutex);
    while (gsBatches.empty()) {
        // stop() is tested only while the queue is empty, so every queued batch is taken before
        // the consumer stops.
        if (stop && stop()) {
            return false;
        }
        consumerWaiting = 1;
        // The timeout re-tests stop() and the queue even without a notification; spurious wake-ups
        // just loop.
        handOffCv.wait_for(lock, std::chrono::milliseconds(5));
        consumerWaiting = 0;
    }
    batch = std::move(gsBatches.front());
    gsBatches.pop_front();
    return true;
}

bool PS2Memory::tryTakeGsBatch(std::vector<GifArbiterPacket>& batch) {
    std::lock_guard<std::mutex> lock(handOffMutex);
    if (gsBatches.empty()) {
        return false;
    }
    batch = std::move(gsBatches.front());
    gsBatches.pop_front();
    return true;
}

void PS2Memory::wakeGsConsumer() {
    std::lock_guard<std::mutex> lock(handOffMutex);
    // Notifying under the lock keeps the wake-up from falling between the consumer's stop() test
    // and its wait.
    handOffCv.notify_all();
}
