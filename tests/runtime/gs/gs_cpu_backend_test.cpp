/*
 * Tests GSCpuBackend through its own calls. It covers attaching and detaching local memory, Reset,
 * the texture page cache, CLUT loads by CLUT format, CSM, CSA and CLD, the three transfer
 * directions with their byte packing, and framebuffer clears. Most tests use
 * gstest::AttachedBackend, which attaches 4 MiB of memory to a backend and writes and reads pixels
 * by format, block, buffer width and coordinates. Others use a bare GSCpuBackend to check what
 * each call does with no memory attached. Sampling sees written words only after TextureFlush, so
 * the fill helpers flush before anything reads the words back.
 */
#include "runtime/gs/gs_cpu_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>

#include "runtime/gs/gs_test_memory.h"

namespace {

using gstest::AttachedBackend;
using gstest::kVramSize;
using namespace GSMem;

// Only XDIR and the rectangle size are set; as these tests use it, XDIR 0 uploads, 1 downloads and
// 2 copies local to local.
GSTransferCommand transfer(std::uint32_t xdir, std::uint16_t rrw, std::uint16_t rrh) {
    GSTransferCommand c;
    c.XDIR = xdir;
    c.RRW = rrw;
    c.RRH = rrh;
    return c;
}

// ---------------------------------------------------------------- Initialize

TEST(GSCpuBackendMemory, InitializeAttachesChecksSizeAndDetaches) {
    std::vector<std::uint8_t> memory(kVramSize, 0);
    GSCpuBackend backend;
    std::vector<std::uint8_t> snap{1, 2, 3};
    // With nothing attached, SnapshotVram empties the vector and ReadVram gives 0.
    backend.SnapshotVram(snap);
    EXPECT_TRUE(snap.empty());
    EXPECT_EQ(backend.ReadVram(PSMCT32, 0, 1, 0, 0), 0u);

    try {
        // Any size below 4 MiB is refused with std::invalid_argument.
        backend.Initialize(memory.data(), kVramSize - 1);
        FAIL() << "a short local memory was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GS CPU backend requires at least 4 MiB of VRAM");
    }
    backend.Initialize(memory.data(), kVramSize);
    backend.WriteVram(PSMCT32, 0, 1, 1, 0, 0xDEADBEEF);
    EXPECT_EQ(memory[4], 0xEF);  // pixel (1, 0) is word 1
    // Setting bit 0x40 on the PSM reads the same word back here.
    EXPECT_EQ(backend.ReadVram(PSMCT32 | 0x40, 0, 1, 1, 0), 0xDEADBEEFu);
    backend.SnapshotVram(snap);
    EXPECT_EQ(snap, memory);

    // Initialize resets the transfer as Reset does.
    backend.BeginTransfer(transfer(0, 4, 4));
    // An upload waiting for data reports state 0.
    EXPECT_EQ(backend.GetTransferSnapshot().state, 0);
    // Attaching nothing detaches: the transfer goes idle (state 3), reads give 0, writes leave the
    // old buffer untouched, and snapshots are empty.
    backend.Initialize(nullptr, 0);
    EXPECT_EQ(backend.GetTransferSnapshot().state, 3);
    EXPECT_EQ(backend.ReadVram(PSMCT32, 0, 1, 1, 0), 0u);
    backend.WriteVram(PSMCT32, 0, 1, 1, 0, 0);
    EXPECT_EQ(memory[4], 0xEF);
    backend.SnapshotVram(snap);
    EXPECT_TRUE(snap.empty());
}

TEST(GSCpuBackendMemory, AlignedAllocationThroughTheInterface) {
    // The class is over-aligned, so plain new through the base pointer must still give 64-byte
    // aligned storage.
    static_assert(alignof(GSCpuBackend) == 64);
    std::unique_ptr<GSRasterBackend> backend(new GSCpuBackend);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(backend.get()) % 64, 0u);
    EXPECT_TRUE(backend->WantsPrimitives());
    EXPECT_FALSE(backend->WantsRuns());
}

TEST(GSCpuBackendMemory, ResetKeepsMemoryAndClearsTransferAndClut) {
    AttachedBackend t;
    t.write(PSMCT32, 0, 1, 0, 0, 0x12345678);
    t.backend.BeginTransfer(transfer(0, 2, 2));
    t.backend.Reset();
    const GSTransferSnapshot snap = t.backend.GetTransferSnapshot();
    // Reset leaves the transfer idle with a zero total but keeps the attached memory's contents.
    EXPECT_EQ(snap.state, 3);
    EXPECT_EQ(snap.total, 0);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 0, 0), 0x12345678u);
}

