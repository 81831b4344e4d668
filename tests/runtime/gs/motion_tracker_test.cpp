#include "runtime/gs/motion_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "runtime/gs/gs_frontend.h"
#include "tests/runtime/gs/gs_test_support.h"

using dravo::gs::floatToMotionHalf;
using dravo::gs::Mat4;
using dravo::gs::MotionContext;
using dravo::gs::MotionTracker;
using gstest::Packet;

namespace {

TEST(MotionHalf, ConversionTable) {
    const std::pair<float, std::uint16_t> cases[] = {
        {1.0f, 0x3C00},
        {-0.5f, 0xB800},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1e-5f, 0x0000},
        {-1e-5f, 0x8000},
        {0x1p-14f, 0x0400},           // smallest normal
        {1.0f + 0x1p-11f, 0x3C01},    // a half rounds up in magnitude
        {1.0f + 0x1p-12f, 0x3C00},    // below a half rounds down
        {-(1.0f + 0x1p-11f), 0xBC01},
        {2047.0f / 1024.0f + 0x1p-11f, 0x4000},  // mantissa carry raises the exponent
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7BFF},           // rounding would reach exponent 31
        {-65535.5f, 0xFBFF},
        {0x1p16f, 0x7BFF},
        {0x1p17f, 0x7BFF},
        {std::numeric_limits<float>::infinity(), 0x7BFF},
        {-std::numeric_limits<float>::infinity(), 0xFBFF},
    };
    for (const auto& [f, h] : cases) EXPECT_EQ(floatToMotionHalf(f), h) << f;
}

TEST(MotionHalf, NeverProducesInfinityPatterns) {
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
        const std::uint16_t h = floatToMotionHalf(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        ASSERT_NE(h & 0x7FFF, 0x7C00) << std::hex << bits;
        ASSERT_NE((h >> 10) & 0x1F, 0x1F) << std::hex << bits;
    }
}

TEST(MotionHalf, DecodingRoundTripsFiniteHalves) {
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        if (((h >> 10) & 0x1F) == 0 || ((h >> 10) & 0x1F) == 0x1F) continue;
        ASSERT_EQ(floatToMotionHalf(dravo::gs::motionHalfToFloat(static_cast<std::uint16_t>(h))), h);
    }
}

Mat4 translation(double dx, double dy) {
    Mat4 m = Mat4::identity();
    m[12] = dx;
    m[13] = dy;
    return m;
}

Mat4 scaling(double s) {
    Mat4 m = Mat4::identity();
    m[0] = m[5] = s;
    return m;
}

TEST(MotionMatrices, ColumnMajorProduct) {
    const Mat4 p = dravo::gs::mul(scaling(2.0), translation(1.0, 3.0));  // scale after translate
    EXPECT_EQ(p[12], 2.0);
    EXPECT_EQ(p[13], 6.0);
    EXPECT_EQ(p[0], 2.0);
    const Mat4 q = dravo::gs::mul(translation(1.0, 3.0), scaling(2.0));
    EXPECT_EQ(q[12], 1.0);
    EXPECT_EQ(q[13], 3.0);
    Mat4 a, b;
    for (int i = 0; i < 16; ++i) {
        a[i] = i + 1;
        b[i] = 16 - i;
    }
    const Mat4 r = dravo::gs::mul(a, b);
    // (column 1, row 2): sum over k of a(k, 2) * b(1, k)
    EXPECT_EQ(r[4 * 1 + 2], a[2] * b[4] + a[6] * b[5] + a[10] * b[6] + a[14] * b[7]);
}

TEST(MotionVertex, EdgeCases) {
    MotionContext ctx;
    struct Case {
        const char* name;
        Mat4 m;
        double x, y;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"identity", Mat4::identity(), 2048.0, 2048.0, 0x00000000},
        {"identity at the range edge", Mat4::identity(), 3072.0, 2560.0, 0x00000000},
        {"x too far", translation(-1.0, 0.0), 1000.0, 2048.0, 0},
        {"y too far", translation(-1.0, 0.0), 2048.0, 2561.0, 0},
        {"one right, half down", translation(-1.0, 0.5), 2100.0, 2000.0, 0xB8003C00},
        {"2^17 pixels", translation(-131072.0, 0.0), 2048.0, 2048.0, 0x00007BFF},
        {"1e-5 pixels", translation(-1e-5, 0.0), 2048.0, 2048.0, 0x00000000},
        {"w zero", [] { Mat4 m = Mat4::identity(); m[15] = 0.0; return m; }(), 2048.0, 2048.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MotionTracker::vertexMotion(ctx, c.m, c.x, c.y, 0.0), c.word) << c.name;
}

