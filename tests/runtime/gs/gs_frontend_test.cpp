/*
 * Tests the GS front end: construction and backend ownership, reset defaults, and GIF tag parsing
 * in PACKED, REGLIST, IMAGE and disabled modes, including truncated input. It also compares the
 * whole-image fast path with the tag loop, checks CT24 uploads split three ways, and covers the
 * motion-context side register, packet observers and sideband classes. Later tests cover
 * frame/overlay tracking with depth snapshots, wide rewriting, and locking across threads. Most
 * tests go through the GSFrontEnd fixture, whose RecordingBackend logs backend calls, batches and
 * uploads for the checks.
 */
#include "runtime/gs/gs_frontend.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/gs/motion_tracker.h"
#include "tests/runtime/gs/gs_test_support.h"

using gstest::Packet;
using gstest::RecordingBackend;

namespace {

// The four FLG values of a GIF tag.
constexpr std::uint8_t kPacked = 0, kReglist = 1, kImage = 2, kDisabled = 3;

class GSFrontEnd : public ::testing::Test {
protected:
    // Keeps a raw pointer to the backend after the GS takes ownership. Clearing it drops the calls
    // made during construction.
    GSFrontEnd() {
        auto owned = std::make_unique<RecordingBackend>();
        rec = owned.get();
        gs = std::make_unique<GS>(std::move(owned));
        rec->clear();
    }
    // Packets go to path index 2 unless a test says otherwise.
    void send(const Packet& p, std::uint32_t path = 2) { gs->processGIFPacket(path, p.data(), p.size()); }
    const GSRegisterState& regs() const { return gs->registers(); }