TEST(GSCpuBackendMemory, WritesAndUploadsLeaveTheTexturePageCacheAlone) {
    AttachedBackend t;
    GSDrawState s = gstest::plainState(6);
    s.TME = 1;
    s.FST = 1;
    s.tex0.TBP0 = 0x800;
    s.tex0.TBW = 1;
    s.tex0.PSM = PSMCT32;
    // An 8 x 8 CT32 texture at block 0x800; texel (0, 0) is sampled in each step below.
    s.texWidth = s.texHeight = 8;
    t.write(PSMCT32, 0x800, 1, 0, 0, 0x11111111);
    EXPECT_EQ(t.backend.SampleTexture(s, 0, 0, 1, 0, 0), 0x11111111u);
    t.write(PSMCT32, 0x800, 1, 0, 0, 0x22222222);
    // The first sample cached the page, so the new word is not seen.
    EXPECT_EQ(t.backend.SampleTexture(s, 0, 0, 1, 0, 0), 0x11111111u);  // still the cached page
    GSTransferCommand up = transfer(0, 1, 1);
    up.DBP = 0x800;
    up.DBW = 1;
    up.DPSM = PSMCT32;
    t.backend.BeginTransfer(up);
    const std::uint8_t px[4] = {0x33, 0x33, 0x33, 0x33};
    t.backend.UploadImage(px, 4);
    // An upload into the cached page is not seen either, until TextureFlush drops the cache.
    EXPECT_EQ(t.backend.SampleTexture(s, 0, 0, 1, 0, 0), 0x11111111u);
    t.backend.TextureFlush();
    EXPECT_EQ(t.backend.SampleTexture(s, 0, 0, 1, 0, 0), 0x33333333u);
}

// ---------------------------------------------------------------- CLUT

// A CLUT buffer in which every pixel tells its position: y << 8 | x in the
// low half and 0xC000 | y << 8 | x in the high half (32-bit), or y << 8 | x
// (16-bit).
void fillClutBuffer(AttachedBackend& t, std::uint32_t cpsm, std::uint32_t cbp, std::uint32_t bw) {
    // 32 rows of 64 x bw pixels; x & 0xFF keeps x in the low byte, which holds exactly for bw up
    // to 4.
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64 * bw; ++x) {
            const std::uint32_t pos = y << 8 | (x & 0xFF);
            t.write(cpsm, cbp, bw, x, y, cpsm == PSMCT32 ? (0xC000 | pos) << 16 | pos : pos);
        }
    t.backend.TextureFlush();
}

// Where a CSM1 load reads entry i: bits 0-2 give x, bit 4 adds 8 to x, bit 3 gives the row within
// a pair and bits 5-7 pick the pair. Example: i = 41 gives x = 1, y = 2 + 1 = 3, so 0x0301.
std::uint32_t csm1Position(std::uint32_t i) {
    const std::uint32_t x = (i & 7) + 8 * ((i >> 4) & 1);
    const std::uint32_t y = 2 * (i >> 5) + ((i >> 3) & 1);
    return y << 8 | x;
}

// CBP defaults to 0x200, the block the CLUT fill helpers write by default.
GSTex0Reg tex0(std::uint8_t psm, std::uint8_t cpsm, std::uint8_t cld, std::uint32_t cbp = 0x200,
               std::uint8_t csa = 0, std::uint8_t csm = 0) {
    GSTex0Reg r;
    r.PSM = psm;
    r.CPSM = cpsm;
    r.CLD = cld;
    r.CBP = cbp;
    r.CSA = csa;
    r.CSM = csm;
    return r;
}

TEST(GSCpuBackendClut, Csm1ArrangementFor32BitEntries) {
    AttachedBackend t;
    fillClutBuffer(t, PSMCT32, 0x200, 1);
    // CLD 1 loads whatever cbp0 and cbp1 hold.
    t.backend.LoadClut(tex0(PSMT8, PSMCT32, 1), {});
    const auto clut = t.clut();
    // Hand-placed entries: 8 at (0, 1), 16 at (8, 0), 32 at (0, 2), 255 at (15, 15).
    EXPECT_EQ(clut[8], 0x0100);
    EXPECT_EQ(clut[16], 0x0008);
    EXPECT_EQ(clut[32], 0x0200);
    EXPECT_EQ(clut[255], 0x0F0F);
    // A 32-bit entry is split: the low 16 bits at index i and the high 16 bits at index i + 256,
    // here 0xC000 | 0x0F0F.
    EXPECT_EQ(clut[255 + 256], 0xCF0F);
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(clut[i], csm1Position(i)) << i;
        ASSERT_EQ(clut[i + 256], 0xC000 | csm1Position(i)) << i;
    }
}