TEST(MotionRing, RecordsAreReadableWhileInTheWindow) {
    MotionTracker& t = MotionTracker::instance();
    MotionContext ctx;
    ctx.frameId = 77;
    const std::uint32_t id = t.publish(ctx);
    MotionContext out;
    ASSERT_TRUE(t.readContext(id, out));
    EXPECT_EQ(out.frameId, 77u);
    EXPECT_FALSE(t.readContext(id + 5, out));  // not published yet
}

TEST(MotionRing, RecordsExpireOnceTheRingMovesOn) {
    MotionTracker& t = MotionTracker::instance();
    MotionContext ctx;
    ctx.frameId = 1;
    const std::uint32_t first = t.publish(ctx);
    MotionContext out;
    // Still kept while fewer than 15360 records followed it.
    for (std::uint32_t i = 1; i < MotionTracker::kKeepWindow; ++i) t.publish(ctx);
    EXPECT_FALSE(t.readContext(first, out));  // sequence - id == 15360
    EXPECT_TRUE(t.readContext(first + 1, out));
    for (std::uint32_t i = 0; i < MotionTracker::kRingSize; ++i) t.publish(ctx);
    EXPECT_FALSE(t.readContext(first + 1, out));
}

// A producer publishing while a reader copies records: every record the
// reader keeps is whole (its matrices agree with its frame id).
TEST(MotionRing, ReaderRacingTheProducerKeepsOnlyWholeRecords) {
    MotionTracker& t = MotionTracker::instance();
    const std::uint32_t startId = t.sequence();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        MotionContext ctx;
        for (std::uint64_t n = 0; n < 40000; ++n) {
            ctx.frameId = n;
            ctx.m1[0] = static_cast<double>(n);
            ctx.m2[15] = static_cast<double>(n);
            t.publish(ctx);
        }
        done = true;
    });
    std::uint64_t torn = 0;
    while (!done) {
        const std::uint32_t id = t.sequence() - 1;
        MotionContext out;
        if (id - startId >= 40000u || !t.readContext(id, out)) continue;
        if (out.m1[0] != static_cast<double>(out.frameId) || out.m2[15] != static_cast<double>(out.frameId) ||
            out.frameId != id - startId)
            ++torn;
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
}

// A FLG 3 tag (no data), then a PACKED tag with three XYZ2 vertices, an A+D
// vertex and a REGLIST vertex.
Packet mixedVertexPacket() {
    Packet p;
    p.tag(5, 3, 1, 0);
    p.tag(3, 0, 1, 0x5);
    for (int i = 0; i < 3; ++i) {
        auto [lo, hi] = gstest::packedXyz2(static_cast<std::uint16_t>((2048 + i) * 16), 2048 * 16, 0);
        p.packed(lo, hi);
    }
    p.adTag({{0x05, gstest::xyz2(2100 * 16, 2048 * 16, 0)}});
    p.tag(1, 1, 2, 0x0D);  // REGLIST: XYZ3, PRIM
    p.u64(gstest::xyz2(2200 * 16, 2048 * 16, 0)).u64(0);
    return p;
}

TEST(MotionPacket, OneWordPerVertexAcrossEveryForm) {
    MotionContext ctx;
    ctx.m1 = translation(1.0, 0.0);
    ctx.m2 = scaling(2.0);  // previous x = 2 (x + 1): the product's order shows
    std::vector<std::uint32_t> words{99};
    const Packet p = mixedVertexPacket();
    MotionTracker::packetMotion(p.data(), p.size(), ctx, words);
    ASSERT_EQ(words.size(), 5u);
    const Mat4 m = dravo::gs::mul(ctx.m2, ctx.m1);
    EXPECT_EQ(words[0], MotionTracker::vertexMotion(ctx, m, 2048.0, 2048.0, 0.0));
    EXPECT_EQ(words[3], MotionTracker::vertexMotion(ctx, m, 2100.0, 2048.0, 0.0));
    // x - 2(x + 1) = -2050 at x = 2048; y - 2y = -2048
    EXPECT_EQ(words[0], std::uint32_t{floatToMotionHalf(-2050.0f)} | (std::uint32_t{floatToMotionHalf(-2048.0f)} << 16));
    // Cut short: the last vertex is not read.
    MotionTracker::packetMotion(p.data(), p.size() - 16, ctx, words);
    EXPECT_EQ(words.size(), 4u);
}

