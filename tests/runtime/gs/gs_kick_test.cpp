/*
 * Drives a GS front end through GIF packets built with the test Packet helper, and checks through
 * a RecordingBackend which primitives, triangle runs and draw states reach the backend, plus the
 * register and frame state left behind. The fixture gives the GS ownership of the recorder but
 * keeps a raw pointer to it for inspection. writes() wraps register/value pairs in one A+D tag,
 * and send() pushes a packet down a path. Path argument 0 is what these tests treat as path 1, and
 * 1 as path 2. Each vertex is tagged by its red value, so submitted() can describe every batch as
 * the list of vertex ids it holds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/gs/gs_frontend.h"
#include "tests/runtime/gs/gs_test_support.h"

using gstest::Packet;
using gstest::RecordingBackend;

namespace {

class GSKick : public ::testing::Test {
protected:
    // The recorder is cleared after the GS is built, so every test starts with no recorded batches
    // whatever construction did.
    GSKick() {
        auto owned = std::make_unique<RecordingBackend>();
        rec = owned.get();
        gs = std::make_unique<GS>(std::move(owned));
        rec->clear();
    }
    void send(const Packet& p, std::uint32_t path = 2) { gs->processGIFPacket(path, p.data(), p.size()); }
    // All pairs travel in a single packet through one adTag, so a group of writes is processed as
    // one GIF transfer.
    void writes(const std::vector<std::pair<std::uint8_t, std::uint64_t>>& w, std::uint32_t path = 2) {
        Packet p;
        p.adTag(w);
        send(p, path);
    }
    // Register XYZ2 (or XYZ3) vertex n at (n, 2n) pixels, tagged by its red value.
    void vertex(int n, std::uint8_t address = 0x05) {
        // Register 0x01 carries n as the red value that submitted() reads back. Coordinates are in
        // sixteenths of a pixel: n = 2 gives 32 and 64, which reads back as x 2.0.
        writes({{0x01, static_cast<std::uint64_t>(n)},
                {address, gstest::xyz2(static_cast<std::uint16_t>(n * 16), static_cast<std::uint16_t>(n * 32), 0)}});
    }
    // Only the first count entries of each batch's vertex array are read, giving one id list per
    // submitted batch.
    std::vector<std::vector<int>> submitted() const {
        std::vector<std::vector<int>> out;
        for (const GSPrimitiveBatch& b : rec->batches) {
            std::vector<int> ids;
            for (int i = 0; i < b.count; ++i) ids.push_back(b.v[i].r);
            out.push_back(ids);
        }
        return out;
    }
    const GSRegisterState& regs() const { return gs->registers(); }

    // Non-owning pointer; the GS owns the recorder, so this is valid only while gs is alive.
    RecordingBackend* rec = nullptr;
    std::unique_ptr<GS> gs;
};

using Batches = std::vector<std::vector<int>>;

// Expected batches trace each type's assembly. Type 4 reuses the last two vertices for each new
// triangle. Type 5 keeps vertex 1 as the pivot. Types 1 and 6 drop a trailing odd vertex, and type
// 3 drops the seventh. Type 7 never submits anything.
TEST_F(GSKick, PrimitiveTypesAssembleTheirVertices) {
    struct Case {
        std::uint8_t prim;
        int vertices;
        Batches expected;
    };
    const Case cases[] = {
        {0, 3, {{1}, {2}, {3}}},
        {1, 5, {{1, 2}, {3, 4}}},
        {2, 4, {{1, 2}, {2, 3}, {3, 4}}},
        {3, 7, {{1, 2, 3}, {4, 5, 6}}},
        {4, 5, {{1, 2, 3}, {2, 3, 4}, {3, 4, 5}}},
        {5, 5, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}},
        {6, 4, {{1, 2}, {3, 4}}},
        {7, 8, {}},
    };
    for (const Case& c : cases) {
        // Reset between cases so vertices still queued from the previous type cannot complete a
        // primitive of the next.
        gs->reset();
        rec->clear();
        writes({{0x00, c.prim}});
        for (int n = 1; n <= c.vertices; ++n) vertex(n);
        EXPECT_EQ(submitted(), c.expected) << "prim " << int{c.prim};
    }
}

// Under type 7 the queued count keeps rising, but the queue has six slots. Vertex 7 therefore
// lands in slot 0, and the count modulo 6 is 1.
TEST_F(GSKick, NeverDrawingTypeWrapsTheQueueSlots) {
    writes({{0x00, 7}});
    for (int n = 1; n <= 7; ++n) vertex(n);
    EXPECT_EQ(regs().queuedVertices % 6, 1);
    EXPECT_EQ(regs().queue[0].r, 7);  // the seventh vertex went to slot 0
    EXPECT_EQ(regs().queue[5].r, 6);
    EXPECT_TRUE(rec->batches.empty());
}

// An XYZ3 write (0x0D) completes the triangle without submitting it and empties the queue. A PRIM
// write then drops vertices 4 and 5, so only 6, 7 and 8 are drawn.
TEST_F(GSKick, Xyz3CompletesWithoutDrawingAndPrimDiscardsQueuedVertices) {
    writes({{0x00, 3}});
    vertex(1);
    vertex(2);
    vertex(3, 0x0D);
    EXPECT_TRUE(rec->batches.empty());
    EXPECT_EQ(regs().queuedVertices, 0);
    vertex(4);
    vertex(5);
    writes({{0x00, 3}});
    EXPECT_EQ(regs().queuedVertices, 0);
    vertex(6);
    vertex(7);
    vertex(8);
    EXPECT_EQ(submitted(), (Batches{{6, 7, 8}}));
    // An XYZ tag with PRE discards them too.
    vertex(9);
    // A tag with no loops but PRE set and prim 3 still rewrites PRIM, which discards queued vertex
    // 9.
    Packet p;
    p.tag(0, 0, 1, 0, true, 3);
    send(p);
    EXPECT_EQ(regs().queuedVertices, 0);
}

// Four loops of one packed XYZ2 descriptor (0x5) under a strip. ADC is set on vertex 3 only, so
// the triangle ending there is skipped, while vertex 3 stays queued for the triangle ending at
// vertex 4.
TEST_F(GSKick, AdcSuppressesTheDrawButKeepsTheVertex) {
    writes({{0x00, 4}});
    Packet p;
    p.tag(4, 0, 1, 0x5);
    for (int n = 1; n <= 4; ++n) {
        auto [lo, hi] = gstest::packedXyz2(static_cast<std::uint16_t>(n * 16), 0, 0, n == 3);
        p.packed(lo, hi);
    }
    send(p);
    ASSERT_EQ(rec->batches.size(), 1u);  // (1,2,3) skipped, (2,3,4) drawn
    EXPECT_EQ(rec->batches[0].v[0].x, 2.0f);
    EXPECT_EQ(rec->batches[0].v[2].x, 4.0f);
}

// As the checks below trace, 0x4D gives FBP 9 and FBW 0xA, and 0x07 packs TBP0 0x100 with width
// exponent 11 at bit 26 and height exponent 3 at bit 30, giving a height of 8. Bit 5 of 0x15 gives
// bilinear, 0x3B gives TA0 0x80, and 0x3D's low and high bytes give FCR 3 and FCB 1.
TEST_F(GSKick, BatchCarriesTheSelectedContextAndRebuildsOnlyOnStateChange) {
    writes({{0x4D, 0x00000000000A0009ull}, {0x07, 0x100ull | (11ull << 26) | (3ull << 30)},
            {0x15, 1ull << 5}, {0x3B, 0x80}, {0x3D, 0x010203}});
    writes({{0x00, 1 | (1 << 4) | (1 << 9)}});  // line, TME, context 2
    vertex(1);
    vertex(2);
    ASSERT_EQ(rec->batches.size(), 1u);
    const GSDrawState& s = rec->batches[0].state;
    EXPECT_EQ(s.FBP, 9u);
    EXPECT_EQ(s.FBW, 10u);
    EXPECT_EQ(s.tex0.TBP0, 0x100u);
    EXPECT_EQ(s.texWidth, 1024);  // TW 11 is limited to 10
    EXPECT_EQ(s.texHeight, 8);
    EXPECT_EQ(s.bilinear, 1);
    EXPECT_EQ(s.TME, 1);
    EXPECT_EQ(s.CTXT, 1);
    EXPECT_EQ(s.TA0, 0x80);
    EXPECT_EQ(s.FCR, 3);
    EXPECT_EQ(s.FCB, 1);
    // The serial counts draw-state rebuilds. It is read after the first batch, so the later checks
    // measure only what happens after it.
    const std::uint64_t serial = gs->batchState().batchSerial;
    vertex(3);  // attributes and vertices do not rebuild
    vertex(4);
    EXPECT_EQ(gs->batchState().batchSerial, serial);
    writes({{0x42, 0x44}});  // ALPHA_1: a state register rebuilds
    vertex(5);
    vertex(6);
    EXPECT_EQ(gs->batchState().batchSerial, serial + 1);
    // Three line batches are drawn, (1,2), (3,4) and (5,6), and only the last needed a rebuild.
    EXPECT_EQ(rec->batches.size(), 3u);
}

// Bit 5 alone selects bilinear. The field from bit 6 selects it for values 1, 4 and 5, and not for
// 0, 2 or 3.
TEST_F(GSKick, BilinearFromMagnificationOrMinification) {
    const std::pair<std::uint64_t, std::uint8_t> cases[] = {
        {0, 0}, {1ull << 5, 1}, {1ull << 6, 1}, {2ull << 6, 0}, {3ull << 6, 0}, {4ull << 6, 1}, {5ull << 6, 1}};
    for (const auto& [tex1, bilinear] : cases) {
        gs->reset();
        rec->clear();
        // With PRIM 0 and bit 9 clear, the single vertex draws a point at once, so each case
        // yields exactly one batch.
        writes({{0x14, tex1}, {0x00, 0}});
        vertex(1);
        ASSERT_EQ(rec->batches.size(), 1u);
        EXPECT_EQ(rec->batches[0].state.bilinear, bilinear) << tex1;
    }
}

// With draws suppressed, the point never reaches the backend but is still booked against frame
// buffer 5: lastDrawFbp, a per-FBP suppression count and a draw mark. Turning off wantsPrimitives
// also withholds draws, and turning it back on lets the next point through.
TEST_F(GSKick, SuppressionAndPrimitiveSwitchKeepDrawsFromTheBackend) {
    writes({{0x4C, 5}, {0x00, 0}});
    gs->setSuppressDraws(1);
    vertex(1);
    EXPECT_TRUE(rec->batches.empty());
    EXPECT_EQ(gs->frameState().lastDrawFbp, 5u);
    EXPECT_EQ(gs->frameState().suppressionByFbp.at(5), 1);
    EXPECT_EQ(gs->frameState().fbpDrawMarks[5], 1);
    gs->setSuppressDraws(0);
    gs->setWantsPrimitives(0);
    vertex(2);
    EXPECT_TRUE(rec->batches.empty());
    gs->setWantsPrimitives(1);
    vertex(3);
    EXPECT_EQ(rec->batches.size(), 1u);
}

// ZBP 0x20, ZPSM 0x31 from field value 1 at bit 24, and ZMSK from bit 32 are all set up on path
// argument 2. That draw leaves lastPath1Draw invalid; only the later draw on path 0 fills it.
TEST_F(GSKick, Path1DrawsAreRemembered) {
    writes({{0x4E, 0x01000020ull | (1ull << 32)}, {0x4C, 0x11}, {0x00, 0}}, 2);
    vertex(1);
    EXPECT_FALSE(gs->frameState().lastPath1Draw.valid);
    Packet p;
    // PRIM 0 is still in effect, so a lone XYZ2 write is enough to draw a point on path 0.
    p.adTag({{0x05, 0}});
    send(p, 0);
    const GSLastPath1Draw& d = gs->frameState().lastPath1Draw;
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.ZBP, 0x20u);
    EXPECT_EQ(d.ZPSM, 0x31);
    EXPECT_EQ(d.ZMSK, 1);
    EXPECT_EQ(d.FBP, 0x11u);
}

// A full-screen copy sprite that qualifies as the preferred display source.
std::vector<std::pair<std::uint8_t, std::uint64_t>> copySprite(std::uint64_t alpha, std::uint16_t x1,
                                                               std::uint32_t tbp0 = 0x1000) {
    // PRIM must come before the two XYZ2 writes. The second vertex at (x1, 448) then completes the
    // sprite from the origin, and FBP 2 comes from the first write.
    return {{0x4D, 0x02},
            {0x07, tbp0 | (10ull << 14)},
            {0x43, alpha},
            {0x00, 6 | (1 << 4) | (1 << 6) | (1 << 8) | (1 << 9)},
            {0x05, gstest::xyz2(0, 0, 0)},
            {0x05, gstest::xyz2(x1, 448 * 16, 0)}};
}

// Only blend 0x64 with FIX 128 or 96 in the top bits, a sprite exactly 640 pixels wide and a TBP0
// other than the frame buffer's base qualify. The last case sets TBP0 to 2, matching FBP 2.
TEST_F(GSKick, PreferredDisplaySource) {
    struct Case {
        const char* name;
        std::uint64_t alpha;
        std::uint16_t x1;
        std::uint32_t tbp0;
        bool valid;
    };
    const Case cases[] = {
        {"qualifies with FIX 128", 0x8000000064ull, 640 * 16, 0x1000, true},
        {"qualifies with FIX 96", 0x6000000064ull, 640 * 16, 0x1000, true},
        {"other FIX", 0x4000000064ull, 640 * 16, 0x1000, false},
        {"other blend", 0x8000000044ull, 640 * 16, 0x1000, false},
        {"not full width", 0x8000000064ull, 600 * 16, 0x1000, false},
        {"texture is the frame", 0x8000000064ull, 640 * 16, 2, false},
    };
    for (const Case& c : cases) {
        gs->reset();
        writes(copySprite(c.alpha, c.x1, c.tbp0));
        EXPECT_EQ(gs->preferredSource().valid, c.valid ? 1 : 0) << c.name;
        if (c.valid) {
            EXPECT_EQ(gs->preferredSource().TBP0, c.tbp0);
            EXPECT_EQ(gs->preferredSource().TBW, 10u);
            EXPECT_EQ(gs->preferredSource().FBP, 2u);
        }
    }
    // A later draw into the same frame buffer drops it.
    gs->reset();
    writes(copySprite(0x8000000064ull, 640 * 16));
    // A point drawn with bit 9 set lands in the sprite's frame buffer, which clears the preferred
    // source.
    writes({{0x00, 0 | (1 << 9)}, {0x05, 0}});
    EXPECT_EQ(gs->preferredSource().valid, 0);
}

// A PACKED RGBAQ, XYZ2 run; with `pre` its tag writes PRIM = `prim` first.
Packet triangleRun(std::uint32_t nloop, std::uint8_t prim, int adcLoop = -1, bool pre = true) {
    // Each loop emits an RGBAQ quadword with red j+1, then an XYZ2 quadword at x j+1 pixels, y 1
    // and z 0x1000001. ADC is set only on loop adcLoop, so -1 leaves every vertex drawing.
    Packet p;
    p.tag(nloop, 0, 2, 0x51, pre, prim);  // RGBAQ, XYZ2
    for (std::uint32_t j = 0; j < nloop; ++j) {
        p.packed(j + 1, 0);
        auto [lo, hi] = gstest::packedXyz2(static_cast<std::uint16_t>(16 * (j + 1)), 16, 0x1000001,
                                           static_cast<int>(j) == adcLoop);
        p.packed(lo, hi);
    }
    return p;
}

// Runs are used only when both the recorder and the GS opt in. A five-vertex strip on path 0 then
// arrives as one run call and no batches. Its attached batch holds a first triangle, and
// afterwards the queue keeps vertices 4 and 5 so a following vertex continues the strip.
TEST_F(GSKick, Path1TriangleRunsGoToTheBackendAsOneCall) {
    rec->wantsRuns = true;
    gs->setWantsRuns(1);
    send(triangleRun(5, 4), 0);
    ASSERT_EQ(rec->runs.size(), 1u);
    EXPECT_TRUE(rec->batches.empty());
    const gstest::RunCall& run = rec->runs[0];
    EXPECT_TRUE(run.strip);
    ASSERT_EQ(run.vertices.size(), 5u);
    EXPECT_EQ(run.vertices[4].r, 5);
    EXPECT_EQ(run.vertices[4].x, 5.0f);
    EXPECT_EQ(run.vertices[0].z, 16777216.0);  // rounded to single precision
    EXPECT_EQ(run.batch.count, 3);
    EXPECT_EQ(run.batch.v[2].r, 3);
    EXPECT_EQ(regs().queuedVertices, 2);  // the strip carries its last two vertices
    EXPECT_EQ(regs().queue[0].r, 4);
    EXPECT_EQ(regs().queue[1].r, 5);
    EXPECT_EQ(regs().packetVertexOrdinal, 5u);
    EXPECT_TRUE(gs->frameState().lastPath1Draw.valid);

    rec->clear();
    // A seven-vertex list forms two triangles and leaves vertex 7 queued.
    send(triangleRun(7, 3), 0);
    ASSERT_EQ(rec->runs.size(), 1u);
    EXPECT_FALSE(rec->runs[0].strip);
    EXPECT_EQ(regs().queuedVertices, 1);  // 7 mod 3
    EXPECT_EQ(regs().queue[0].r, 7);
}

// Counters started near the int32 limit, as after 2^31 vertices without a
// PRIM write: type 7 keeps filling the slots an unbounded count would pick and
// never reads as an empty queue; the count since PRIM stops at the limit.
TEST_F(GSKick, VertexCountersStayInRangeNearTheInt32Limit) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    writes({{0x00, 7}});
    // The counters are set directly through the mutable registers() accessor, which avoids feeding
    // 2^31 real vertices.
    gs->registers().queuedVertices = kMax - 3;
    gs->registers().verticesSincePrim = kMax - 3;
    for (int n = 1; n <= 8; ++n) {
        vertex(n);
        const std::int64_t unbounded = std::int64_t{kMax} - 3 + n;
        // unbounded is the 64-bit count an unwrapped counter would hold. Vertex n must sit in slot
        // (unbounded - 1) mod 6, and the stored count must agree with unbounded mod 6.
        EXPECT_EQ(regs().queue[static_cast<std::size_t>((unbounded - 1) % 6)].r, n) << n;
        EXPECT_EQ(regs().queuedVertices % 6, unbounded % 6) << n;
        EXPECT_NE(regs().queuedVertices, 0) << n;
    }
    EXPECT_EQ(regs().verticesSincePrim, kMax);
    EXPECT_TRUE(rec->batches.empty());

    // A path-1 triangle run adds its whole loop count at once.
    rec->wantsRuns = true;
    gs->setWantsRuns(1);
    // PRIM is written separately because this run's tag has no PRE. Starting two below the limit,
    // the six loops would overshoot by four, yet the count stops at kMax.
    writes({{0x00, 3}});
    gs->registers().verticesSincePrim = kMax - 2;
    send(triangleRun(6, 3, -1, false), 0);
    EXPECT_EQ(rec->runs.size(), 1u);
    EXPECT_EQ(regs().verticesSincePrim, kMax);
}

// Each case breaks one condition that runs need: no ADC inside the run, path 0, more than two
// loops, and a triangle type. Line type 1 therefore falls back to single draws.
TEST_F(GSKick, TriangleRunsFallBackToSingleDraws) {
    rec->wantsRuns = true;
    gs->setWantsRuns(1);
    struct Case {
        const char* name;
        Packet packet;
        std::uint32_t path;
    };
    const Case cases[] = {
        {"ADC in one loop", triangleRun(4, 4, 2), 0},
        {"path 2", triangleRun(4, 4), 1},
        {"too short", triangleRun(2, 4), 0},
        {"lines", triangleRun(4, 1), 0},
    };
    for (const Case& c : cases) {
        rec->clear();
        send(c.packet, c.path);
        EXPECT_TRUE(rec->runs.empty()) << c.name;
    }
    // The debug ring sees every vertex: no runs while it records.
    gs->setDebugEvents(true);
    rec->clear();
    send(triangleRun(4, 4), 0);
    EXPECT_TRUE(rec->runs.empty());
    EXPECT_EQ(rec->batches.size(), 2u);
    gs->setDebugEvents(false);
    // Nor while suppressed.
    gs->setSuppressDraws(1);
    rec->clear();
    send(triangleRun(4, 4), 0);
    EXPECT_TRUE(rec->runs.empty());
    gs->setSuppressDraws(0);
    // A second XYZ descriptor in the run.
    Packet p;
    // Descriptor 0x55 names XYZ2 twice per loop, so three loops give six vertices, which form two
    // list triangles drawn as separate batches.
    p.tag(3, 0, 2, 0x55, true, 3);
    for (int i = 0; i < 6; ++i) p.packed(static_cast<std::uint64_t>(16 * i), 0);
    rec->clear();
    send(p, 0);
    EXPECT_TRUE(rec->runs.empty());
    EXPECT_EQ(rec->batches.size(), 2u);
}

}  // namespace