TEST(GSCpuBackendClut, OffsetsAndMasksByClutFormat) {
    struct Case {
        const char* name;
        GSTex0Reg tex;
        GSTexClutReg texclut;
        std::uint32_t firstIndex;   // where entry 0 (or the first entry loaded) goes
        std::uint32_t entries;      // entries loaded
        bool inPlace;               // 8-bit texture, 32-bit CLUT, CSM1: entry i at index i from CSA x 16
    };
    // Each CSA step is 16 entries, wrapped by 255 for 32-bit and 511 for 16-bit CLUTs. CSA 19
    // gives 304 & 255 = 48, CSA 31 gives 496, and CSA 17 with 256 entries fills 272..511 and then
    // 0..15. The CSM1 T8H case keeps entries 32..255 at their own index.
    const Case cases[] = {
        {"T4 32-bit CSA 3", tex0(PSMT4, PSMCT32, 1, 0x200, 3), {}, 48, 16, false},
        {"T4HH 32-bit CSA 19 wraps to 3", tex0(PSMT4HH, PSMCT24, 1, 0x200, 19), {}, 48, 16, false},
        {"T4 16-bit CSA 31", tex0(PSMT4, PSMCT16, 1, 0x200, 31), {}, 496, 16, false},
        {"T8 16-bit CSA 17", tex0(PSMT8, PSMCT16S, 1, 0x200, 17), {}, 272, 256, false},
        {"T8H 32-bit CSM1 CSA 2", tex0(PSMT8H, PSMCT32, 1, 0x200, 2), {}, 32, 224, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        // Everything starts at a marker so untouched entries show.
        std::vector<std::uint8_t> body = t.saveBody();
        for (std::uint32_t i = 0; i < 512; ++i) {
            const std::uint16_t marker = 0x7777;
            std::memcpy(body.data() + 4 + kVramSize + 2 * i, &marker, 2);
        }
        auto ar = dravo::StateArchive::forLoading(body);
        ASSERT_TRUE(t.backend.SerializeState(ar));
        // A 16-bit CLUT is filled in its own format; CT32 and CT24 CLUTs read from a CT32 fill.
        fillClutBuffer(t, c.tex.CPSM == PSMCT16 || c.tex.CPSM == PSMCT16S ? std::uint32_t{c.tex.CPSM} : std::uint32_t{PSMCT32}, 0x200, 1);
        t.backend.LoadClut(c.tex, c.texclut);
        const auto clut = t.clut();
        const bool c32 = c.tex.CPSM == PSMCT32 || c.tex.CPSM == PSMCT24;
        const std::uint32_t mask = c32 ? 255 : 511;
        std::vector<bool> touched(512, false);
        for (std::uint32_t k = 0; k < c.entries; ++k) {
            // In place, entry i is read from csm1Position(i) and kept at index i; otherwise loaded
            // entry k comes from csm1Position(k) and lands at (firstIndex + k) & mask.
            const std::uint32_t i = c.inPlace ? c.firstIndex + k : k;
            const std::uint32_t index = c.inPlace ? i : (c.firstIndex + k) & mask;
            ASSERT_EQ(clut[index], csm1Position(i)) << "entry " << i;
            touched[index] = true;
            if (c32) {
                // A CT24 CLUT reads 24 bits: the high half keeps bits 16-23 only.
                const std::uint32_t high = 0xC000 | csm1Position(i);
                ASSERT_EQ(clut[index + 256], c.tex.CPSM == PSMCT24 ? (high & 0xFF) : high) << "entry " << i;
                touched[index + 256] = true;
            }
        }
        // Every index that no entry reached must still hold the marker.
        for (std::uint32_t i = 0; i < 512; ++i)
            if (!touched[i]) {
                ASSERT_EQ(clut[i], 0x7777) << "index " << i;
            }
    }
}

TEST(GSCpuBackendClut, Csm2ReadsOneRowAtCouCov) {
    AttachedBackend t;
    // CSM2 reads one row at x = 16 x COU and y = COV of a buffer CBW wide; width 2 gives 128
    // pixels a row.
    fillClutBuffer(t, PSMCT16, 0x200, 2);
    GSTexClutReg texclut;
    texclut.CBW = 2;
    texclut.COU = 1;   // x = 16 + i
    texclut.COV = 5;
    t.backend.LoadClut(tex0(PSMT4, PSMCT16, 1, 0x200, 0, 1), texclut);
    const auto clut = t.clut();
    // Entry i comes from (16 + i, 5).
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(clut[i], 5u << 8 | (16 + i)) << i;
    // A 32-bit CLUT in CSM2 with an 8-bit texture starts at entry 0 and offsets by CSA.
    AttachedBackend u;
    fillClutBuffer(u, PSMCT32, 0x200, 4);
    texclut.CBW = 4;
    texclut.COU = 0;
    texclut.COV = 1;
    // CSA 1 starts the 256 entries at index 16; COU 0 and COV 1 read row 1 from x 0 on.
    u.backend.LoadClut(tex0(PSMT8, PSMCT32, 1, 0x200, 1, 1), texclut);
    const auto clut32 = u.clut();
    for (std::uint32_t i = 0; i < 240; ++i) ASSERT_EQ(clut32[16 + i], 1u << 8 | i) << i;
    EXPECT_EQ(clut32[0], 1u << 8 | 240);  // (16 + 240) & 255 wraps
}

TEST(GSCpuBackendClut, LoadControlDecidesWhetherToLoad) {
    struct Step {
        std::uint8_t cld;
        std::uint32_t cbp;
        bool loads;
        std::uint32_t cbp0, cbp1;  // after the step
    };
    // Two CLUT buffers: at 0x200 entry 0 reads 0x0000, at 0x240 (a page
    // further) the same layout shifted by 0x2000 through the marker below.
    const Step steps[] = {
        {0, 0x240, false, 0, 0},          {1, 0x240, true, 0, 0},           {6, 0x200, false, 0, 0},
        {7, 0x200, false, 0, 0},          {2, 0x200, true, 0x200, 0},       {4, 0x200, false, 0x200, 0},
        {4, 0x240, true, 0x240, 0},       {3, 0x200, true, 0x240, 0x200},   {5, 0x200, false, 0x240, 0x200},
        {5, 0x240, true, 0x240, 0x240},   {4, 0x240, false, 0x240, 0x240},
    };
    AttachedBackend t;
    // Entry 0 of each buffer is pixel (0, 0), so a load shows as 0x1111 or 0x2222.
    t.write(PSMCT32, 0x200, 1, 0, 0, 0x1111);
    t.write(PSMCT32, 0x240, 1, 0, 0, 0x2222);
    std::uint32_t expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "CLD " << int(s.cld) << " CBP " << s.cbp);
        // Mark entry 0 so a load shows.
        t.backend.TextureFlush();
        // CLD 1 leaves cbp0 and cbp1 alone, so each step starts from the CBPs the previous step
        // left.
        t.backend.LoadClut(tex0(PSMT4, PSMCT32, 1, 0x300), {});  // an empty buffer: entry 0 = 0
        expected = 0;
        t.backend.LoadClut(tex0(PSMT4, PSMCT32, s.cld, s.cbp), {});
        if (s.loads) expected = s.cbp == 0x200 ? 0x1111 : 0x2222;
        EXPECT_EQ(t.clut()[0], expected);
        EXPECT_EQ(t.cbps(), std::make_pair(s.cbp0, s.cbp1));
    }
}

