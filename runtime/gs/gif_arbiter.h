#pragma once
// GIF path arbitration: collects the packets that the three GIF paths submit,
// puts them into the order the GS receives them in and delivers them to a
// sink. Packet buffers and batch vectors are recycled through pools.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The three GIF paths (path 1: VU1 XGKICK, path 2: VIF1 DIRECT, path 3: DMA).
enum class GifPathId : uint8_t {
    Path1 = 1,
    Path2 = 2,
    Path3 = 3,
};

struct GifArbiterPacket {
    uint8_t path = 0;        // a GifPathId value: 1, 2 or 3
    uint8_t path2Flag = 0;   // the submit flag of a path-2 packet, else 0
    uint8_t path3Image = 0;  // 1 for a path-3 packet whose first tag is IMAGE (FLG 2)
    std::vector<uint8_t> bytes;
};

class GifArbiter {
public:
    using PlainSink = std::function<void(const uint8_t* data, uint32_t size)>;
    using PathSink = std::function<void(const uint8_t* data, uint32_t size, GifPathId path)>;

    // Batches handed out by takeBatch have room for at least this many packets.
    static constexpr std::size_t kBatchCapacity = 32;
    // process touches at most this many bytes of the next packet ahead.
    static constexpr uint32_t kPrefetchBytes = 8192;

    PlainSink plainSink;
    PathSink pathSink;  // preferred over plainSink when set

    std::vector<GifArbiterPacket> queue;               // submitted, not yet drained
    std::vector<std::vector<uint8_t>> bufferPool;      // producer's recycled buffers (no lock)

    std::mutex mutex;                                  // guards the two pools below
    std::vector<std::vector<uint8_t>> returnedBuffers; // buffers given back by the consumer
    std::vector<std::vector<GifArbiterPacket>> batchPool;  // emptied batches given back

    // Queues one packet; ignored when data is null, size is below 16 or no
    // sink is set.
    void submit(GifPathId path, const uint8_t* data, uint32_t size, bool flag);
    // Gives batch room for at least kBatchCapacity packets, from the pool
    // when it holds a vector.
    void takeBatch(std::vector<GifArbiterPacket>& batch);
    // Puts queue into delivery order: every path keeps its submission order;
    // path 1 first; then path 2 and path 3 merged, where the head of path 3
    // goes ahead of the head of path 2 only when it is an IMAGE packet and
    // the path-2 head is flagged, and path 3 otherwise waits until path 2 is
    // empty. A queue already in that order is left untouched.
    void sortQueue();
    // Delivers a batch to the sink in order.
    void process(const std::vector<GifArbiterPacket>& batch) const;
    // Sorts queue and moves its packets to the end of batch.
    void drainInto(std::vector<GifArbiterPacket>& batch);

    // Consumer side: gives the buffers of a processed batch and the emptied
    // vector back to the pools (under mutex).
    void recycle(std::vector<GifArbiterPacket>&& batch);
    // Producer side: gives the buffers of packets delivered on the producer
    // thread straight back to bufferPool and clears the vector.
    void recycleLocal(std::vector<GifArbiterPacket>& packets);

private:
    std::vector<uint32_t> order_;                    // scratch: delivery order as queue indices
    std::vector<GifArbiterPacket> sortScratch_;      // scratch: packets in delivery order
};

// The delivery order of packets as indices into them (see sortQueue);
// order receives one index per packet.
void gifArbiterMergeOrder(const std::vector<GifArbiterPacket>& packets, std::vector<uint32_t>& order);