TEST(MotionPacket, ReprojectionMovesUnflaggedVerticesAndScalesTheirSt) {
    MotionContext ctx;
    ctx.m1 = Mat4::identity();
    ctx.m1[15] = 2.0;  // h = 2
    ctx.m2 = Mat4::identity();
    Packet p;
    p.tag(2, 0, 2, 0x52);  // ST, XYZ2
    for (int i = 0; i < 2; ++i) {
        p.packed(std::uint64_t{std::bit_cast<std::uint32_t>(1.5f)} | (std::uint64_t{std::bit_cast<std::uint32_t>(0.25f)} << 32),
                 std::bit_cast<std::uint32_t>(3.0f));
        auto [lo, hi] = gstest::packedXyz2(100 * 16, 50 * 16, 0);
        p.packed(lo, hi);
    }
    std::vector<std::uint8_t> out;
    MotionTracker::packetReproject(p.data(), p.size(), ctx, 0.0, out, {});
    EXPECT_EQ(out, p.bytes);  // fraction 0 keeps every position and the ST scale (m / u = 1)

    MotionTracker::packetReproject(p.data(), p.size(), ctx, 0.5, out, {0, 1});
    ASSERT_EQ(out.size(), p.bytes.size());
    // m = 0.5, u = 0.25: the first vertex doubles, its ST quadword is scaled by 2.
    EXPECT_EQ(dravo::gs::loadU16(out.data() + 32), 200 * 16);
    EXPECT_EQ(dravo::gs::loadU16(out.data() + 36), 100 * 16);
    EXPECT_EQ(std::bit_cast<float>(dravo::gs::loadU32(out.data() + 16)), 3.0f);
    EXPECT_EQ(std::bit_cast<float>(dravo::gs::loadU32(out.data() + 20)), 0.5f);
    EXPECT_EQ(std::bit_cast<float>(dravo::gs::loadU32(out.data() + 24)), 6.0f);
    // The second vertex is flagged: untouched, and so is its ST.
    EXPECT_TRUE(std::equal(out.begin() + 48, out.end(), p.bytes.begin() + 48));
}

TEST(MotionPacket, ReprojectionClampsAndSkipsDegenerateVertices) {
    MotionContext ctx;
    ctx.m1 = Mat4::identity();
    ctx.m2 = translation(-100000.0, 0.0);
    Packet p;
    p.tag(1, 0, 1, 0x5);
    auto [lo, hi] = gstest::packedXyz2(4000 * 16 / 16, 50 * 16, 0);
    p.packed(lo, hi);
    std::vector<std::uint8_t> out;
    MotionTracker::packetReproject(p.data(), p.size(), ctx, 1.0, out, {});
    EXPECT_EQ(dravo::gs::loadU16(out.data() + 16), 65535);  // clamped

    ctx.m1[15] = 0.0;  // h = 0: left alone
    MotionTracker::packetReproject(p.data(), p.size(), ctx, 1.0, out, {});
    EXPECT_EQ(out, p.bytes);
}

// Names context `id` on path 1 with the tracker enabled for that packet only.
void selectContext(GS& gs, std::uint32_t id) {
    MotionTracker::instance().setEnabled(true);
    const Packet select = gstest::motionContextPacket(id);
    gs.processGIFPacket(0, select.data(), select.size());
    MotionTracker::instance().setEnabled(false);
}