TEST(GSCpuBackendClut, NothingWithoutMemoryOrForDirectColourOrOddClutFormat) {
    AttachedBackend t;
    t.write(PSMCT32, 0x200, 1, 0, 0, 0x1234);
    t.backend.TextureFlush();
    // A direct-colour texture loads nothing and does not record the CBP.
    t.backend.LoadClut(tex0(PSMCT32, PSMCT32, 2, 0x200), {});  // not an indexed texture
    EXPECT_EQ(t.clut()[0], 0u);
    EXPECT_EQ(t.cbps().first, 0u);
    // An indexed texture with a CPSM other than the CLUT formats records the CBP but loads
    // nothing.
    t.backend.LoadClut(tex0(PSMT8, PSMT8, 2, 0x200), {});  // CBP remembered, nothing loaded
    EXPECT_EQ(t.clut()[0], 0u);
    EXPECT_EQ(t.cbps().first, 0x200u);
    GSCpuBackend bare;
    bare.LoadClut(tex0(PSMT8, PSMCT32, 2, 0x200), {});
    std::vector<std::uint8_t> body;
    auto ar = dravo::StateArchive::forSaving(body);
    bare.SerializeState(ar);
    // Starts at 1 so that a missing save would show; with no memory, CLD 2 did not even record the
    // CBP.
    std::uint32_t cbp0 = 1;
    std::memcpy(&cbp0, body.data() + 4 + 1024, 4);
    EXPECT_EQ(cbp0, 0u);
}

// ---------------------------------------------------------------- transfers

