/*
 * Tests the widescreen layout pass. The wideSqueeze functions move an X coordinate toward a left,
 * centre or right anchor by a scale factor. WideLayout parses GIF packets, sorts their vertices
 * into classes, decides a mode and a 4:3 verdict, and rewrites sprite and scissor X values inside
 * the packet bytes. Packets are built in screen pixels, converted by sx, and driven through
 * runPacket. A WideLayout keeps mode, anchor and verdict fields from one packet to the next, and
 * several tests depend on that, while vertexClasses holds only the latest packet's vertices.
 */
#include "runtime/gs/wide_layout.h"

#include <gtest/gtest.h>

#include "runtime/gs/gs_gif_walker.h"
#include "tests/runtime/gs/gs_test_support.h"

using dravo::gs::PrimState;
using dravo::gs::WideLayout;
using gstest::Packet;

namespace {

constexpr std::uint32_t kOffset = 2048 * 16;  // OFX and OFY of the tests

// Gives both contexts the same drawing offset, so that a pixel coordinate x maps to vertex value
// sx(x) whichever context the packet selects.
PrimState primState() {
    PrimState ps;
    ps.OFX[0] = ps.OFX[1] = kOffset;
    ps.OFY[0] = ps.OFY[1] = kOffset;
    return ps;
}

// Converts pixels to the 1/16-pixel vertex units of the offset space, for example sx(640) = 32768
// + 10240 = 43008, which still fits in 16 bits.
std::uint16_t sx(double x) { return static_cast<std::uint16_t>(kOffset + x * 16); }

// Runs the same four-step sequence on every packet and passes path and PrimState through; the
// tests read the results only after resolvePacket.
void runPacket(WideLayout& w, std::uint32_t path, Packet& p, PrimState ps = primState()) {
    w.clearPacketState();
    w.parsePacket(path, p.bytes.data(), p.size(), ps);
    w.flushUnit(path, ps);
    w.resolvePacket();
}

// Sprites (PRIM via PRE) with the given corners, textured, context 1.
Packet sprites(const std::vector<std::array<double, 4>>& boxes, std::uint32_t prim = 0x16) {
    Packet p;
    // NLOOP is the box count and there are two registers per loop, both XYZ2 (REGS nibbles 0x5),
    // so each box supplies one corner per register; PRE is set, so prim is written to PRIM.
    p.tag(static_cast<std::uint32_t>(boxes.size()), 0, 2, 0x55, true, prim);
    for (const auto& b : boxes) {
        p.packed(gstest::packedXyz2(sx(b[0]), sx(b[1]), 0).first, 0);
        p.packed(gstest::packedXyz2(sx(b[2]), sx(b[3]), 0).first, 0);
    }
    return p;
}

// Starts a mode-1 frame with a path-1 triangle.
void startPath1Frame(WideLayout& w) {
    Packet t;
    // Sends one loop of three XYZ2 vertices with PRIM 3, a triangle, on path 0.
    t.tag(3, 0, 1, 0x5, true, 3);
    for (double x : {0.0, 100.0, 50.0}) t.packed(gstest::packedXyz2(sx(x), sx(x), 0).first, 0);
    runPacket(w, 0, t);
    ASSERT_EQ(w.mode, dravo::gs::kModePath1);
}

TEST(WideSqueeze, AnchorsTable) {
    struct Case {
        std::uint8_t anchor;
        double x;
        double expected;
    };
    const Case cases[] = {
        {dravo::gs::kAnchorCentre, 0.0, 80.0},  {dravo::gs::kAnchorCentre, 640.0, 560.0},
        {dravo::gs::kAnchorCentre, 320.0, 320.0}, {dravo::gs::kAnchorRight, 600.0, 610.0},
        {dravo::gs::kAnchorRight, 640.0, 640.0}, {dravo::gs::kAnchorLeft, 600.0, 450.0},
        {dravo::gs::kAnchorLeft, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // Scale 0.75 with a centre anchor gives 320 + (0 - 320) * 0.75 = 80; with a right anchor
        // 640 - (640 - 600) * 0.75 = 610; with a left anchor 600 * 0.75 = 450.
        EXPECT_EQ(dravo::gs::wideSqueeze(c.anchor, 0.75, c.x), c.expected);
        // The vertex form takes the same cases in 1/16-pixel units with the offset removed first
        // and added back afterwards.
        EXPECT_EQ(dravo::gs::wideSqueezeVertexX(c.anchor, 0.75, sx(c.x), kOffset), sx(c.expected));
    }
    // Half a 1/16 pixel rounds away from zero; the field clamps.
    EXPECT_EQ(dravo::gs::wideSqueezeVertexX(dravo::gs::kAnchorLeft, 0.5, 1, 0), 1);
    // With offset 0 a right anchor works from 640 * 16 = 10240, and 10240 - 10240 * 0.5 = 5120.
    EXPECT_EQ(dravo::gs::wideSqueezeVertexX(dravo::gs::kAnchorRight, 0.5, 0, 0), 5120);
    // 10240 - (10240 - 65535) * 2 = 120830 lies past the 16-bit field and clamps to 65535.
    EXPECT_EQ(dravo::gs::wideSqueezeVertexX(dravo::gs::kAnchorRight, 2.0, 65535, 0), 65535);
    // (0 - 40000) * 2 + 40000 = -40000 clamps to 0.
    EXPECT_EQ(dravo::gs::wideSqueezeVertexX(dravo::gs::kAnchorLeft, 2.0, 0, 40000), 0);
}

TEST(WideSqueeze, ScissorLimits) {
    // 0xF800 sets bits 11 to 15, which lie above the 11-bit X0 field, so the test can check that
    // bits outside the X fields survive.
    const std::uint64_t other = (12ull << 32) | (400ull << 48) | 0xF800ull;  // Y limits and stray bits
    const std::uint64_t full = other | 0 | (639ull << 16);
    const std::uint64_t centre = dravo::gs::wideSqueezeScissor(dravo::gs::kAnchorCentre, 0.75, full);
    EXPECT_EQ(centre & 0x7FF, 80u);
    // The right limit is inclusive, so 639 is taken as 640, squeezed to 560 and stored as 559.
    EXPECT_EQ((centre >> 16) & 0x7FF, 559u);
    // Every bit outside the two 11-bit X fields must come back unchanged.
    EXPECT_EQ(centre & ~0x07FF07FFull, other);
    const std::uint64_t left = dravo::gs::wideSqueezeScissor(dravo::gs::kAnchorLeft, 0.75, other | 10 | (19ull << 16));
    EXPECT_EQ(left & 0x7FF, 7u);                 // floor(7.5)
    EXPECT_EQ((left >> 16) & 0x7FF, 14u);        // ceil(15) - 1
    // other has both X limits at 0, so with scale 0 the right limit becomes (0 + 1) * 0 - 1.
    const std::uint64_t clamped = dravo::gs::wideSqueezeScissor(dravo::gs::kAnchorLeft, 0.0, other);
    EXPECT_EQ((clamped >> 16) & 0x7FF, 0u);      // -1 clamps to 0
}

TEST(WideLayoutFrames, ScaleOneChangesNoByteAndStillClassifies) {
    WideLayout w;
    w.sideband = 1;
    startPath1Frame(w);
    EXPECT_EQ(w.vertexClasses, (std::vector<std::uint8_t>{0, 0, 0}));
    Packet p = sprites({{0, 0, 640, 448}, {10, 10, 50, 30}});
    const std::vector<std::uint8_t> before = p.bytes;
    runPacket(w, 2, p);
    // Scale is left at its default here, and the packet bytes must match the copy taken before the
    // run.
    EXPECT_EQ(p.bytes, before);
    EXPECT_TRUE(w.overlayStarted);
    EXPECT_TRUE(w.frameBoundary);
    // Only the latest packet's vertices are listed: the 640-wide sprite gives class 2 and the
    // small one gives class 1.
    EXPECT_EQ(w.vertexClasses, (std::vector<std::uint8_t>{2, 2, 1, 1}));
}

TEST(WideLayoutFrames, TwoDimensionalFrameTakesTheFourThreeVerdict) {
    WideLayout w;
    w.sideband = 1;
    PrimState ps = primState();
    ps.TBP0[0] = 6720;
    Packet p = sprites({{0, 0, 640, 448}});
    runPacket(w, 2, p, ps);
    EXPECT_EQ(w.mode, dravo::gs::kModeOther);
    EXPECT_EQ(w.shown43, 1);
    // A fresh WideLayout on path 2, with no path-1 start, ends in kModeOther.
    EXPECT_EQ(w.holdCounter, 10u);
    EXPECT_EQ(w.vertexClasses, (std::vector<std::uint8_t>{1, 1}));
    // A path-1 frame start clears the verdict.
    w.mode = dravo::gs::kModeUndecided;
    startPath1Frame(w);
    EXPECT_EQ(w.shown43, 0);
    EXPECT_EQ(w.holdCounter, 0u);
}

TEST(WideLayoutFrames, FirstUnitVerdicts) {
    struct Case {
        const char* name;
        std::uint32_t prim;  // PRIM bits of the sprite tag
        std::uint32_t tbp0;
        std::uint32_t hold;
        std::uint8_t shown43Before;
        std::uint8_t mode;
        std::uint8_t shown43;
    };
    const Case cases[] = {
        {"textured, frame-area texture", 0x16, 100, 0, 0, 2, 0},
        {"textured, big texture", 0x16, 7000, 0, 0, 2, 1},
        {"untextured while holding", 0x06, 0, 3, 0, 2, 1},
        {"untextured, not holding", 0x06, 0, 0, 0, 2, 0},
        {"blended textured big texture", 0x56, 7000, 0, 0, 2, 1},
        {"blended untextured", 0x46, 0, 3, 0, 1, 0},
        {"blended untextured, shown 4:3", 0x46, 0, 3, 1, 2, 1},
    };
    // Each case uses a fresh WideLayout, so no verdict or hold count carries over from the
    // previous case.
    for (const Case& c : cases) {
        WideLayout w;
        w.holdCounter = c.hold;
        w.shown43 = c.shown43Before;
        PrimState ps = primState();
        ps.TBP0[0] = c.tbp0;
        // PRIM 0x06 is a sprite, bit 0x10 turns on texturing and bit 0x40 alpha blending.
        Packet p = sprites({{0, 0, 640, 448}}, c.prim);
        runPacket(w, 2, p, ps);
        EXPECT_EQ(w.mode, c.mode) << c.name;
        EXPECT_EQ(w.shown43, c.shown43) << c.name;
    }
    // A small first unit is an overlay and takes no verdict.
    WideLayout w;
    PrimState ps = primState();
    ps.TBP0[0] = 7000;
    // At 100 pixels wide the sprite covers only part of the screen.
    Packet p = sprites({{0, 0, 100, 448}});
    runPacket(w, 2, p, ps);
    EXPECT_EQ(w.shown43, 0);
}

TEST(WideLayoutRewrite, CentreAnchoringWithoutClusters) {
    WideLayout w;
    w.scale = 0.75f;
    startPath1Frame(w);
    Packet p = sprites({{0, 0, 640, 448}, {0, 0, 20, 20}, {630, 0, 640, 20}}, 0x16);
    // Not the whole width: a sprite of 600 pixels or more is class 2 and stays.
    runPacket(w, 2, p);
    // Each quadword is 16 bytes and the GIF tag fills the first one, so vertex q starts at 16 +
    // 16q with X in its low 16 bits.
    const auto x = [&](int quad) { return dravo::gs::loadU16(p.data() + 16 + 16 * quad); };
    EXPECT_EQ(x(0), sx(0));
    EXPECT_EQ(x(1), sx(640));
    EXPECT_EQ(x(2), sx(80));
    // With scale 0.75 around 320, the box at 0..20 maps to 80..95 and the box at 630..640 to
    // 552.5..560.
    EXPECT_EQ(x(3), sx(95));
    EXPECT_EQ(x(4), sx(552.5));
    EXPECT_EQ(x(5), sx(560));
}

TEST(WideLayoutRewrite, ClustersAnchorLeftRightAndCentre) {
    WideLayout w;
    w.scale = 0.5f;
    w.clusterAnchors = 1;
    startPath1Frame(w);
    // Left group of two touching boxes, a right box, a centred box.
    Packet p = sprites({{0, 0, 100, 20}, {101, 0, 300, 20}, {600, 100, 640, 120}, {300, 200, 340, 220}});
    runPacket(w, 2, p);
    const auto x = [&](int quad) { return dravo::gs::loadU16(p.data() + 16 + 16 * quad); };
    // The merged left group spans 0..300, centre 150: left anchor.
    EXPECT_EQ(x(0), sx(0));
    EXPECT_EQ(x(3), sx(150));
    EXPECT_EQ(x(4), sx(620));  // right anchor
    EXPECT_EQ(x(5), sx(640));
    EXPECT_EQ(x(6), sx(310));  // centre
    EXPECT_EQ(x(7), sx(330));
    // The running anchor ends as the anchor of the last box in the packet.
    EXPECT_EQ(w.anchor, dravo::gs::kAnchorCentre);
}

TEST(WideLayoutRewrite, ScissorsTakeTheAnchorOfTheUnitsAroundThem) {
    WideLayout w;
    w.scale = 0.5f;
    w.clusterAnchors = 1;
    startPath1Frame(w);
    Packet start = sprites({{600, 0, 640, 20}});
    runPacket(w, 2, start);  // overlay starts; running anchor right
    ASSERT_EQ(w.anchor, dravo::gs::kAnchorRight);
    Packet p;
    // Two writes to register 0x40 (SCISSOR_1): a narrow X range 100..199 with Y0 = 5, then the
    // full width.
    p.adTag({{0x40, 100 | (199ull << 16) | (5ull << 32)}, {0x40, 0 | (639ull << 16)}});
    p.tag(1, 0, 2, 0x55, true, 0x16);
    p.packed(gstest::packedXyz2(sx(0), sx(0), 0).first, 0);
    p.packed(gstest::packedXyz2(sx(40), sx(20), 0).first, 0);
    runPacket(w, 2, p);
    // The A+D tag takes offset 0, and the two scissor data quadwords follow at 16 and 32.
    const std::uint64_t narrow = dravo::gs::loadU64(p.data() + 16);
    const std::uint64_t full = dravo::gs::loadU64(p.data() + 32);
    // The narrow scissor comes before the left sprite: it keeps the running
    // (right) anchor of the units before it.
    EXPECT_EQ(narrow & 0x7FF, 370u);
    EXPECT_EQ((narrow >> 16) & 0x7FF, 419u);
    EXPECT_EQ((narrow >> 32) & 0x7FF, 5u);
    EXPECT_EQ(full, 0 | (639ull << 16));  // a full-width scissor is not remembered
    EXPECT_EQ(w.anchor, dravo::gs::kAnchorLeft);
    // A scissor after the last unit takes the anchor the packet ends with.
    Packet after;
    after.tag(1, 0, 2, 0x55, true, 0x16);
    after.packed(gstest::packedXyz2(sx(0), sx(0), 0).first, 0);
    after.packed(gstest::packedXyz2(sx(40), sx(20), 0).first, 0);
    after.adTag({{0x40, 100 | (199ull << 16)}});
    runPacket(w, 2, after);
    // Sprite tag at 0, its two vertices at 16 and 32, the A+D tag at 48, so the scissor data sits
    // at 64.
    const std::uint64_t tail = dravo::gs::loadU64(after.data() + 64);
    // The left anchor gives 100 * 0.5 = 50 and 200 * 0.5 - 1 = 99.
    EXPECT_EQ(tail & 0x7FF, 50u);
    EXPECT_EQ((tail >> 16) & 0x7FF, 99u);
}

TEST(WideLayoutUnits, LargeUnitsRecordTheirFirstVerticesAndClassifyAll) {
    WideLayout w;
    w.sideband = 1;
    Packet p;
    const std::uint32_t n = 2100;
    // PRIM 4 is a triangle strip, with 2100 XYZ2 vertices in one tag.
    p.tag(n, 0, 1, 0x5, true, 4);
    for (std::uint32_t i = 0; i < n; ++i)
        p.packed(gstest::packedXyz2(sx(i % 2 ? 639 : 0), sx(i % 3 ? 447 : 0), 0).first, 0);
    runPacket(w, 2, p);
    EXPECT_EQ(w.vertexClasses.size(), n);
    // std::count returns a difference type, so n is cast to long for the comparison.
    EXPECT_EQ(std::count(w.vertexClasses.begin(), w.vertexClasses.end(), 1), static_cast<long>(n));
}

TEST(WideLayoutUnits, BoundariesFromTagsRegistersPointsAndSprites) {
    WideLayout w;
    w.sideband = 1;
    startPath1Frame(w);
    // Overlay units: a point (its own unit), then after a FLG 3 tag a PACKED
    // tag with three triangle vertices in one unit.
    Packet p;
    // Writes PRIM = 0x10 (a textured point) and one XYZ2 through A+D.
    p.adTag({{0x00, 0x10}, {0x05, gstest::xyz2(sx(5), sx(5), 0)}});
    p.tag(5, 3, 1, 0);
    p.tag(3, 0, 1, 0x5, true, 0x13);
    for (double x : {0.0, 700.0, 10.0}) p.packed(gstest::packedXyz2(sx(x), sx(1), 0).first, 0);
    runPacket(w, 2, p);
    // One point vertex and three triangle vertices give four entries; the vertex at x = 700 lies
    // past the 640-pixel width and still gets class 1.
    EXPECT_EQ(w.vertexClasses, (std::vector<std::uint8_t>{1, 1, 1, 1}));
}

}  // namespace
