// XGKICK transfers: timing, GIF tag walking, wrap-around, failures and the
// choice of receiver.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/ps2_memory.h"
#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

struct Tag {
    uint32_t nloop;
    bool eop;
    uint32_t flg;
    uint32_t nreg;  // as encoded: 0 means 16
    uint64_t regs = 0;
};

// Packs a GIF tag into 16 bytes: NLOOP in bits 0-14, EOP in bit 15, FLG in bits 58-59 and NREG in
// bits 60-63 of the low doubleword, with the register list in the high doubleword; each byte index
// is taken modulo the memory size, so a tag at the end wraps to the start.
void putTag(std::vector<uint8_t>& mem, uint32_t at, const Tag& t)
{
    const uint64_t low = uint64_t(t.nloop & 0x7fff) | (uint64_t(t.eop) << 15) | (uint64_t(t.flg & 3) << 58) |
                         (uint64_t(t.nreg & 0xf) << 60);
    for (int k = 0; k < 8; ++k) {
        mem[(at + k) % mem.size()] = uint8_t(low >> (8 * k));
        mem[(at + 8 + k) % mem.size()] = uint8_t(t.regs >> (8 * k));
    }
}

// One packet as the sink saw it, with the interpreter cycle at the moment of delivery.
struct Delivery {
    std::vector<uint8_t> bytes;
    uint64_t cycle;
};

class VuXgkick : public testing::Test {
protected:
    VuXgkick()
    {
        // The sink copies the bytes out, so later changes to data memory cannot alter a recorded
        // packet, and records the cycle so timing can be checked.
        a.vu->packetSink = [this](const uint8_t* data, uint32_t size) {
            deliveries.push_back({std::vector<uint8_t>(data, data + size), a.vu->cycle});
        };
    }
    // Fills data memory from `at` with a counting pattern (not tags).
    void pattern(uint32_t at, uint32_t bytes)
    {
        for (uint32_t k = 0; k < bytes; ++k)
            a.data[(at + k) % a.data.size()] = uint8_t(0x40 + k);
    }
    // Issues XGKICK VI01 with VI01 = quadword address `qw`, through a pair.
    void kick(uint32_t qw)
    {
        // VI01 holds a quadword address; the transfer starts at byte qw * 16, e.g. 0x10 gives byte
        // 0x100.
        a.vu->state.vi[1] = int32_t(qw);
        a.run(vutest::assembleLower("XGKICK VI01"), vutest::kUpperNop);
    }
    vutest::AttachedVu a;
    std::vector<Delivery> deliveries;
};

TEST_F(VuXgkick, SingleQuadwordPacketIsDeliveredByTheKickingPair)
{
    // NLOOP 0 with EOP makes the tag alone the packet.
    putTag(a.data, 0x100, {0, true, 0, 1});
    a.vu->cycle = 50;
    kick(0x10);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].bytes.size(), 16u);
    // The pair issued at cycle 50 delivers the packet in its step to cycle 51.
    EXPECT_EQ(deliveries[0].cycle, 51u);
    EXPECT_EQ(std::memcmp(deliveries[0].bytes.data(), a.data.data() + 0x100, 16), 0);
    EXPECT_EQ(a.vu->xgkickActive, 0);
}

TEST_F(VuXgkick, OneQuadwordPerTwoCycles)
{
    // PACKED, NLOOP 2, NREG 3, EOP: 16 + 96 bytes = 7 quadwords.
    putTag(a.data, 0, {2, true, 0, 3});
    pattern(16, 96);
    a.vu->cycle = 100;
    kick(0);
    EXPECT_EQ(a.vu->xgkickOffset, 16u);  // quadword 1 in the step to c + 1
    a.advanceTo(112);
    EXPECT_TRUE(deliveries.empty());
    // Quadword k arrives in the step to c + 2k - 1, so by cycle 112 six have arrived (the sixth at
    // 111) and the offset is 96.
    EXPECT_EQ(a.vu->xgkickOffset, 16u * 6);
    a.advanceTo(113);  // quadword 7 in the step to c + 13
    ASSERT_EQ(deliveries.size(), 1u);
    // 16 tag bytes + 2 loops * 3 registers * 16 bytes = 112 bytes.
    EXPECT_EQ(deliveries[0].bytes.size(), 112u);
    EXPECT_EQ(deliveries[0].cycle, 113u);
    EXPECT_EQ(std::memcmp(deliveries[0].bytes.data(), a.data.data(), 112), 0);
}