std::vector<std::uint8_t> download(AttachedBackend& t, const GSTransferCommand& cmd) {
    // The output is 8 bytes longer than the queue and filled with 0xEE, then trimmed to what the
    // call returned, so any extra byte delivered would show.
    t.backend.BeginTransfer(cmd);
    std::vector<std::uint8_t> out(t.backend.GetTransferSnapshot().hostBytesUnread + 8, 0xEE);
    out.resize(t.backend.ConsumeLocalToHostBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

TEST(GSCpuBackendTransfer, LocalToHostPacksByBitsPerPixel) {
    struct Case {
        std::uint8_t psm;
        std::vector<std::uint32_t> pixels;  // 3 x 1
        std::vector<std::uint8_t> bytes;
    };
    // Three pixels pack at their bit width, with the lowest byte first: two 4-bit pixels a byte
    // low nibble first (1, 2, 3 gives 0x21 0x03), three bytes for the 24-bit formats, and four for
    // CT32.
    const Case cases[] = {
        {PSMT4, {0x1, 0x2, 0x3}, {0x21, 0x03}},
        {PSMT4HL, {0xA, 0xB, 0xC}, {0xBA, 0x0C}},
        {PSMT8, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {PSMCT16, {0x1234, 0x5678, 0x9ABC}, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}},
        {PSMCT24, {0x112233, 0x445566, 0x778899}, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77}},
        {PSMZ24, {0x112233, 0x445566, 0x778899}, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77}},
        {PSMCT32, {0x11223344, 0x55667788, 0x99AABBCC},
         {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.psm));
        AttachedBackend t;
        // Pixels (5..7, 7) at block 0x40 in a buffer of width 2.
        for (std::uint32_t i = 0; i < 3; ++i) t.write(c.psm, 0x40, 2, 5 + i, 7, c.pixels[i]);
        GSTransferCommand cmd = transfer(1, 3, 1);
        cmd.SBP = 0x40;
        cmd.SBW = 2;
        cmd.SPSM = c.psm;
        cmd.SSAX = 5;
        cmd.SSAY = 7;
        t.backend.BeginTransfer(cmd);
        const GSTransferSnapshot snap = t.backend.GetTransferSnapshot();
        // The whole rectangle is read at BeginTransfer: done is already 3 and every byte is
        // queued.
        EXPECT_EQ(snap.state, 1);
        EXPECT_EQ(snap.done, 3u);
        EXPECT_EQ(snap.hostBytesUnread, c.bytes.size());
        std::vector<std::uint8_t> out(32, 0xEE);
        // Consumed in two pieces; the queue stays afterwards.
        const std::uint32_t first = t.backend.ConsumeLocalToHostBytes(out.data(), 1);
        const std::uint32_t rest = t.backend.ConsumeLocalToHostBytes(out.data() + 1, 31);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(first + rest, c.bytes.size());
        out.resize(first + rest);
        EXPECT_EQ(out, c.bytes);
        // Once the queue is read out, further calls give 0 and nothing is left unread.
        EXPECT_EQ(t.backend.ConsumeLocalToHostBytes(out.data(), 4), 0u);
        EXPECT_EQ(t.backend.GetTransferSnapshot().hostBytesUnread, 0u);
    }
}

TEST(GSCpuBackendTransfer, ConsumeRefusesNullEmptyAndDetached) {
    AttachedBackend t;
    GSTransferCommand cmd = transfer(1, 2, 2);
    t.backend.BeginTransfer(cmd);
    std::uint8_t buf[32];
    EXPECT_EQ(t.backend.ConsumeLocalToHostBytes(nullptr, 8), 0u);
    EXPECT_EQ(t.backend.ConsumeLocalToHostBytes(buf, 0), 0u);
    // The null and zero-length calls took nothing, so all 16 bytes of the 2 x 2 CT32 rectangle are
    // still there.
    EXPECT_EQ(t.backend.ConsumeLocalToHostBytes(buf, 32), 16u);
    GSCpuBackend bare;
    bare.BeginTransfer(cmd);
    EXPECT_EQ(bare.GetTransferSnapshot().state, 1);
    // Without memory the download starts (state 1) but has no bytes to give.
    EXPECT_EQ(bare.ConsumeLocalToHostBytes(buf, 32), 0u);
}

TEST(GSCpuBackendTransfer, LocalToLocalOrderFollowsDir) {
    // Source x 0..3 and destination x 1..4 of the same row (and likewise for
    // y): the copy order decides whether the row shifts or smears.
    struct Case {
        std::uint8_t dir;
        std::vector<std::uint32_t> rowAfter;     // x 0..4 of row 0
        std::vector<std::uint32_t> columnAfter;  // y 0..2 of column 10
    };
    // DIR 0 and 1 copy the row left to right, so each destination reads a pixel just written: dst
    // 1 = src 0 = 10, then dst 2 = src 1, now 10. DIR 2 and 3 copy right to left and shift the
    // row. Bit 0 does the same for the column: DIR 1 and 3 copy bottom up.
    const Case cases[] = {
        {0, {10, 10, 10, 10, 10}, {20, 20, 20}},
        {1, {10, 10, 10, 10, 10}, {20, 20, 21}},
        {2, {10, 10, 11, 12, 13}, {20, 20, 20}},
        {3, {10, 10, 11, 12, 13}, {20, 20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dir));
        AttachedBackend t;
        for (std::uint32_t x = 0; x < 4; ++x) t.write(PSMCT32, 0, 1, x, 0, 10 + x);
        for (std::uint32_t y = 0; y < 2; ++y) t.write(PSMCT32, 0, 1, 10, y, 20 + y);
        GSTransferCommand row = transfer(2, 4, 1);
        row.SBW = row.DBW = 1;
        row.DSAX = 1;
        row.DIR = c.dir;
        t.backend.BeginTransfer(row);
        // A local-to-local copy runs whole inside BeginTransfer: it ends idle with all 4 pixels
        // done.
        EXPECT_EQ(t.backend.GetTransferSnapshot().state, 3);
        EXPECT_EQ(t.backend.GetTransferSnapshot().done, 4u);
        GSTransferCommand column = transfer(2, 1, 2);
        column.SSAX = column.DSAX = 10;
        column.DSAY = 1;
        column.DIR = c.dir;
        t.backend.BeginTransfer(column);
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(t.read(PSMCT32, 0, 1, x, 0), c.rowAfter[x]) << x;
        for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(t.read(PSMCT32, 0, 1, 10, y), c.columnAfter[y]) << y;
    }
}

