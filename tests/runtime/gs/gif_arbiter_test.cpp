/*
 * Tests for GifArbiter. submit copies each packet into a pooled buffer and tags it with its path
 * and with the path2Flag and path3Image marks. sortQueue reorders the queue by path rules, and
 * process hands packets to pathSink or plainSink. drainInto, takeBatch and recycle pass vector
 * storage and byte buffers between the queue, the batches and the two pools. In the case names,
 * '1' is path 1, 'U' and 'F' are unflagged and flagged path 2, and 'P' and 'I' are path-3
 * non-IMAGE and IMAGE. The gif_test helpers build each packet with its identity in its bytes.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "gif_test_packets.h"
#include "runtime/gs/gif_arbiter.h"

namespace {

using gif_test::kindOf;
using gif_test::packet;

// One sink call: the packet identity read back from its bytes, the path it was delivered on and
// its byte size.
struct Delivery {
    uint32_t id;
    GifPathId path;
    uint32_t size;
};

// An arbiter with a recording path sink.
struct Recorder {
    GifArbiter arbiter;
    std::vector<Delivery> delivered;
    Recorder() {
        // The sink only records calls, so tests read the delivery order from delivered without a
        // real GS behind it.
        arbiter.pathSink = [this](const uint8_t* data, uint32_t size, GifPathId path) {
            delivered.push_back({gif_test::idOf(data), path, size});
        };
    }
    // Submits one packet per letter; packet i gets identity i.
    void submitPattern(const std::string& letters) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const auto k = kindOf(letters[i]);
            const auto bytes = packet(static_cast<uint32_t>(i), k.flg);
            arbiter.submit(k.path, bytes.data(), static_cast<uint32_t>(bytes.size()), k.flag);
        }
    }
};

// The letters of the queue in its current order, and their identities.
std::string lettersOf(const std::vector<GifArbiterPacket>& q) {
    std::string s;
    for (const auto& p : q) s.push_back(gif_test::letterOf(p));
    return s;
}
std::vector<uint32_t> idsOf(const std::vector<GifArbiterPacket>& q) {
    std::vector<uint32_t> ids;
    for (const auto& p : q) ids.push_back(gif_test::idOf(p.bytes.data()));
    return ids;
}

// Builds long inputs so the order rules are checked on queues longer than 64 packets.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct OrderCase {
    std::string name;
    std::string in;
    std::string out;
};

// Letters before and after sorting. Within one letter class order is checked
// separately (ids stay increasing per path).
TEST(GifArbiterOrder, MergeOrderTable) {
    const std::vector<OrderCase> cases = {
        {"paths ascending", "P1U", "1UP"},
        {"flagged path 2 overtaken by IMAGE", "FI", "IF"},
        {"unflagged path 2 stays ahead of IMAGE", "UI", "UI"},
        {"two path-1 packets keep order", "11", "11"},
        {"P F I", "PFI", "FPI"},
        {"P I F", "PIF", "FPI"},
        {"F P I", "FPI", "FPI"},
        {"I P F", "IPF", "IFP"},
        {"F F I", "FFI", "IFF"},
        {"U F I", "UFI", "UIF"},
        {"path 1 always first", "IFP1U1", "11IFUP"},
        {"IMAGE waits behind a non-IMAGE path-3 head", "FPI", "FPI"},
        {"path 3 alone keeps its order", "PIPI", "PIPI"},
        {"path 2 alone keeps its order", "UFUF", "UFUF"},
        {"empty", "", ""},
        // The same patterns repeated past 64 packets.
        {"P F I x30", repeat("PFI", 30), repeat("F", 30) + repeat("PI", 30)},
        {"P I F x30", repeat("PIF", 30), repeat("F", 30) + repeat("PI", 30)},
        {"I P F x30", repeat("IPF", 30), "I" + repeat("F", 30) + "P" + repeat("IP", 29)},
        {"F F I x25", repeat("FFI", 25), repeat("I", 25) + repeat("F", 50)},
        {"U F I x25", repeat("UFI", 25), "U" + repeat("I", 25) + "F" + repeat("UF", 24)},
        {"I F x40", repeat("IF", 40), repeat("I", 40) + repeat("F", 40)},
        {"3 1 2 x30", repeat("P1U", 30), repeat("1", 30) + repeat("U", 30) + repeat("P", 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.submitPattern(c.in);
        r.arbiter.sortQueue();
        EXPECT_EQ(lettersOf(r.arbiter.queue), c.out);
        // Packets of one path keep their submission order.
        std::map<uint8_t, uint32_t> last;
        for (const auto& p : r.arbiter.queue) {
            const uint32_t id = gif_test::idOf(p.bytes.data());
            if (last.count(p.path)) {
                EXPECT_LT(last[p.path], id);
            }
            last[p.path] = id;
        }
        // Sorting an ordered queue changes nothing.
        const auto ids = idsOf(r.arbiter.queue);
        r.arbiter.sortQueue();
        EXPECT_EQ(idsOf(r.arbiter.queue), ids);
    }
}

// Random streams: every packet is delivered once, path 1 comes first, each
// path keeps its order, and a path-3 packet that is not IMAGE never goes
// ahead of a path-2 packet.
TEST(GifArbiterOrder, RandomStreamsKeepEveryPathInOrder) {
    std::mt19937 rng(12345);
    const std::string letters = "1UFPI";
    for (int round = 0; round < 200; ++round) {
        // Sizes range from 0 to 149, so empty queues and queues past 64 packets both occur.
        const std::size_t n = rng() % 150;
        std::string in;
        for (std::size_t i = 0; i < n; ++i) in.push_back(letters[rng() % letters.size()]);
        Recorder r;
        r.submitPattern(in);
        r.arbiter.sortQueue();
        const auto& q = r.arbiter.queue;
        ASSERT_EQ(q.size(), n);
        std::vector<bool> seen(n, false);
        std::map<uint8_t, uint32_t> last;
        bool pastPath1 = false;
        // Counts the path-2 packets still to come in queue order. A non-IMAGE path-3 packet seen
        // while any remain breaks the rule checked below.
        std::size_t path2Left = std::count_if(in.begin(), in.end(), [](char c) { return c == 'U' || c == 'F'; });
        for (const auto& p : q) {
            const uint32_t id = gif_test::idOf(p.bytes.data());
            ASSERT_LT(id, n);
            EXPECT_FALSE(seen[id]);
            seen[id] = true;
            if (p.path != 1) {
                pastPath1 = true;
            } else {
                EXPECT_FALSE(pastPath1);
            }
            if (last.count(p.path)) {
                EXPECT_LT(last[p.path], id);
            }
            last[p.path] = id;
            if (p.path == 2) {
                --path2Left;
            }
            if (p.path == 3 && !p.path3Image) {
                EXPECT_EQ(path2Left, 0u);
            }
        }
    }
}

// An already ordered queue keeps the same vector storage. A reordered queue moves packets, so each
// identity keeps the byte buffer address it had before sorting.
TEST(GifArbiterOrder, SortingMovesPacketsWithoutCopyingAndLeavesOrderedQueuesAlone) {
    Recorder r;
    r.submitPattern("1UP");
    const auto* storage = r.arbiter.queue.data();
    r.arbiter.sortQueue();
    EXPECT_EQ(r.arbiter.queue.data(), storage) << "an ordered queue is left untouched";

    Recorder s;
    s.submitPattern(repeat("PFI1", 20));
    std::map<uint32_t, const uint8_t*> buffers;
    for (const auto& p : s.arbiter.queue) buffers[gif_test::idOf(p.bytes.data())] = p.bytes.data();
    s.arbiter.sortQueue();
    for (const auto& p : s.arbiter.queue) {
        EXPECT_EQ(p.bytes.data(), buffers[gif_test::idOf(p.bytes.data())]) << "packet bytes were copied";
    }
}

// Packets under 16 bytes and null data are dropped. So is any packet when neither sink is set,
// while a plainSink alone is enough for queuing.
TEST(GifArbiterSubmit, IgnoresShortNullAndSinklessPackets) {
    Recorder r;
    const auto p15 = packet(1, 0, 15);
    r.arbiter.submit(GifPathId::Path1, p15.data(), 15, false);
    r.arbiter.submit(GifPathId::Path1, nullptr, 16, false);
    EXPECT_TRUE(r.arbiter.queue.empty());

    GifArbiter noSink;
    const auto p16 = packet(2);
    noSink.submit(GifPathId::Path1, p16.data(), 16, false);
    EXPECT_TRUE(noSink.queue.empty());

    GifArbiter plainOnly;
    plainOnly.plainSink = [](const uint8_t*, uint32_t) {};
    plainOnly.submit(GifPathId::Path1, p16.data(), 16, false);
    EXPECT_EQ(plainOnly.queue.size(), 1u);
}

TEST(GifArbiterSubmit, ClassifiesPacketsByPathFlagAndFirstTag) {
    struct Case {
        GifPathId path;
        bool flag;
        uint32_t flg;
        uint8_t path2Flag;
        uint8_t path3Image;
    };
    // In these cases path2Flag is set only for a flagged path-2 packet. path3Image is set only for
    // an unflagged path-3 packet whose first tag has flg 2; flg 0, 1 or 3, or a flagged packet
    // with flg 0, leave it 0.
    const Case cases[] = {
        {GifPathId::Path1, true, 2, 0, 0},  {GifPathId::Path2, true, 2, 1, 0},  {GifPathId::Path2, false, 0, 0, 0},
        {GifPathId::Path3, true, 0, 0, 0},  {GifPathId::Path3, false, 2, 0, 1}, {GifPathId::Path3, false, 1, 0, 0},
        {GifPathId::Path3, false, 3, 0, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        const auto bytes = packet(7, c.flg, 48);
        r.arbiter.submit(c.path, bytes.data(), 48, c.flag);
        ASSERT_EQ(r.arbiter.queue.size(), 1u);
        const auto& p = r.arbiter.queue[0];
        EXPECT_EQ(p.path, static_cast<uint8_t>(c.path));
        EXPECT_EQ(p.path2Flag, c.path2Flag);
        EXPECT_EQ(p.path3Image, c.path3Image);
        EXPECT_EQ(p.bytes, bytes);
    }
}

// submit takes its buffer from bufferPool first, then from returnedBuffers, and the buffer it uses
// leaves that pool.
TEST(GifArbiterSubmit, ReusesPooledBuffersAndGrowsThem) {
    Recorder r;
    // A pooled buffer large enough is reused as is.
    std::vector<uint8_t> big;
    big.reserve(256);
    const uint8_t* bigData = big.data();
    r.arbiter.bufferPool.push_back(std::move(big));
    const auto p64 = packet(1, 0, 64);
    r.arbiter.submit(GifPathId::Path1, p64.data(), 64, false);
    EXPECT_EQ(r.arbiter.queue.back().bytes.data(), bigData);
    EXPECT_TRUE(r.arbiter.bufferPool.empty());

    // A pooled buffer that is too small grows to at least twice its capacity.
    std::vector<uint8_t> small;
    // Capacity 40 cannot hold 64 bytes, so the buffer grows to at least 80, twice its capacity,
    // rather than just to 64.
    small.reserve(40);
    r.arbiter.bufferPool.push_back(std::move(small));
    r.arbiter.submit(GifPathId::Path1, p64.data(), 64, false);
    EXPECT_GE(r.arbiter.queue.back().bytes.capacity(), 80u);
    EXPECT_EQ(r.arbiter.queue.back().bytes, p64);

    // With the local pool empty, buffers returned by the consumer are used.
    std::vector<uint8_t> returned;
    returned.reserve(128);
    const uint8_t* returnedData = returned.data();
    {
        // returnedBuffers is filled under the arbiter's mutex, the same lock the consumer side
        // holds when returning buffers.
        std::lock_guard<std::mutex> lock(r.arbiter.mutex);
        r.arbiter.returnedBuffers.push_back(std::move(returned));
    }
    r.arbiter.submit(GifPathId::Path2, p64.data(), 64, false);
    EXPECT_EQ(r.arbiter.queue.back().bytes.data(), returnedData);
    EXPECT_TRUE(r.arbiter.returnedBuffers.empty());
}

// The first field of a packet is its path. An empty packet is skipped, and a packet past 8192
// bytes still arrives in one call. process leaves the batch in place, so the second call delivers
// the same packets again, this time only through pathSink.
TEST(GifArbiterDeliver, ProcessPrefersThePathSinkAndSkipsEmptyPackets) {
    GifArbiter arbiter;
    std::vector<std::pair<uint32_t, int>> plain, withPath;
    arbiter.plainSink = [&](const uint8_t* d, uint32_t) { plain.push_back({gif_test::idOf(d), 0}); };
    std::vector<GifArbiterPacket> batch(3);
    batch[0] = {3, 0, 0, packet(10)};
    batch[1] = {1, 0, 0, {}};
    batch[2] = {2, 1, 0, packet(11, 0, 8192 + 64)};
    arbiter.process(batch);
    EXPECT_EQ(plain, (std::vector<std::pair<uint32_t, int>>{{10, 0}, {11, 0}}));

    arbiter.pathSink = [&](const uint8_t* d, uint32_t, GifPathId p) {
        withPath.push_back({gif_test::idOf(d), static_cast<int>(p)});
    };
    plain.clear();
    arbiter.process(batch);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(withPath, (std::vector<std::pair<uint32_t, int>>{{10, 3}, {11, 2}}));
}

// Draining into an empty batch hands over the queue's vector and its buffers without copying, and
// the queue is left empty with at least its old capacity.
TEST(GifArbiterDeliver, DrainIntoEmptyBatchHandsOverTheStorage) {
    Recorder r;
    r.submitPattern("1FPI");  // already in order: sorting keeps the storage
    const auto* storage = r.arbiter.queue.data();
    const auto* firstBuffer = r.arbiter.queue[0].bytes.data();
    const std::size_t capacity = r.arbiter.queue.capacity();
    std::vector<GifArbiterPacket> batch;
    r.arbiter.drainInto(batch);
    EXPECT_EQ(batch.data(), storage);
    EXPECT_EQ(batch[0].bytes.data(), firstBuffer);
    EXPECT_EQ(lettersOf(batch), "1FPI");
    EXPECT_TRUE(r.arbiter.queue.empty());
    EXPECT_GE(r.arbiter.queue.capacity(), capacity);

    // Into a non-empty batch the packets are appended after the ones there.
    r.submitPattern("IPF");
    // "IPF" is sorted to "IFP" before being appended, so draining sorts the queue first.
    r.arbiter.drainInto(batch);
    EXPECT_EQ(lettersOf(batch), "1FPIIFP");
    EXPECT_TRUE(r.arbiter.queue.empty());

    // An empty queue leaves the batch alone.
    r.arbiter.drainInto(batch);
    EXPECT_EQ(batch.size(), 7u);
}

// With an empty batchPool, takeBatch reserves at least kBatchCapacity. A batch that already has
// that room is left untouched.
TEST(GifArbiterDeliver, TakeBatchUsesThePoolOrReserves) {
    GifArbiter arbiter;
    std::vector<GifArbiterPacket> batch;
    arbiter.takeBatch(batch);
    EXPECT_GE(batch.capacity(), GifArbiter::kBatchCapacity);

    // Enough room already: unchanged.
    const auto* storage = batch.data();
    arbiter.takeBatch(batch);
    EXPECT_EQ(batch.data(), storage);

    // A recycled batch returns its buffers and its vector to the pools.
    std::vector<GifArbiterPacket> used;
    used.reserve(64);
    used.push_back({1, 0, 0, packet(1)});
    used.push_back({2, 0, 0, packet(2)});
    const auto* usedStorage = used.data();
    // recycle moves each packet's byte buffer into returnedBuffers and the emptied vector into
    // batchPool, and takeBatch then hands that same storage back.
    arbiter.recycle(std::move(used));
    EXPECT_EQ(arbiter.returnedBuffers.size(), 2u);
    ASSERT_EQ(arbiter.batchPool.size(), 1u);

    std::vector<GifArbiterPacket> fresh;
    arbiter.takeBatch(fresh);
    EXPECT_EQ(fresh.data(), usedStorage);
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(arbiter.batchPool.empty());
}

}  // namespace
