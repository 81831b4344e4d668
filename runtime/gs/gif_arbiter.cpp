/*
 * Copies packets submitted on the three GIF paths into pooled buffers, puts them in delivery order
 * and hands them to a sink. The producer calls submit, then drainInto, which sorts the queue with
 * gifArbiterMergeOrder and moves it into a batch. A consumer passes that batch to process and then
 * gives it back with recycle; the producer uses recycleLocal for batches it delivered itself.
 * bufferPool and queue are used without the lock, so they belong to the producer thread.
 * returnedBuffers and batchPool are shared with the consumer under mutex.
 */
#include "runtime/gs/gif_arbiter.h"

#include <algorithm>
#include <cstring>

namespace {

// One 16-byte GIF tag at least, which also keeps the 8-byte read in firstTagIsImage inside the
// data.
constexpr uint32_t kMinPacketBytes = 16;

// Bits 58-59 of a GIF tag's first 64-bit word: the data format (2 = IMAGE).
bool firstTagIsImage(const uint8_t* data) {
    uint64_t tag = 0;
    // memcpy instead of a cast because the packet data may not be 8-byte aligned.
    std::memcpy(&tag, data, sizeof(tag));
    return ((tag >> 58) & 3u) == 2u;
}

// Index of the next packet of `path` at or after `from`, or `end`.
uint32_t nextOfPath(const std::vector<GifArbiterPacket>& packets, uint32_t from, uint8_t path) {
    const uint32_t end = static_cast<uint32_t>(packets.size());
    while (from < end && packets[from].path != path) {
        ++from;
    }
    return from;
}

bool isKnownPath(uint8_t path) {
    return path >= 1 && path <= 3;
}

}  // namespace

void gifArbiterMergeOrder(const std::vector<GifArbiterPacket>& packets, std::vector<uint32_t>& order) {
    order.clear();
    const uint32_t n = static_cast<uint32_t>(packets.size());
    // Path-1 packets come first and keep their submission order.
    for (uint32_t i = nextOfPath(packets, 0, 1); i < n; i = nextOfPath(packets, i + 1, 1)) {
        order.push_back(i);
    }
    uint32_t p2 = nextOfPath(packets, 0, 2);
    uint32_t p3 = nextOfPath(packets, 0, 3);
    // Example: packets [P2 flagged, P3 IMAGE, P2] give p2 = 0 and p3 = 1, so 1 is taken; path 3 is
    // then exhausted and the order ends as [1, 0, 2]. When the path-3 head is not IMAGE, every
    // remaining path-2 packet goes before it.
    while (p2 < n || p3 < n) {
        const bool takePath3 =
            p2 >= n || (p3 < n && packets[p3].path3Image != 0 && packets[p2].path2Flag != 0);
        if (takePath3) {
            order.push_back(p3);
            p3 = nextOfPath(packets, p3 + 1, 3);
        } else {
            order.push_back(p2);
            p2 = nextOfPath(packets, p2 + 1, 2);
        }
    }
    // Records with any other path value (never produced by submit) go last,
    // in submission order.
    for (uint32_t i = 0; i < n; ++i) {
        if (!isKnownPath(packets[i].path)) {
            order.push_back(i);
        }
    }
}

void GifArbiter::submit(GifPathId path, const uint8_t* data, uint32_t size, bool flag) {
    // With no sink nothing could ever be delivered, so nothing is queued.
    if (data == nullptr || size < kMinPacketBytes || (!plainSink && !pathSink)) {
        return;
    }
    GifArbiterPacket packet;
    packet.path = static_cast<uint8_t>(path);
    packet.path2Flag = (path == GifPathId::Path2 && flag) ? 1 : 0;
    packet.path3Image = (path == GifPathId::Path3 && firstTagIsImage(data)) ? 1 : 0;

    // The producer pool is refilled from the consumer's returns only when it runs dry, so the
    // mutex is taken once per refill and not once per packet.
    if (bufferPool.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        bufferPool.swap(returnedBuffers);
    }
    if (!bufferPool.empty()) {
        packet.bytes = std::move(bufferPool.back());
        bufferPool.pop_back();
        if (packet.bytes.capacity() < size) {
            // Growing to at least double the old capacity keeps a reused buffer from being
            // reallocated on each slightly larger packet.
            packet.bytes.reserve(std::max<std::size_t>(2 * packet.bytes.capacity(), size));
        }
        packet.bytes.resize(size);
    } else {
        packet.bytes.resize(size);
    }
    std::memcpy(packet.bytes.data(), data, size);
    queue.push_back(std::move(packet));
}