TEST(GSCpuBackendTransfer, LocalToLocalConvertsFormatsAndWaitsWithoutMemory) {
    AttachedBackend t;
    t.write(PSMCT32, 0, 1, 0, 0, 0xAABBCCDD);
    GSTransferCommand cmd = transfer(2, 1, 1);
    cmd.SPSM = PSMCT32;
    cmd.DPSM = PSMCT16;
    cmd.DBP = 0x100;
    t.backend.BeginTransfer(cmd);
    // The CT32 word 0xAABBCCDD reads back from the CT16 destination as 0xCCDD.
    EXPECT_EQ(t.read(PSMCT16, 0x100, 1, 0, 0), 0xCCDDu);
    GSCpuBackend bare;
    bare.BeginTransfer(cmd);
    // Without memory the copy is left pending in state 2.
    EXPECT_EQ(bare.GetTransferSnapshot().state, 2);
}

GSTransferCommand upload(std::uint8_t dpsm, std::uint16_t w, std::uint16_t h, std::uint32_t dbp = 0,
                         std::uint8_t dbw = 10) {
    GSTransferCommand c = transfer(0, w, h);
    c.DPSM = dpsm;
    c.DBP = dbp;
    c.DBW = dbw;
    return c;
}

TEST(GSCpuBackendTransfer, UploadKeepsBytesOfAnIncompletePixel) {
    AttachedBackend t;
    t.backend.BeginTransfer(upload(PSMCT32, 4, 1, 0, 1));
    std::uint8_t data[16];
    std::iota(std::begin(data), std::end(data), 1);
    // Seven bytes: pixel 0 is written and three bytes are held for pixel 1.
    t.backend.UploadImage(data, 7);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 0, 0), 0x04030201u);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 1, 0), 0u);
    EXPECT_EQ(t.backend.GetTransferSnapshot().done, 1u);
    // The three held bytes and the next one make pixel 1; the last eight make pixels 2 and 3 and
    // end the transfer.
    t.backend.UploadImage(data + 7, 9);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 1, 0), 0x08070605u);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 2, 0), 0x0C0B0A09u);
    EXPECT_EQ(t.read(PSMCT32, 0, 1, 3, 0), 0x100F0E0Du);
    EXPECT_EQ(t.backend.GetTransferSnapshot().state, 3);
}

TEST(GSCpuBackendTransfer, KeptBytesAreDroppedByANewTransferAndByReset) {
    for (int how = 0; how < 2; ++how) {
        AttachedBackend t;
        t.backend.BeginTransfer(upload(PSMCT32, 4, 1, 0, 1));
        const std::uint8_t stale[3] = {0xEE, 0xEE, 0xEE};
        // Three bytes are held for an incomplete pixel; both a new BeginTransfer and Reset must
        // drop them.
        t.backend.UploadImage(stale, 3);
        if (how == 1) t.backend.Reset();
        t.backend.BeginTransfer(upload(PSMCT32, 4, 1, 0, 1));
        const std::uint8_t fresh[4] = {1, 2, 3, 4};
        t.backend.UploadImage(fresh, 4);
        EXPECT_EQ(t.read(PSMCT32, 0, 1, 0, 0), 0x04030201u) << how;
    }
}

TEST(GSCpuBackendTransfer, Ct24ImageIsTheSameWhateverTheChunking) {
    // 640 x 2 CT24 pixels is 3840 bytes; chunks of 16 and 8 are not multiples of 3, so pixels are
    // split across calls.
    const std::uint32_t w = 640, h = 2, n = w * h * 3;
    std::vector<std::uint8_t> image(n);
    std::mt19937 rng(7);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    auto send = [&](std::uint32_t chunk) {
        auto t = std::make_unique<AttachedBackend>();
        t->backend.BeginTransfer(upload(PSMCT24, w, h));
        for (std::uint32_t off = 0; off < n; off += chunk)
            t->backend.UploadImage(image.data() + off, std::min(chunk, n - off));
        EXPECT_EQ(t->backend.GetTransferSnapshot().state, 3) << chunk;
        return t->memory;
    };
    const std::vector<std::uint8_t> whole = send(n);
    EXPECT_EQ(send(16), whole);  // IMAGE quadwords
    EXPECT_EQ(send(8), whole);   // HWREG writes
    // Pixel 5 straddles the first two quadwords: bytes 15, 16, 17.
    auto t = std::make_unique<AttachedBackend>();
    t->memory = whole;
    // Re-attaching the copied memory lets the helper read what the whole-image upload left.
    t->backend.Initialize(t->memory.data(), kVramSize);
    EXPECT_EQ(t->read(PSMCT24, 0, 10, 5, 0),
              static_cast<std::uint32_t>(image[15] | image[16] << 8 | image[17] << 16));
}