TEST_F(VuXgkick, TagDataSizes)
{
    struct Row {
        Tag tag;
        uint32_t packetBytes;
    };
    // Traced sizes: REGLIST 3 x 1 is 24 data bytes padded to 32, plus the 16-byte tag, giving 48;
    // PACKED with NREG 0 is 16 registers * 16 bytes = 256, + 16 = 272; IMAGE with NLOOP 5 is 5 *
    // 16 + 16 = 96; NLOOP 0 is the tag alone.
    const Row rows[] = {
        {{1, true, 1, 1}, 32},     // REGLIST 1 x 1: 8 bytes padded to 16
        {{3, true, 1, 1}, 48},     // REGLIST 3 x 1: 24 -> 32
        {{2, true, 1, 2}, 48},     // REGLIST 2 x 2: 32
        {{1, true, 0, 0}, 272},    // NREG 0 is 16 registers
        {{5, true, 2, 7}, 96},     // IMAGE: NLOOP quadwords, NREG ignored
        {{0, true, 1, 3}, 16},
    };
    for (const Row& r : rows) {
        deliveries.clear();
        putTag(a.data, 0, r.tag);
        a.vu->startXgkick(0);
        // 1000 cycles give credit for far more than the 17 quadwords of the largest row, so every
        // row finishes.
        a.vu->progressXgkick(1000);
        ASSERT_EQ(deliveries.size(), 1u) << r.packetBytes;
        EXPECT_EQ(deliveries[0].bytes.size(), r.packetBytes);
    }
}

TEST_F(VuXgkick, TagsWithoutEopJoinOnePacket)
{
    putTag(a.data, 0, {1, false, 2, 1});  // IMAGE, one quadword, no EOP
    pattern(16, 16);
    putTag(a.data, 32, {1, true, 0, 1});
    pattern(48, 16);
    a.vu->startXgkick(0);
    a.vu->progressXgkick(5);  // credit 6: three quadwords
    EXPECT_TRUE(deliveries.empty());
    // Two more cycles pay for the fourth quadword, the second tag's data, so both tags go out as
    // one 64-byte packet.
    a.vu->progressXgkick(2);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(deliveries[0].bytes.data(), a.data.data(), 64), 0);
}

TEST_F(VuXgkick, PacketWrapsAtTheEndOfDataMemory)
{
    // The tag sits in the last quadword of data memory, so its two IMAGE quadwords must come from
    // bytes 0..31.
    const uint32_t last = uint32_t(a.data.size()) - 16;
    putTag(a.data, last, {2, true, 2, 1});
    pattern(0, 32);
    a.vu->startXgkick(last / 16);
    // Credit 6 pays for the tag and both data quadwords.
    a.vu->progressXgkick(6);
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_EQ(deliveries[0].bytes.size(), 48u);
    // The data part of the packet matches the start of memory, showing that the read wrapped.
    EXPECT_EQ(std::memcmp(deliveries[0].bytes.data() + 16, a.data.data(), 32), 0);
}

TEST_F(VuXgkick, QuadwordStraddlesAnOddDataSize)
{
    // 40 bytes of memory and a packet starting at byte 32: the first
    // quadword takes bytes 32-39 and then wraps to bytes 0-7.
    vutest::AttachedVu small(VU1Interpreter::Unit::VU1, 40);
    std::vector<uint8_t> got;
    small.vu->packetSink = [&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); };
    for (uint32_t k = 0; k < 40; ++k)
        small.data[k] = uint8_t(k);
    small.vu->startXgkick(0);
    // Setting xgkickStart after startXgkick places the read directly at byte 32.
    small.vu->xgkickStart = 32;  // a start that is not a quadword of this memory
    small.vu->progressXgkick(1);
    // First quadword: bytes 32..39 then 0..7 form the tag's low half.
    EXPECT_EQ(small.vu->xgkickOffset, 16u);
    // Memory holds each byte's index, so the buffer's first byte is 32, and byte 8 matches memory
    // byte 0 where the read wrapped.
    EXPECT_EQ(small.vu->xgkickBuffer[0], 32);
    EXPECT_EQ(small.vu->xgkickBuffer[8], small.data[0]);
    EXPECT_EQ(small.vu->xgkickBuffer[15], small.data[7]);
}

TEST_F(VuXgkick, FailuresEndTheTransferWithoutDelivery)
{
    struct Row {
        Tag tag;
        uint32_t cycles;
        const char* code;
    };
    // Traced rows: IMAGE with NLOOP 4096 asks for 4096 * 16 bytes right after the tag and fails
    // within one cycle; in the third row the tag plus 4095 quadwords make 4096 quadwords, and 8194
    // cycles give enough credit to reach the next tag, which finds no room.
    const Row rows[] = {
        {{4096, true, 2, 1}, 1, "fffffffb"},     // data beyond the buffer, right after the tag
        {{1, true, 3, 1}, 1, "fffffff8"},        // FLG 3
        {{4095, false, 2, 1}, 8194, "fffffffb"}, // buffer full: no room for the next tag
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        deliveries.clear();
        std::fill(a.data.begin(), a.data.end(), 0);
        putTag(a.data, 0, r.tag);
        a.vu->startXgkick(0);
        // ReportCapture collects stderr while progress runs, so the failure report can be checked.
        vutest::ReportCapture capture;
        a.vu->progressXgkick(r.cycles);
        const auto out = capture.finish();
        EXPECT_NE(out.stderrText.find(std::string("instruction=0x") + r.code), std::string::npos) << out.stderrText;
        // rfind(prefix, 0) == 0 checks that the report begins with the reserved-lower prefix:
        // failures are reported in that format, with the error code in the instruction field.
        EXPECT_EQ(out.stderrText.rfind("[VU1 reserved lower] cycle=", 0), 0u);
        EXPECT_EQ(a.vu->xgkickActive, 0);
        EXPECT_TRUE(deliveries.empty());
    }
}