void GifArbiter::takeBatch(std::vector<GifArbiterPacket>& batch) {
    // A batch that is already large enough is left as it is, contents included.
    if (batch.capacity() >= kBatchCapacity) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!batchPool.empty()) {
        // Move-assigning a pooled vector replaces whatever batch held before.
        batch = std::move(batchPool.back());
        batchPool.pop_back();
        batch.clear();
    } else {
        batch.reserve(kBatchCapacity);
    }
}

void GifArbiter::sortQueue() {
    if (queue.size() < 2) {
        return;
    }
    gifArbiterMergeOrder(queue, order_);
    // An identity order means the queue is already in delivery order, so the packets are not
    // moved.
    bool inOrder = true;
    for (uint32_t i = 0; i < order_.size(); ++i) {
        if (order_[i] != i) {
            inOrder = false;
            break;
        }
    }
    if (inOrder) {
        return;
    }
    sortScratch_.clear();
    sortScratch_.reserve(queue.size());
    for (uint32_t index : order_) {
        sortScratch_.push_back(std::move(queue[index]));
    }
    // After the swap, sortScratch_ holds the old queue storage with moved-from packets; clearing
    // it keeps that capacity for the next sort.
    queue.swap(sortScratch_);
    sortScratch_.clear();
}

void GifArbiter::process(const std::vector<GifArbiterPacket>& batch) const {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // The next packet is prefetched in 64-byte steps, up to kPrefetchBytes, while the current
        // one is delivered.
        if (i + 1 < batch.size()) {
            const auto& next = batch[i + 1].bytes;
            const std::size_t ahead = std::min<std::size_t>(next.size(), kPrefetchBytes);
            for (std::size_t off = 0; off < ahead; off += 64) {
                __builtin_prefetch(next.data() + off);
            }
        }
        const GifArbiterPacket& packet = batch[i];
        if (packet.bytes.empty()) {
            continue;
        }
        const auto size = static_cast<uint32_t>(packet.bytes.size());
        // pathSink wins when both sinks are set; the path value is cast back to GifPathId for it.
        if (pathSink) {
            pathSink(packet.bytes.data(), size, static_cast<GifPathId>(packet.path));
        } else if (plainSink) {
            plainSink(packet.bytes.data(), size);
        }
    }
}

void GifArbiter::drainInto(std::vector<GifArbiterPacket>& batch) {
    if (queue.empty()) {
        return;
    }
    sortQueue();
    // An empty batch just swaps storage with the queue and skips the per-packet moves; the reserve
    // gives the queue back at least the capacity it had.
    if (batch.empty()) {
        const std::size_t capacity = queue.capacity();
        queue.swap(batch);
        queue.reserve(capacity);
    } else {
        // A non-empty batch keeps its packets, and the drained ones are appended after them.
        for (auto& packet : queue) {
            batch.push_back(std::move(packet));
        }
        queue.clear();
    }
}

void GifArbiter::recycle(std::vector<GifArbiterPacket>&& batch) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& packet : batch) {
        // Buffers with no storage would spare no allocation, so they are dropped.
        if (packet.bytes.capacity() != 0) {
            returnedBuffers.push_back(std::move(packet.bytes));
        }
    }
    batch.clear();
    // Only vectors that spare takeBatch an allocation are worth keeping.
    if (batch.capacity() >= kBatchCapacity) {
        batchPool.push_back(std::move(batch));
    }
}

// Takes no lock: bufferPool is touched only by the producer.
void GifArbiter::recycleLocal(std::vector<GifArbiterPacket>& packets) {
    for (auto& packet : packets) {
        if (packet.bytes.capacity() != 0) {
            bufferPool.push_back(std::move(packet.bytes));
        }
    }
    packets.clear();
}