    RecordingBackend* rec = nullptr;
    std::unique_ptr<GS> gs;
};

TEST(GSConstruction, DefaultCreatesSoftwareBackendWithoutMemoryAndResets) {
    GS gs;
    ASSERT_NE(gs.rasterBackend(), nullptr);
    EXPECT_NE(dynamic_cast<GSCpuBackend*>(gs.rasterBackend()), nullptr);
    // The fresh GS accepts packets at once.
    Packet p;
    // FBP is the low 9 bits of FRAME_1, so 0x...0007 gives FBP 7.
    p.adTag({{0x4C, 0x0000000001230007ull}});
    gs.processGIFPacket(p.data(), p.size());
    EXPECT_EQ(gs.registers().contexts[0].FBP, 7u);
}

TEST(GSConstruction, SoftwareBackendWithoutMemoryTakesEveryKindOfPacket) {
    GS gs;
    Packet p;
    // An empty tag with nloop 0 still resets Q to 1.0.
    p.tag(0, kPacked, 1, 0, false, 0, /*eop=*/true);  // what exploration hands over
    gs.processGIFPacket(p.data(), p.size());
    EXPECT_EQ(gs.registers().attr.q, 1.0f);
    Packet draw;
    // A textured triangle, three transfers with an HWREG write between them, and a 0x61 write,
    // followed by an IMAGE tag. All of it goes to a backend with no local memory.
    draw.adTag({{0x06, 0x13ull << 20 | (1ull << 61)}, {0x00, 3}, {0x05, 0}, {0x05, gstest::xyz2(160, 0, 0)},
                {0x05, gstest::xyz2(0, 160, 0)}, {0x50, 0}, {0x52, 2 | (2ull << 32)}, {0x53, 0}, {0x54, 1},
                {0x53, 1}, {0x53, 2}, {0x61, 0}});
    draw.tag(1, kImage, 0, 0);
    draw.u64(1).u64(2);
    gs.processGIFPacket(0, draw.data(), draw.size());
    EXPECT_EQ(gs.registers().transfer.XDIR, 2u);
    // The triangle is the only draw, so the serial reaches 1.
    EXPECT_EQ(gs.batchState().batchSerial, 1u);
}

TEST(GSConstruction, DestructorReleasesTheBackendOnce) {
    int destroyed = 0;
    {
        auto owned = std::make_unique<RecordingBackend>();
        // The backend bumps this counter when destroyed; the GS must do that once, at scope end.
        owned->destroyed = &destroyed;
        GS gs(std::move(owned));
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(GSFrontEnd, ResetLeavesDocumentedDefaults) {
    Packet p;
    // Dirties RGBAQ, FRAME_1, SCISSOR_1 and TRXDIR so reset has values to restore.
    p.adTag({{0x01, 0x3F80000011223344ull}, {0x4C, 0x0000000002050001ull}, {0x40, 0}, {0x53, 0}});
    send(p);
    rec->clear();
    gs->reset();
    for (const GSContext& c : regs().contexts) {
        EXPECT_EQ(c.FBW, 10u);
        EXPECT_EQ(c.FBP, 0u);
        EXPECT_EQ(c.SCAX0, 0);
        EXPECT_EQ(c.SCAX1, 639);
        EXPECT_EQ(c.SCAY0, 0);
        EXPECT_EQ(c.SCAY1, 447);
    }
    EXPECT_EQ(regs().attr.r, 0x80);
    EXPECT_EQ(regs().attr.g, 0x80);
    EXPECT_EQ(regs().attr.b, 0x80);
    EXPECT_EQ(regs().attr.a, 0x80);
    EXPECT_EQ(regs().attr.q, 1.0f);
    EXPECT_EQ(regs().transfer.XDIR, 3u);
    EXPECT_EQ(regs().prmodeCont, 1);
    // Clearing before reset leaves exactly reset's backend calls, in this order.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"Flush", "Sync 4", "Reset"}));
}

TEST_F(GSFrontEnd, NullAndShortPacketsAreIgnored) {
    const std::uint64_t gen = regs().drawStateGeneration;
    Packet p;
    p.tag(0, kPacked, 1, 0, true, 3);
    // Null data, 15 bytes (short of one tag) and zero bytes must each leave the state untouched
    // with no backend calls.
    gs->processGIFPacket(2, nullptr, 16);
    gs->processGIFPacket(2, p.data(), 15);
    gs->processGIFPacket(2, p.data(), 0);
    EXPECT_EQ(regs().drawStateGeneration, gen);
    EXPECT_EQ(regs().activePrim.prim, 0);
    EXPECT_TRUE(rec->calls.empty());
}

TEST_F(GSFrontEnd, EmptyTagSetsQAndReplacesPrimitiveWithoutDrawing) {
    Packet q;
    // The high 32 bits of RGBAQ are Q as a float; 0x40000000 is 2.0.
    q.adTag({{0x01, 0x4000000000000000ull | 0x80808080u}});  // Q = 2.0
    send(q);
    ASSERT_EQ(regs().attr.q, 2.0f);
    Packet p;
    // With PRE set, PRIM comes from the tag: 0x13 is a triangle (3) with TME (bit 4).
    p.tag(0, kPacked, 1, 0, /*pre=*/true, /*prim=*/0x13);  // triangle, TME
    ASSERT_EQ(p.size(), 16u);
    send(p);
    EXPECT_EQ(regs().attr.q, 1.0f);
    EXPECT_EQ(regs().activePrim.prim, 3);
    EXPECT_EQ(regs().activePrim.TME, 1);
    EXPECT_TRUE(rec->batches.empty());
}

// A REGLIST tag is followed by an A+D tag that writes FRAME_1; the FRAME
// value lands only when the REGLIST data (with its padding) was skipped right.
TEST_F(GSFrontEnd, ReglistConsumesPaddingOnlyForOddWordCounts) {
    struct Case {
        std::uint32_t nloop;
        std::uint32_t dataBytes;
    };
    // REGLIST data is padded to whole quadwords: 3 words (24 bytes) take 32, and 1 word takes 16.
    for (const Case c : {Case{3, 32}, Case{2, 16}, Case{1, 16}}) {
        gs->reset();
        Packet p;
        p.tag(c.nloop, kReglist, 1, 0x2);  // ST
        // Each word is an ST write with S 1.0 in the low half and T 2.0 in the high half.
        for (std::uint32_t i = 0; i < c.nloop; ++i) p.u64(0x40000000ull << 32 | 0x3F800000u);
        while (p.size() < 16 + c.dataBytes) p.u64(0x0000000000000000ull);
        p.adTag({{0x4C, 0x0000000000000011ull}});
        send(p);
        EXPECT_EQ(regs().contexts[0].FBP, 0x11u) << "nloop " << c.nloop;
        EXPECT_EQ(regs().attr.s, 1.0f);
        EXPECT_EQ(regs().attr.t, 2.0f);
    }
}

TEST_F(GSFrontEnd, CutShortPackedDataStopsBeforeTheIncompleteQuadword) {
    Packet p;
    p.tag(3, kPacked, 1, 0xE);
    p.ad(0x4C, 0x05);
    p.ad(0x4D, 0x06);
    p.ad(0x18, 0x100);
    // Drops the last byte, so the third quadword (XYOFFSET) is incomplete and must not be applied.
    const std::uint32_t cut = p.size() - 1;
    gs->processGIFPacket(2, p.data(), cut);
    EXPECT_EQ(regs().contexts[0].FBP, 5u);
    EXPECT_EQ(regs().contexts[1].FBP, 6u);
    EXPECT_EQ(regs().contexts[0].OFX, 0);
}

TEST_F(GSFrontEnd, CutShortReglistStopsBeforeTheIncompleteWord) {
    Packet p;
    // Register nibbles are read from the low end: 0x21 is RGBAQ, then ST.
    p.tag(2, kReglist, 2, 0x21);  // RGBAQ, ST
    p.u64(0x11223344).u64(0x3F800000);
    p.u64(0x55667788);
    // Three words are present, so the second RGBAQ lands (r = 0x88) and the second ST does not.
    gs->processGIFPacket(2, p.data(), p.size() + 0);  // second ST missing entirely
    EXPECT_EQ(regs().attr.r, 0x88);
    EXPECT_EQ(regs().attr.s, 1.0f);
}

TEST_F(GSFrontEnd, TagsAfterEopAndAfterFlg3AreParsed) {
    Packet p;
    // EOP does not end parsing of the rest of the buffer.
    p.tag(1, kPacked, 1, 0xE, false, 0, /*eop=*/true);
    p.ad(0x4C, 0x01);
    p.tag(5, kDisabled, 1, 0);  // carries no data: the next quadword is a tag
    p.tag(1, kPacked, 1, 0xE);
    p.ad(0x4D, 0x02);
    send(p);
    EXPECT_EQ(regs().contexts[0].FBP, 1u);
    EXPECT_EQ(regs().contexts[1].FBP, 2u);
}

TEST_F(GSFrontEnd, ImageDataGoesToTheBackendAndIsCutAtTheEnd) {
    Packet setup;
    setup.adTag({{0x50, 0x0000000000000000ull}, {0x51, 0}, {0x52, 4ull | (2ull << 32)}, {0x53, 0}});
    send(setup);
    // CT32 4x2 gives 4 * 2 * 32 = 256 bits.
    EXPECT_EQ(regs().transferBitsLeft, 4u * 2u * 32u);
    rec->clear();
    Packet p;
    p.tag(2, kImage, 0, 0);
    for (int i = 0; i < 4; ++i) p.u64(0x0101010101010101ull * static_cast<std::uint64_t>(i + 1));
    p.tag(1, kImage, 0, 0);  // claims 16 bytes, has 8
    p.u64(0xAAAAAAAAAAAAAAAAull);
    send(p);
    ASSERT_EQ(rec->uploads.size(), 2u);
    EXPECT_EQ(rec->uploads[0].bytes.size(), 32u);
    // Byte 8 is the first byte of the second word, 0x0202....
    EXPECT_EQ(rec->uploads[0].bytes[8], 2);
    // The second tag claims 16 bytes but has 8, so the upload is cut to 8 and the counter clamps
    // at 0.
    EXPECT_EQ(rec->uploads[1].bytes.size(), 8u);
    EXPECT_EQ(regs().transferBitsLeft, 0u);  // 256 - 320 does not go below zero
}

Packet wholeImagePacket(bool pre, std::uint32_t nloop) {
    Packet p;
    p.tag(4, kPacked, 1, 0xE, pre, 0x6);
    // BITBLTBUF DBP 0x100 in bits 32 and up, and DBW 2 at bit 48.
    p.ad(0x50, 0x0000000000000000ull | (2ull << 48) | (0x100ull << 32));
    p.ad(0x51, 0);
    p.ad(0x52, 4ull | (2ull << 32));
    p.ad(0x53, 0);
    // PRE with PRIM 3 on the image tag is what sets activePrim when pre is true.
    p.tag(nloop, kImage, 0, 0, pre, 0x3);
    for (std::uint32_t i = 0; i < nloop * 2; ++i) p.u64(0x1111111111111111ull * (i + 1));
    return p;
}

TEST_F(GSFrontEnd, WholeImageFastPathLeavesTheTagLoopsState) {
    for (const bool pre : {false, true}) {
        Packet fast = wholeImagePacket(pre, 2);
        Packet slow = wholeImagePacket(pre, 2);
        slow.tag(0, kPacked, 1, 0);  // an extra empty tag: no fast path

        // Q is set to 2.0 first so both paths must show the reset to 1.0 from the tags.
        auto runOne = [&](const Packet& p, bool extraTag) {
            auto owned = std::make_unique<RecordingBackend>();
            RecordingBackend* r = owned.get();
            GS g(std::move(owned));
            Packet q;
            q.adTag({{0x01, 0x4000000000000000ull}});  // Q = 2.0 before the packet
            g.processGIFPacket(q.data(), q.size());
            r->clear();
            g.setDebugEvents(true);
            g.processGIFPacket(p.data(), p.size());
            std::vector<std::pair<int, std::uint32_t>> events;
            for (std::uint32_t i = 0; i < g.debugRing().count; ++i)
                events.emplace_back(static_cast<int>(g.debugRing().at(i).kind), g.debugRing().at(i).address);
            // The extra empty tag of the slow packet adds one tag event at the end.
            if (extraTag && !events.empty()) events.pop_back();
            return std::make_tuple(events, g.registers().drawStateGeneration, g.registers().attr.q,
                                   g.registers().activePrim.prim, g.registers().transferBitsLeft,
                                   g.registers().transfer.DBP, g.registers().queuedVertices, r->calls,
                                   r->uploads.empty() ? std::vector<std::uint8_t>{} : r->uploads[0].bytes,
                                   g.fastUploadCount());
        };
        auto f = runOne(fast, false);
        auto s = runOne(slow, true);
        EXPECT_EQ(std::get<9>(f), 1u);
        EXPECT_EQ(std::get<9>(s), 0u);
        // fastUploadCount is the one field expected to differ; it is zeroed before the tuples are
        // compared.
        std::get<9>(f) = std::get<9>(s) = 0;
        EXPECT_EQ(f, s) << "pre " << pre;
        EXPECT_EQ(std::get<0>(f).size(), pre ? 9u : 7u);  // 2 tags, 4 registers, TRXDIR transfer, PRIMs
        EXPECT_EQ(std::get<2>(f), 1.0f);
        EXPECT_EQ(std::get<3>(f), pre ? 3 : 0);
        EXPECT_EQ(std::get<5>(f), 0x100u);
    }
}

// A 640 x 2 CT24 image reaches local memory whole however the GIF path cuts
// it: one whole-image packet, one IMAGE quadword per packet, or 8-byte HWREG
// writes. Every quadword and every HWREG word ends inside a 3-byte pixel.
TEST(GSFrontEndUpload, Ct24ImageIsTheSameThroughImageTagsAndHwreg) {
    // 640 * 2 * 3 = 3840 bytes, which is 240 quadwords and 480 HWREG words.
    constexpr std::uint32_t w = 640, h = 2, n = w * h * 3;  // 3840 bytes: 240 quadwords
    std::vector<std::uint8_t> image(n);
    // The mixed pattern makes every byte position distinguishable.
    for (std::uint32_t i = 0; i < n; ++i) image[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> setup = {
        {0x50, (0x200ull << 32) | (10ull << 48) | (std::uint64_t{0x01} << 56)},  // DBP 0x200, DBW 10, CT24
        {0x51, 0},
        {0x52, w | (std::uint64_t{h} << 32)},
        {0x53, 0},  // host to local
    };
    auto draw = [&](int how) {
        // 0xA5 fill lets the test confirm CT24 writes leave the fourth byte of each pixel alone.
        std::vector<std::uint8_t> memory(GSMem::kLocalMemorySize, 0xA5);
        auto owned = std::make_unique<GSCpuBackend>();
        owned->Initialize(memory.data(), GSMem::kLocalMemorySize);
        GS gs(std::move(owned));
        Packet p;
        p.adTag(setup);
        if (how == 0) {  // the whole-image packet
            p.tag(n / 16, kImage, 0, 0);
            p.raw(image);
            gs.processGIFPacket(p.data(), p.size());
            EXPECT_EQ(gs.fastUploadCount(), 1u);
        } else if (how == 1) {  // one IMAGE quadword per packet
            gs.processGIFPacket(p.data(), p.size());
            for (std::uint32_t at = 0; at < n; at += 16) {
                Packet q;
                q.tag(1, kImage, 0, 0);
                q.raw(std::vector<std::uint8_t>(image.begin() + at, image.begin() + at + 16));
                gs.processGIFPacket(q.data(), q.size());
            }
        } else {  // HWREG words through A+D
            for (std::uint32_t at = 0; at < n; at += 8) {
                std::uint64_t word;
                std::memcpy(&word, image.data() + at, 8);
                // Appends the HWREG writes to p after its setup A+D tag.
                p.ad(0x54, word);
            }
            Packet q;
            q.adTag(setup);
            q.tag(n / 8, kPacked, 1, 0xE);
            // Skips p's 16-byte tag and four setup quadwords (16 * 4 bytes), keeping only the
            // HWREG quadwords under the new tag.
            q.raw(std::vector<std::uint8_t>(p.bytes.begin() + 16 + 16 * 4, p.bytes.end()));
            gs.processGIFPacket(q.data(), q.size());
        }
        EXPECT_EQ(gs.registers().transferBitsLeft, 0u) << how;
        return memory;
    };
    const std::vector<std::uint8_t> whole = draw(0);
    EXPECT_TRUE(draw(1) == whole) << "IMAGE quadwords";
    EXPECT_TRUE(draw(2) == whole) << "HWREG writes";
    // Pixel 5 straddles the first two quadwords (bytes 15-17); pixel 2 the
    // first two HWREG words (bytes 6-8); the top byte of each word is kept.
    GSCpuBackend reader;
    // The reader works on a copy so whole stays unchanged.
    std::vector<std::uint8_t> copy = whole;
    reader.Initialize(copy.data(), GSMem::kLocalMemorySize);
    for (std::uint32_t x : {2u, 5u, 639u}) {
        const std::uint32_t at = 3 * x;
        EXPECT_EQ(reader.ReadVram(GSMem::PSMCT24, 0x200, 10, x, 0),
                  static_cast<std::uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16)) << x;
        EXPECT_EQ(reader.ReadVram(GSMem::PSMCT32, 0x200, 10, x, 0) >> 24, 0xA5u) << x;
    }
    // Index of the last pixel of row 1, 2 * w - 1.
    const std::uint32_t last = 3 * (2 * w - 1);
    EXPECT_EQ(reader.ReadVram(GSMem::PSMCT24, 0x200, 10, w - 1, 1),
              static_cast<std::uint32_t>(image[last] | image[last + 1] << 8 | image[last + 2] << 16));
}

TEST_F(GSFrontEnd, MotionContextSideChannel) {
    dravo::gs::MotionTracker& tracker = dravo::gs::MotionTracker::instance();
    Packet p;
    p.tag(1, kPacked, 1, 0xE);
    p.ad(0x7E, 0x1234);
    const std::uint64_t gen = regs().drawStateGeneration;
    // While the tracker is disabled, 0x7E is parsed as an ordinary register: the generation moves
    // and the id stays 0.
    tracker.setEnabled(false);
    send(p, 0);
    EXPECT_EQ(gs->motionState().motionContextId, 0u);
    EXPECT_EQ(regs().drawStateGeneration, gen + 1);  // parsed: register 0x7E has no effect
    tracker.setEnabled(true);
    send(p, 0);
    EXPECT_EQ(gs->motionState().motionContextId, 0x1234u);
    EXPECT_EQ(regs().drawStateGeneration, gen + 1);
    // On path index 2 the write is an ordinary register again, even with the tracker enabled.
    send(p, 2);  // only on path index 0
    EXPECT_EQ(regs().drawStateGeneration, gen + 2);
    // The tracker is a process-wide instance, so it is turned off for later tests.
    tracker.setEnabled(false);
}

class RecordingObserver final : public GSPacketObserver {
public:
    struct Seen {
        std::uint32_t path;
        std::uint32_t size;
        std::vector<std::uint32_t> words;
        bool sideband;
    };
    std::vector<Seen> seen;
    // Records each callback with its path, size and, for sideband calls, a copy of the words.
    void onPacket(std::uint32_t pathIndex, const std::uint8_t*, std::uint32_t size) override {
        seen.push_back({pathIndex, size, {}, false});
    }
    void onPacketWithSideband(std::uint32_t pathIndex, const std::uint8_t*, std::uint32_t size,
                              const std::uint32_t* words, std::uint32_t count) override {
        seen.push_back({pathIndex, size, std::vector<std::uint32_t>(words, words + count), true});
    }
};

TEST_F(GSFrontEnd, ObserverSeesWholeQuadwordsAndSidebandClasses) {
    RecordingObserver obs;
    gs->setPacketObserver(&obs);
    Packet p;
    p.adTag({{0x4C, 1}});
    p.u64(0x77);  // 8 stray bytes
    send(p, 1);
    ASSERT_EQ(obs.seen.size(), 1u);
    // Size 32 is the tag and its one quadword; the 8 stray bytes are not passed on.
    EXPECT_EQ(obs.seen[0].size, 32u);
    EXPECT_FALSE(obs.seen[0].sideband);

    rec->wantsSideband = true;
    // A path-3 full-screen textured sprite opens a mode-2 frame: class 1.
    Packet s;
    // nloop 1 with registers 0x55 sends XYZ2 twice, giving a sprite from 0,0 to 640x448.
    s.tag(1, kPacked, 2, 0x55, true, 0x16);  // sprite, TME
    s.packed(gstest::packedXyz2(0, 0, 0).first, 0);
    s.packed(gstest::packedXyz2(640 * 16, 448 * 16, 0).first, 0);
    send(s, 2);
    ASSERT_EQ(obs.seen.size(), 2u);
    EXPECT_TRUE(obs.seen[1].sideband);
    EXPECT_EQ(obs.seen[1].words, (std::vector<std::uint32_t>{0x7E017E01, 0x7E017E01}));
    // The observer is a local, so it is detached before the test ends.
    gs->setPacketObserver(nullptr);
}

}  // namespace

namespace {

// A path-1 frame (triangle into FBP 3 with ZBP 0x40), then the overlay's first
// textured context-1 draw from path 3 completes the frame.
TEST(GSFrames, OverlayStartCompletesTheFrameAndSnapshotsDepth) {
    // Runs once with draws enabled and once suppressed; only the suppressed run must skip the
    // depth snapshot.
    for (const std::uint8_t suppress : {0, 1}) {
        auto owned = std::make_unique<RecordingBackend>();
        RecordingBackend* rec = owned.get();
        rec->wantsDepthSnapshot = true;
        GS gs(std::move(owned));
        Packet path1;
        // FRAME_1 with FBP 3 and FBW 5, ZBUF_1 with ZBP 0x40, and FRAME_2 with FBW 4, followed by
        // a triangle.
        path1.adTag({{0x4C, 0x00050003ull}, {0x4E, 0x40}, {0x4D, 0x00040000ull}, {0x00, 3},
                     {0x05, 0}, {0x05, gstest::xyz2(160, 0, 0)}, {0x05, gstest::xyz2(0, 160, 0)}});
        gs.processGIFPacket(0, path1.data(), path1.size());
        ASSERT_EQ(gs.wideLayout().mode, dravo::gs::kModePath1);
        ASSERT_TRUE(gs.frameState().lastPath1Draw.valid);
        EXPECT_EQ(gs.frameState().frameCounter, 0u);
        gs.setSuppressDraws(suppress);
        Packet overlay;
        overlay.adTag({{0x00, 6 | (1 << 4)}, {0x05, 0}, {0x05, gstest::xyz2(320, 320, 0)}});
        gs.processGIFPacket(2, overlay.data(), overlay.size());
        EXPECT_TRUE(gs.wideLayout().overlayStarted);
        EXPECT_FALSE(gs.wideLayout().frameBoundary);  // consumed by the GS
        EXPECT_EQ(gs.frameState().frameCounter, 1u);
        // The frame just completed is counted against FBP 3.
        EXPECT_EQ(gs.frameState().frameByFbp.at(3), 1u);
        if (suppress) {
            EXPECT_TRUE(rec->depthSnapshots.empty());
        } else {
            ASSERT_EQ(rec->depthSnapshots.size(), 1u);
            EXPECT_EQ(rec->depthSnapshots[0], (std::vector<std::uint32_t>{0x40, 4, 3}));
        }
        EXPECT_EQ(gs.wideSummary().rewritten, 0);
        EXPECT_EQ(gs.wideSummary().scale, 1.0f);
    }
}

TEST(GSFrames, Path1PacketsSkipTheWidePassOnceTheFrameIsDecided) {
    auto owned = std::make_unique<RecordingBackend>();
    owned->wantsSideband = true;
    GS gs(std::move(owned));
    Packet tri;
    tri.adTag({{0x00, 3}, {0x05, 0}, {0x05, gstest::xyz2(160, 0, 0)}, {0x05, gstest::xyz2(0, 160, 0)}});
    gs.processGIFPacket(0, tri.data(), tri.size());
    // The first path-0 triangle gets one class per vertex.
    EXPECT_EQ(gs.wideLayout().vertexClasses.size(), 3u);
    gs.processGIFPacket(0, tri.data(), tri.size());
    // Once the frame is decided, the second triangle gets no per-vertex classes and falls back to
    // default class 0.
    EXPECT_TRUE(gs.wideLayout().vertexClasses.empty());
    EXPECT_EQ(gs.wideLayout().defaultClass, 0);
}

TEST(GSFrames, WideRewritingReachesTheDrawnVertices) {
    auto owned = std::make_unique<RecordingBackend>();
    RecordingBackend* rec = owned.get();
    rec->wantsSideband = true;
    GS gs(std::move(owned));
    // With scale 0.75 the examples map x to 80 + 0.75x: (640 - 480) / 2 = 80, so 0 becomes 80 and
    // 400 becomes 380.
    gs.setWideScale(0.75f, 0);
    Packet tri;
    tri.adTag({{0x00, 3}, {0x05, 0}, {0x05, gstest::xyz2(160, 0, 0)}, {0x05, gstest::xyz2(0, 160, 0)}});
    gs.processGIFPacket(0, tri.data(), tri.size());
    rec->clear();
    Packet overlay;
    overlay.adTag({{0x00, 6 | (1 << 4)}, {0x05, 0}, {0x05, gstest::xyz2(400 * 16, 20 * 16, 0)}});
    gs.processGIFPacket(2, overlay.data(), overlay.size());
    ASSERT_EQ(rec->batches.size(), 1u);
    EXPECT_EQ(rec->batches[0].v[0].x, 80.0f);
    EXPECT_EQ(rec->batches[0].v[1].x, 380.0f);
    EXPECT_EQ(gs.wideSummary().rewritten, 1);
    EXPECT_EQ(gs.batchState().batchVertexClass, 1);
    // The caller's bytes are untouched: the pass rewrites a copy.
    EXPECT_EQ(dravo::gs::loadU16(overlay.data() + 16 * 3), 400 * 16);
}

TEST(GSThreads, LockIsReleasedWhenTheBackendThrows) {
    auto owned = std::make_unique<RecordingBackend>();
    owned->throwOnSubmit = true;
    GS gs(std::move(owned));
    Packet p;
    p.adTag({{0x00, 0}, {0x05, 0}});
    // The backend throws from its submit, and the exception must reach the caller.
    EXPECT_THROW(gs.processGIFPacket(p.data(), p.size()), std::runtime_error);
    bool locked = false;
    std::thread other([&] {
        // Tried from another thread because the recursive mutex would let the owning thread relock
        // anyway.
        locked = gs.lock().try_lock();
        if (locked) gs.lock().unlock();
    });
    other.join();
    EXPECT_TRUE(locked);
}

TEST(GSThreads, ConcurrentPacketsAreSerialised) {
    auto owned = std::make_unique<RecordingBackend>();
    RecordingBackend* rec = owned.get();
    GS gs(std::move(owned));
    constexpr int kThreads = 4;
    constexpr int kPackets = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&gs, t] {
            Packet p;
            // Each thread's line has its own RGBAQ red (t), so a batch whose two vertices disagree
            // would show two packets mixed.
            p.adTag({{0x00, 1}, {0x01, static_cast<std::uint64_t>(t)}, {0x05, 0}, {0x05, gstest::xyz2(16, 16, 0)}});
            for (int i = 0; i < kPackets; ++i) gs.processGIFPacket(static_cast<std::uint32_t>(t % 3), p.data(), p.size());
        });
    }
    for (std::thread& th : threads) th.join();
    // Taken so the batch list is read under the GS lock.
    std::lock_guard<std::recursive_mutex> lock(gs.lock());
    ASSERT_EQ(rec->batches.size(), static_cast<std::size_t>(kThreads * kPackets));
    for (const GSPrimitiveBatch& b : rec->batches) EXPECT_EQ(b.v[0].r, b.v[1].r);  // never interleaved
}

}  // namespace