class SidebandObserver final : public GSPacketObserver {
public:
    std::vector<std::uint32_t> words;
    std::uint32_t reprojections = 0;
    std::vector<std::vector<std::uint8_t>> reprojected;
    void onPacketWithSideband(std::uint32_t, const std::uint8_t*, std::uint32_t, const std::uint32_t* w,
                              std::uint32_t count) override {
        words.assign(w, w + count);
    }
    std::uint32_t reprojectionCount() override { return reprojections; }
    void onReprojectedPacket(std::uint32_t, const std::uint8_t* data, std::uint32_t size) override {
        reprojected.emplace_back(data, data + size);
    }
};

TEST(MotionFrontEnd, Flg3ThenThreeVerticesGiveThreeClassesWordsAndKicks) {
    auto owned = std::make_unique<gstest::RecordingBackend>();
    gstest::RecordingBackend* rec = owned.get();
    rec->wantsSideband = true;
    GS gs(std::move(owned));
    SidebandObserver obs;
    obs.reprojections = 5;  // at most three are made
    gs.setPacketObserver(&obs);

    MotionTracker& tracker = MotionTracker::instance();
    MotionContext ctx;
    ctx.m1 = Mat4::identity();
    ctx.m2 = translation(-1.0, 0.5);
    ctx.frameId = 4242;
    const std::uint32_t id = tracker.publish(ctx);
    selectContext(gs, id);
    ASSERT_EQ(gs.motionState().motionContextId, id);

    Packet p;
    p.tag(5, 3, 1, 0);
    p.tag(3, 0, 1, 0x5, true, 3);
    for (int i = 0; i < 3; ++i) {
        auto [lo, hi] = gstest::packedXyz2(static_cast<std::uint16_t>((2048 + 10 * i) * 16), 2048 * 16, 0);
        p.packed(lo, hi);
    }
    gs.processGIFPacket(0, p.data(), p.size());
    EXPECT_EQ(gs.wideLayout().vertexClasses.size(), 3u);
    EXPECT_EQ(obs.words, (std::vector<std::uint32_t>{0xB8003C00, 0xB8003C00, 0xB8003C00}));
    EXPECT_EQ(gs.registers().packetVertexOrdinal, 3u);
    EXPECT_EQ(rec->batches.size(), 1u);
    EXPECT_EQ(obs.reprojected.size(), 3u);
    EXPECT_EQ(gs.motionState().rememberedFrameId, 4242u);
    // The reprojection walker also reads the quadword after the FLG 3 tag as
    // the next tag: copy i moves every vertex by the fraction (i + 1) / 4 of
    // its motion, one pixel left and half a pixel down, i.e. X + 4 (i + 1)
    // and Y - 2 (i + 1) in 12.4 units. The tags are left as they were.
    for (std::size_t i = 0; i < obs.reprojected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::uint8_t>& copy = obs.reprojected[i];
        ASSERT_EQ(copy.size(), p.size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 32, p.data()));
        for (std::size_t v = 0; v < 3; ++v) {
            const std::size_t at = 32 + 16 * v;
            EXPECT_EQ(dravo::gs::loadU16(copy.data() + at), (2048 + 10 * v) * 16 + 4 * (i + 1)) << v;
            EXPECT_EQ(dravo::gs::loadU16(copy.data() + at + 4), 2048 * 16 - 2 * (i + 1)) << v;
        }
    }

    // A motion of more than 200 pixels makes no reprojected copies; the
    // sideband words still go out.
    MotionContext far = ctx;
    far.m2 = translation(-300.0, 0.0);
    const std::uint32_t farId = tracker.publish(far);
    selectContext(gs, farId);
    obs.reprojected.clear();
    gs.processGIFPacket(0, p.data(), p.size());
    EXPECT_TRUE(obs.reprojected.empty());
    ASSERT_EQ(obs.words.size(), 3u);
    EXPECT_EQ(obs.words[0] & 0xFFFF, floatToMotionHalf(300.0f));
    const Packet select = gstest::motionContextPacket(id);
    gs.processGIFPacket(0, select.data(), select.size());  // side channel off: parsed, id kept
    EXPECT_EQ(gs.motionState().motionContextId, farId);

    // Without an observer, every kicked vertex gets its motion word.
    selectContext(gs, id);
    gs.setPacketObserver(nullptr);
    rec->clear();
    gs.processGIFPacket(0, p.data(), p.size());
    ASSERT_EQ(rec->batches.size(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rec->batches[0].v[i].motion, 0xB8003C00u);
}

}  // namespace