TEST(GSCpuBackendTransfer, UploadStopsAtTotalAndGoesIdle) {
    AttachedBackend t;
    t.backend.BeginTransfer(upload(PSMCT16, 2, 1, 0, 1));
    const std::uint8_t data[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    // The rectangle takes 4 bytes; the other 4 are not written anywhere.
    t.backend.UploadImage(data, 8);
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 0, 0), 1u);
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 1, 0), 2u);
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 2, 0), 0u);
    const GSTransferSnapshot snap = t.backend.GetTransferSnapshot();
    EXPECT_EQ(snap.state, 3);
    // At the end the total goes back to 0 while done keeps the pixel count.
    EXPECT_EQ(snap.total, 0);
    EXPECT_EQ(snap.done, 2u);
    // An idle transfer takes nothing.
    t.backend.UploadImage(data + 4, 2);
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 2, 0), 0u);
}

TEST(GSCpuBackendTransfer, UploadPositionFollowsTheRectangle) {
    AttachedBackend t;
    GSTransferCommand cmd = upload(PSMT8, 3, 2, 0, 2);
    cmd.DSAX = 10;
    cmd.DSAY = 4;
    t.backend.BeginTransfer(cmd);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    t.backend.UploadImage(data, 4);
    GSTransferSnapshot snap = t.backend.GetTransferSnapshot();
    // Four PSMT8 bytes fill (10, 4), (11, 4), (12, 4) and (10, 5), so the next pixel is (11, 5).
    EXPECT_EQ(snap.x, 11u);
    EXPECT_EQ(snap.y, 5u);
    EXPECT_EQ(t.read(PSMT8, 0, 2, 12, 4), 3u);
    EXPECT_EQ(t.read(PSMT8, 0, 2, 10, 5), 4u);
    // 4-bit: two pixels a byte, the high nibble only while inside the transfer.
    GSTransferCommand t4 = upload(PSMT4, 3, 1, 0, 2);
    t.backend.BeginTransfer(t4);
    const std::uint8_t nibbles[2] = {0x21, 0x43};
    t.backend.UploadImage(nibbles, 2);
    EXPECT_EQ(t.read(PSMT4, 0, 2, 0, 0), 1u);
    EXPECT_EQ(t.read(PSMT4, 0, 2, 1, 0), 2u);
    EXPECT_EQ(t.read(PSMT4, 0, 2, 2, 0), 3u);
    // The second byte's high nibble would be a fourth pixel past the 3-pixel rectangle, so it is
    // dropped and pixel 3 stays 0.
    EXPECT_EQ(t.read(PSMT4, 0, 2, 3, 0), 0u);
    EXPECT_EQ(t.backend.GetTransferSnapshot().state, 3);
}

