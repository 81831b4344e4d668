/*
 * Tests GSCpuBackend::SerializeState, which saves and loads one body through dravo::StateArchive.
 * The body holds a 4-byte local-memory size, the memory itself, 1024 CLUT bytes, then 73 bytes of
 * CBPs, transfer registers, progress and queue count, the queued local-to-host bytes, and an
 * 8-byte read position. prepare leaves a backend partway through a download so each field holds a
 * distinct value. The tests then check offsets, reload into fresh backends, and feed in truncated
 * or altered bodies. Each time they check which error text the archive reports and that nothing is
 * left to consume.
 */
#include <gtest/gtest.h>

#include <memory>

#include "runtime/gs/gs_test_memory.h"

namespace {

using namespace gstest;
using namespace GSMem;

// B is 4 size bytes, plus 4 MiB of memory, plus 1024 CLUT bytes (512 16-bit entries, high halves
// at index 256 and up): 1028 + kVramSize.
constexpr std::size_t B = 1028 + kVramSize;  // offset of cbp0 with 4 MiB attached

// Copies sizeof(T) bytes in native order with memcpy, so odd offsets such as B + 29 read without a
// misaligned access; the caller must keep offset + sizeof(T) inside the body.
template <typename T>
T at(const std::vector<std::uint8_t>& body, std::size_t offset) {
    T v;
    std::memcpy(&v, body.data() + offset, sizeof v);
    return v;
}

// A backend in the middle of a local-to-host transfer of 4 x 3 CT32 pixels
// (48 bytes) of which 5 have been consumed, with a loaded CLUT and both CBPs.
void prepare(AttachedBackend& t) {
    // Sixteen CT32 words in two rows of eight at block 0x300, so a CSM1 load gives entry i a low
    // half of i and a high half of 0xA0B0.
    for (std::uint32_t i = 0; i < 16; ++i) t.write(PSMCT32, 0x300, 1, i & 7, i >> 3, 0xA0B00000u | i);
    // Writes leave the texture page cache as it was, so the words are flushed before the CLUT
    // loads.
    t.backend.TextureFlush();
    GSTex0Reg tex;
    tex.PSM = PSMT4;
    tex.CPSM = PSMCT32;
    tex.CBP = 0x300;
    // CLD 3 loads and records the CBP as cbp1; CLD 2 below loads and records 0x340 as cbp0.
    tex.CLD = 3;  // cbp1
    t.backend.LoadClut(tex, {});
    tex.CLD = 2;  // cbp0
    tex.CBP = 0x340;
    tex.CSA = 1;
    t.backend.LoadClut(tex, {});
    // Pixel k = x + 4y holds k in the top byte over 0x123456, so pixel 0 queues as 56 34 12 00 and
    // pixel 1 as 56 34 12 01.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) t.write(PSMCT32, 0x400, 2, 10 + x, 20 + y, 0x01000000u * (x + 4 * y) + 0x123456);
    GSTransferCommand cmd;
    cmd.SBP = 0x400;
    cmd.SBW = 2;
    cmd.SPSM = PSMCT32;
    cmd.DBP = 0x1234;
    cmd.DBW = 7;
    cmd.DPSM = PSMCT16;
    cmd.SSAX = 10;
    cmd.SSAY = 20;
    cmd.DSAX = 30;
    cmd.DSAY = 40;
    // XDIR 1 reads the whole 4 x 3 rectangle into the queue at once (48 bytes); the D and DIR
    // fields are set only so that they show in the saved registers.
    cmd.DIR = 2;
    cmd.RRW = 4;
    cmd.RRH = 3;
    cmd.XDIR = 1;
    t.backend.BeginTransfer(cmd);
    std::uint8_t sink[5];
    // After this the read position is 5 and 43 of the 48 queued bytes are unread; the queue itself
    // is kept.
    ASSERT_EQ(t.backend.ConsumeLocalToHostBytes(sink, 5), 5u);
}

TEST(GSBackendState, BodyLayoutIsByteExact) {
    auto t = std::make_unique<AttachedBackend>();
    prepare(*t);
    // A marker byte shows that the memory bytes are saved as they stand.
    t->memory[12345] = 0x5A;
    const std::vector<std::uint8_t> body = t->saveBody();
    // 73 register bytes, the 48 queued bytes, then the 8-byte read position.
    ASSERT_EQ(body.size(), B + 73 + 48 + 8);
    // 1028 + 4194304 = 4195332.
    EXPECT_EQ(B, 4195332u);
    EXPECT_EQ(at<std::uint32_t>(body, 0), kVramSize);
    EXPECT_TRUE(std::equal(t->memory.begin(), t->memory.end(), body.begin() + 4));
    // CLUT: cbp1 load put entry i at i; the CSA 1 load from an empty buffer zeroed 16..31.
    EXPECT_EQ(at<std::uint16_t>(body, 4 + kVramSize + 2 * 3), 3u);
    EXPECT_EQ(at<std::uint16_t>(body, 4 + kVramSize + 2 * (3 + 256)), 0xA0B0u);
    EXPECT_EQ(at<std::uint16_t>(body, 4 + kVramSize + 2 * 17), 0u);
    // cbp0 then cbp1, then the transfer registers packed with no padding: SBP 4 bytes, SBW and
    // SPSM 1 each, DBP 4, DBW and DPSM 1 each, four 16-bit start coordinates, DIR 1, RRW and RRH 2
    // each, XDIR 4.
    EXPECT_EQ(at<std::uint32_t>(body, B), 0x340u);
    EXPECT_EQ(at<std::uint32_t>(body, B + 4), 0x300u);
    EXPECT_EQ(at<std::uint32_t>(body, B + 8), 0x400u);
    EXPECT_EQ(body[B + 12], 2);
    EXPECT_EQ(body[B + 13], PSMCT32);
    EXPECT_EQ(at<std::uint32_t>(body, B + 14), 0x1234u);
    EXPECT_EQ(body[B + 18], 7);
    EXPECT_EQ(body[B + 19], PSMCT16);
    EXPECT_EQ(at<std::uint16_t>(body, B + 20), 10u);
    EXPECT_EQ(at<std::uint16_t>(body, B + 22), 20u);
    EXPECT_EQ(at<std::uint16_t>(body, B + 24), 30u);
    EXPECT_EQ(at<std::uint16_t>(body, B + 26), 40u);
    EXPECT_EQ(body[B + 28], 2);
    EXPECT_EQ(at<std::uint16_t>(body, B + 29), 4u);
    EXPECT_EQ(at<std::uint16_t>(body, B + 31), 3u);
    EXPECT_EQ(at<std::uint32_t>(body, B + 33), 1u);
    EXPECT_EQ(at<std::uint32_t>(body, B + 37), 30u);   // curX
    EXPECT_EQ(at<std::uint32_t>(body, B + 41), 40u);   // curY
    // total is the pixel count, 4 x 3, and done already equals it because the download was read in
    // whole at BeginTransfer.
    EXPECT_EQ(at<std::int32_t>(body, B + 45), 12);     // total
    EXPECT_EQ(at<std::uint32_t>(body, B + 49), 12u);   // done
    EXPECT_EQ(at<std::int32_t>(body, B + 53), 1);      // state
    EXPECT_EQ(at<std::uint64_t>(body, B + 57), 43u);   // hostBytesLeft
    EXPECT_EQ(at<std::uint64_t>(body, B + 65), 48u);   // queued bytes
    EXPECT_EQ(body[B + 73], 0x56);                     // pixel 0, byte 0
    EXPECT_EQ(body[B + 73 + 7], 0x01);                 // pixel 1, byte 3
    // The read position comes after the queued bytes, not with the other registers.
    EXPECT_EQ(at<std::uint64_t>(body, B + 73 + 48), 5u);  // hostReadPos
}

TEST(GSBackendState, BodyWithoutLocalMemory) {
    GSCpuBackend bare;
    std::vector<std::uint8_t> body;
    auto ar = dravo::StateArchive::forSaving(body);
    EXPECT_TRUE(bare.SerializeState(ar));
    // A zero size is followed by no memory bytes, yet the 1024 CLUT bytes, the 73 register bytes
    // and the read position are all still written.
    ASSERT_EQ(body.size(), 4u + 1024 + 73 + 8);
    EXPECT_EQ(at<std::uint32_t>(body, 0), 0u);
    // A backend given no transfer saves 3 in both XDIR and state, the idle values.
    EXPECT_EQ(at<std::uint32_t>(body, 4 + 1024 + 33), 3u);  // idle XDIR
    EXPECT_EQ(at<std::int32_t>(body, 4 + 1024 + 53), 3);    // idle state
    // And it loads back into a backend without memory.
    GSCpuBackend other;
    // The zero size matches a backend with nothing attached, so every byte is read back.
    auto in = dravo::StateArchive::forLoading(body);
    EXPECT_TRUE(other.SerializeState(in));
    EXPECT_TRUE(in.error.empty());
    EXPECT_EQ(in.pos, body.size());
}

TEST(GSBackendState, RoundTripRestoresEverythingAndEmptiesTheTextureCache) {
    auto a = std::make_unique<AttachedBackend>();
    prepare(*a);
    const std::vector<std::uint8_t> body = a->saveBody();

    auto b = std::make_unique<AttachedBackend>();
    // Fill b's texture cache with the page of block 0x400 before the load.
    GSDrawState s = plainState(6);
    s.TME = 1;
    s.FST = 1;
    s.tex0.TBP0 = 0x400;
    s.tex0.TBW = 2;
    s.tex0.PSM = PSMCT32;
    s.texWidth = s.texHeight = 64;
    // Texel (10, 20) is given in sixteenths; b's memory is still zero, so the sample is 0 and that
    // page is now cached.
    EXPECT_EQ(b->backend.SampleTexture(s, 0, 0, 1, 10 * 16, 20 * 16), 0u);
    auto ar = dravo::StateArchive::forLoading(body);
    ASSERT_TRUE(b->backend.SerializeState(ar));
    EXPECT_TRUE(ar.error.empty());
    EXPECT_EQ(ar.pos, body.size());
    EXPECT_EQ(b->memory, a->memory);
    // Saving b again gives the same bytes, so every saved field was restored.
    EXPECT_EQ(b->saveBody(), body);
    // A still-cached page would give 0 again; 0x00123456 is pixel 0 of prepare's rectangle, so the
    // load emptied the cache.
    EXPECT_EQ(b->backend.SampleTexture(s, 0, 0, 1, 10 * 16, 20 * 16), 0x00123456u);

    const GSTransferSnapshot snap = b->backend.GetTransferSnapshot();
    EXPECT_EQ(snap.x, 30u);
    EXPECT_EQ(snap.y, 40u);
    EXPECT_EQ(snap.total, 12);
    EXPECT_EQ(snap.done, 12u);
    EXPECT_EQ(snap.state, 1);
    EXPECT_EQ(snap.hostBytesUnread, 43u);
    // Consuming resumes at the saved read position: byte 5 is pixel 1's second byte.
    std::uint8_t next[2];
    ASSERT_EQ(b->backend.ConsumeLocalToHostBytes(next, 2), 2u);
    // Pixel 1 is 0x01123456, so bytes 5 and 6 of the queue are 0x34 and 0x12.
    EXPECT_EQ(next[0], 0x34);
    EXPECT_EQ(next[1], 0x12);
}

TEST(GSBackendState, LocalMemorySizeMustMatch) {
    auto a = std::make_unique<AttachedBackend>();
    const std::vector<std::uint8_t> body = a->saveBody();
    // 8 MiB attached.
    std::vector<std::uint8_t> big(2 * kVramSize, 0x11);
    GSCpuBackend b;
    b.Initialize(big.data(), static_cast<std::uint32_t>(big.size()));
    auto ar = dravo::StateArchive::forLoading(body);
    // The size check fails before any memory is read: the position stops after the 4 size bytes
    // and big keeps its 0x11 bytes.
    EXPECT_FALSE(b.SerializeState(ar));
    EXPECT_EQ(ar.error, "GS local memory size differs");
    EXPECT_EQ(ar.pos, 4u);
    EXPECT_EQ(big[0], 0x11);
    // Nothing attached.
    GSCpuBackend bare;
    auto ar2 = dravo::StateArchive::forLoading(body);
    // The 4 MiB size in the body differs from the zero size of a backend with nothing attached.
    EXPECT_FALSE(bare.SerializeState(ar2));
    EXPECT_EQ(ar2.error, "GS local memory size differs");
    // A body without memory into an attached backend.
    std::vector<std::uint8_t> empty;
    // The bare body records a zero size, which differs from the 4 MiB attached to a.
    auto save = dravo::StateArchive::forSaving(empty);
    bare.SerializeState(save);
    auto ar3 = dravo::StateArchive::forLoading(empty);
    EXPECT_FALSE(a->backend.SerializeState(ar3));
    EXPECT_EQ(ar3.error, "GS local memory size differs");
}

TEST(GSBackendState, TruncatedBodiesLoadZerosAndStillReturnTrue) {
    GSCpuBackend source;
    std::vector<std::uint8_t> body;
    auto save = dravo::StateArchive::forSaving(body);
    source.SerializeState(save);
    // The cuts fall inside the CLUT, just after it, inside the registers, inside the queue count
    // and inside the read position; each still loads with zeros for what is missing.
    for (std::size_t cut : {std::size_t{5}, std::size_t{1028}, std::size_t{1028 + 30}, body.size() - 9, body.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> shortBody(body.begin(), body.begin() + cut);
        GSCpuBackend b;
        auto ar = dravo::StateArchive::forLoading(shortBody);
        EXPECT_TRUE(b.SerializeState(ar));
        EXPECT_EQ(ar.error, "archive too short");
        const GSTransferSnapshot snap = b.GetTransferSnapshot();
        EXPECT_EQ(snap.hostBytesUnread, 0u);
    }
    // Shorter than N itself: N reads as zero, which matches a backend without memory.
    std::vector<std::uint8_t> tiny(body.begin(), body.begin() + 2);
    GSCpuBackend b;
    auto ar = dravo::StateArchive::forLoading(tiny);
    EXPECT_TRUE(b.SerializeState(ar));
    EXPECT_EQ(ar.error, "archive too short");
}

TEST(GSBackendState, HostileQueueAndReadPosition) {
    GSCpuBackend source;
    std::vector<std::uint8_t> body;
    auto save = dravo::StateArchive::forSaving(body);
    source.SerializeState(save);
    // With no memory and an empty queue the count sits at offset 65 of the registers, and the read
    // position is the last 8 bytes.
    const std::size_t countAt = 4 + 1024 + 65;
    const std::size_t readPosAt = body.size() - 8;

    struct Case {
        const char* name;
        std::uint64_t count;
        std::uint64_t readPos;
        std::string error;
    };
    // Values that do not fit 32 bits are refused as counts first; a 32-bit queue count fails
    // because the archive holds no such bytes; a read position past the queue is refused after
    // that.
    const Case cases[] = {
        {"read position past the queue", 0, 1, "GS transfer read position out of range"},
        {"huge read position", 0, 0xFFFFFFFFull, "GS transfer read position out of range"},
        {"implausible read position", 0, 0x100000001ull, "implausible element count"},
        {"huge queue count", 0xFFFFFFFFull, 0, "archive too short"},
        {"implausible queue count", 0x100000001ull, 0, "implausible element count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> hostile = body;
        std::memcpy(hostile.data() + countAt, &c.count, 8);
        std::memcpy(hostile.data() + readPosAt, &c.readPos, 8);
        GSCpuBackend b;
        auto ar = dravo::StateArchive::forLoading(hostile);
        EXPECT_TRUE(b.SerializeState(ar));
        // Only the start of the error must match, so detail may follow the expected text.
        EXPECT_EQ(ar.error.rfind(c.error, 0), 0u) << ar.error;
        // In every case the load still returns true and leaves nothing to consume.
        EXPECT_EQ(b.GetTransferSnapshot().hostBytesUnread, 0u);
        std::uint8_t buf[8];
        EXPECT_EQ(b.ConsumeLocalToHostBytes(buf, 8), 0u);
    }
    // A read position inside a real queue is kept.
    auto t = std::make_unique<AttachedBackend>();
    prepare(*t);
    std::vector<std::uint8_t> good = t->saveBody();
    // 49 is one past the end of the 48 queued bytes.
    const std::uint64_t past = 49;
    std::memcpy(good.data() + good.size() - 8, &past, 8);
    auto ar = dravo::StateArchive::forLoading(good);
    EXPECT_TRUE(t->backend.SerializeState(ar));
    EXPECT_EQ(ar.error, "GS transfer read position out of range");
    EXPECT_EQ(t->backend.GetTransferSnapshot().hostBytesUnread, 0u);
}

TEST(GSBackendState, LoadDropsBytesOfAnIncompleteUploadPixel) {
    auto t = std::make_unique<AttachedBackend>();
    GSTransferCommand cmd;
    // A host-to-local upload of two CT32 pixels into block 0, width 1, saved before any bytes are
    // sent.
    cmd.XDIR = 0;
    cmd.RRW = 2;
    cmd.RRH = 1;
    cmd.DBW = 1;
    cmd.DPSM = PSMCT32;
    t->backend.BeginTransfer(cmd);
    const std::vector<std::uint8_t> body = t->saveBody();
    const std::uint8_t stale[2] = {0xEE, 0xEE};
    // Two bytes are held as part of an incomplete pixel.
    t->backend.UploadImage(stale, 2);
    auto ar = dravo::StateArchive::forLoading(body);
    ASSERT_TRUE(t->backend.SerializeState(ar));
    const std::uint8_t fresh[4] = {1, 2, 3, 4};
    t->backend.UploadImage(fresh, 4);
    // The load dropped the two held bytes, so pixel 0 is built from the fresh bytes alone rather
    // than EE EE 01 02.
    EXPECT_EQ(t->read(PSMCT32, 0, 1, 0, 0), 0x04030201u);
}

}  // namespace