TEST_F(VuXgkick, CreditCounting)
{
    putTag(a.data, 0, {8, true, 2, 1});
    a.vu->startXgkick(0);
    // Zero cycles add no credit, so nothing is read.
    a.vu->progressXgkick(0);
    EXPECT_EQ(a.vu->xgkickOffset, 0u);
    a.vu->progressXgkick(5);  // credit 6: three quadwords
    EXPECT_EQ(a.vu->xgkickOffset, 48u);
    // Three quadwords use all six units, leaving no credit behind.
    EXPECT_EQ(a.vu->xgkickCredit, 0u);
}

TEST_F(VuXgkick, NoDataMemoryKeepsTheTransferWaiting)
{
    putTag(a.data, 0, {0, true, 0, 1});
    a.vu->startXgkick(0);
    a.vu->dataMemory = nullptr;
    // Without data memory nothing is read, and the credit stays at 1 instead of growing by the 10
    // cycles.
    a.vu->progressXgkick(10);
    EXPECT_EQ(a.vu->xgkickActive, 1);
    EXPECT_EQ(a.vu->xgkickCredit, 1u);
    a.vu->dataMemory = a.data.data();
    // Once memory is back, one more cycle is enough to read and deliver the one-quadword packet.
    a.vu->progressXgkick(1);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(VuXgkick, SecondKickRestartsTheTransfer)
{
    putTag(a.data, 0, {4, true, 2, 1});
    putTag(a.data, 0x200, {0, true, 0, 1});
    // The first kick starts a five-quadword IMAGE packet at byte 0; the second kick at quadword
    // 0x20 (byte 0x200) replaces it before it finishes, so only the one-quadword packet from 0x200
    // is delivered.
    kick(0);
    kick(0x20);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(deliveries[0].bytes.data(), a.data.data() + 0x200, 16), 0);
}

TEST(VuXgkickReceivers, SinkThenMemoryThenGs)
{
    vutest::AttachedVu a;
    // A+D write of FOGCOL (0x3D) = 0x332211.
    putTag(a.data, 0, {1, true, 0, 1, 0xE});
    const uint64_t value = 0x332211;
    // The data quadword carries the 64-bit value in bytes 16-23 and the register number in byte
    // 24.
    std::memcpy(a.data.data() + 16, &value, 8);
    a.data[24] = 0x3D;

    PS2Memory memory;
    std::vector<uint32_t> memorySizes;
    memory.gifSink = [&](const uint8_t*, uint32_t size) { memorySizes.push_back(size); };
    GS gs;
    std::vector<uint32_t> sinkSizes;
    a.vu->packetSink = [&](const uint8_t*, uint32_t size) { sinkSizes.push_back(size); };
    a.vu->memory = &memory;
    a.vu->gs = &gs;

    // Three cycles are enough for both quadwords, and each delivery must leave the transfer ended.
    auto deliver = [&] {
        a.vu->startXgkick(0);
        a.vu->progressXgkick(3);
        EXPECT_EQ(a.vu->xgkickActive, 0);
    };
    // With a sink set, only the sink receives the 32-byte packet: neither the memory's gifSink nor
    // the GS sees it.
    deliver();
    EXPECT_EQ(sinkSizes, std::vector<uint32_t>{32});
    EXPECT_TRUE(memorySizes.empty());
    EXPECT_EQ(gs.registers().FCR, 0);

    a.vu->packetSink = nullptr;
    // Without a sink the packet goes to PS2Memory's gifSink, and still not to the GS.
    deliver();
    EXPECT_EQ(memorySizes, std::vector<uint32_t>{32});
    EXPECT_EQ(gs.registers().FCR, 0);

    a.vu->memory = nullptr;
    deliver();
    // With only the GS attached it parses the A+D write: the value bytes 0x11, 0x22 and 0x33 land
    // in FCR, FCG and FCB.
    EXPECT_EQ(gs.registers().FCR, 0x11);
    EXPECT_EQ(gs.registers().FCG, 0x22);
    EXPECT_EQ(gs.registers().FCB, 0x33);

    a.vu->gs = nullptr;
    deliver();  // no receiver: discarded, the transfer still ends
}

} // namespace