TEST(GSCpuBackendTransfer, UploadRefusesWhatItCannotPlace) {
    AttachedBackend t;
    const std::uint8_t data[4] = {9, 9, 9, 9};
    for (std::uint8_t dpsm : {std::uint8_t{0x03}, std::uint8_t{59}}) {
        t.backend.BeginTransfer(upload(dpsm, 1, 1, 0, 1));
        t.backend.UploadImage(data, 4);
        // A DPSM of 0x03 or 59 places no pixel.
        EXPECT_EQ(t.backend.GetTransferSnapshot().done, 0u) << int(dpsm);
    }
    // A zero-width rectangle, a null buffer and a zero length all write nothing, so the memory
    // stays all zero.
    t.backend.BeginTransfer(upload(PSMCT32, 0, 5, 0, 1));
    t.backend.UploadImage(data, 4);
    t.backend.BeginTransfer(upload(PSMCT32, 1, 1, 0, 1));
    t.backend.UploadImage(nullptr, 4);
    t.backend.UploadImage(data, 0);
    EXPECT_TRUE(std::all_of(t.memory.begin(), t.memory.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(GSCpuBackendTransfer, UploadThenDownloadRoundTripsEveryMode) {
    const std::uint8_t modes[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8,  PSMT4,  PSMT8H,
                                  PSMT4HL, PSMT4HH, PSMZ32,  PSMZ24,   PSMZ16, PSMZ16S};
    std::mt19937 rng(3);
    for (std::uint8_t psm : modes) {
        SCOPED_TRACE(int(psm));
        auto t = std::make_unique<AttachedBackend>();
        const std::uint16_t w = 70, h = 37;  // crosses pages and blocks
        GSTransferCommand up = upload(psm, w, h, 0x80, 4);
        up.DSAX = 3;
        up.DSAY = 5;
        t->backend.BeginTransfer(up);
        const std::uint32_t bits = psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH ? 4
                                   : psm == PSMT8 || psm == PSMT8H                  ? 8
                                   : psm == PSMCT24 || psm == PSMZ24                ? 24
                                   : psm == PSMCT32 || psm == PSMZ32                ? 32
                                                                                    : 16;
        // Bytes are rounded up to whole bytes; 70 x 37 = 2590 is even, so the 4-bit formats fill
        // their last byte.
        std::vector<std::uint8_t> data((w * h * bits + 7) / 8);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        t->backend.UploadImage(data.data(), static_cast<std::uint32_t>(data.size()));
        ASSERT_EQ(t->backend.GetTransferSnapshot().state, 3);
        GSTransferCommand down = transfer(1, w, h);
        down.SPSM = psm;
        down.SBP = 0x80;
        down.SBW = 4;
        down.SSAX = 3;
        down.SSAY = 5;
        // The download must give back exactly the uploaded bytes for every format.
        EXPECT_EQ(download(*t, down), data);
    }
}

// ---------------------------------------------------------------- clears

GSContext clearContext(std::uint8_t psm) {
    GSContext c;
    // The tests read the frame at block 64 for FBP 2; the inclusive scissor covers x 1..3 of row
    // 2, three pixels.
    c.FBP = 2;
    c.FBW = 1;
    c.PSM = psm;
    c.SCAX0 = 1;
    c.SCAX1 = 3;
    c.SCAY0 = 2;
    c.SCAY1 = 2;
    return c;
}

TEST(GSCpuBackendClear, FillsTheScissorRectangleByFormat) {
    struct Case {
        const char* name;
        std::uint8_t psm;
        std::uint32_t fbmsk;
        std::uint64_t fba;
        std::uint32_t colour;
        std::uint32_t before;   // every pixel before the clear
        std::uint32_t expected; // pixels inside the rectangle, as read back
    };
    // For CT32, FBA sets bit 31 and FBMSK bits keep the old bits. CT24 writes 24 bits and keeps
    // the top byte. CT16 keeps the top 5 bits of each 8-bit channel (0xF8 becomes 0x1F); alpha
    // 0x40 sets bit 15 while 0x3F leaves it clear, and FBA also sets it.
    const Case cases[] = {
        {"CT32", PSMCT32, 0, 0, 0x11223344, 0xFFFFFFFF, 0x11223344},
        {"CT32 FBA", PSMCT32, 0, 1, 0x11223344, 0, 0x91223344},
        {"CT32 FBMSK", PSMCT32, 0xFF0000FF, 0, 0x11223344, 0xAABBCCDD, 0xAA2233DD},
        {"CT24 keeps top byte, FBA ignored", PSMCT24, 0, 1, 0x11223344, 0xAABBCCDD, 0x223344},
        {"CT16", PSMCT16, 0, 0, 0x40F8F8F8, 0, 0xFFFF},
        {"CT16 alpha 0x3F", PSMCT16, 0, 0, 0x3F0000F8, 0, 0x001F},
        {"CT16 FBA", PSMCT16, 0, 1, 0x000000F8, 0, 0x801F},
        {"CT16S FBMSK", PSMCT16S, 0x000003E0, 0, 0x80000000, 0x1234, 0x8000 | (0x1234 & 0x3E0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) t.write(c.psm == PSMCT24 ? std::uint32_t{PSMCT32} : std::uint32_t{c.psm}, 64, 1, x, y, c.before);
        GSContext ctx = clearContext(c.psm);
        ctx.FBMSK = c.fbmsk;
        ctx.FBA = c.fba;
        EXPECT_TRUE(t.backend.ClearFramebuffer(ctx, c.colour));
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                const bool inside = y == 2 && x >= 1 && x <= 3;
                const std::uint32_t got = t.read(c.psm, 64, 1, x, y);
                // A CT24 read gives only the low 24 bits, also outside the rectangle.
                const std::uint32_t outside = c.psm == PSMCT24 ? (c.before & 0xFFFFFF) : c.before;
                EXPECT_EQ(got, inside ? c.expected : outside) << x << "," << y;
            }
        if (c.psm == PSMCT24) {
            // The clear left the top byte of a CT24 pixel as it was.
            EXPECT_EQ(t.read(PSMCT32, 64, 1, 1, 2) >> 24, 0xAAu);
        }
    }
}

TEST(GSCpuBackendClear, RefusesWhatItCannotFill) {
    AttachedBackend t;
    GSContext ctx = clearContext(PSMCT32);
    ctx.SCAX1 = 0;  // below SCAX0: one column at SCAX0
    EXPECT_TRUE(t.backend.ClearFramebuffer(ctx, 0x01020304));
    EXPECT_EQ(t.read(PSMCT32, 64, 1, 1, 2), 0x01020304u);
    EXPECT_EQ(t.read(PSMCT32, 64, 1, 0, 2), 0u);
    EXPECT_EQ(t.read(PSMCT32, 64, 1, 2, 2), 0u);
    // A zero buffer width, an 8-bit texture format, a Z format or no memory make the clear return
    // false.
    ctx.FBW = 0;
    EXPECT_FALSE(t.backend.ClearFramebuffer(ctx, 0));
    ctx = clearContext(PSMT8);
    EXPECT_FALSE(t.backend.ClearFramebuffer(ctx, 0));
    ctx = clearContext(PSMZ32);
    EXPECT_FALSE(t.backend.ClearFramebuffer(ctx, 0));
    GSCpuBackend bare;
    EXPECT_FALSE(bare.ClearFramebuffer(clearContext(PSMCT32), 0));
}

}  // namespace
