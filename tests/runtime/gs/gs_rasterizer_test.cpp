/*
 * Unit tests for the CPU rasterizer, in four groups. Coverage rules for triangles, sprites, lines
 * and points are checked through Submit. The per-pixel path is checked through WritePixel: fog,
 * blend equations, alpha, depth and destination-alpha tests, masks, 16-bit formats and scissor.
 * Sampling is checked through SampleTexture: texel formats, CLUTs, wrap modes and texture
 * functions. Float saturation and hostile vertex values close the file. The frame is read from
 * block 0 with width 1 and depth from kZbp, and countDrawn counts nonzero frame words over 64 by
 * 64 pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/gs/gs_float_convert.h"
#include "runtime/gs/gs_test_memory.h"

namespace {

using namespace gstest;
using namespace GSMem;

std::uint32_t frame(const AttachedBackend& t, std::uint32_t x, std::uint32_t y) { return t.read(PSMCT32, 0, 1, x, y); }
// Depth buffer block that the depth reads here use, the same address the scene tests read.
constexpr std::uint32_t kZbp = 0x100 * 32;
std::uint32_t depth(const AttachedBackend& t, std::uint32_t x, std::uint32_t y) { return t.read(PSMZ32, kZbp, 1, x, y); }

// A pixel written with the value 0 is not counted, so tests draw with nonzero colours.
int countDrawn(const AttachedBackend& t) {
    int n = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) n += frame(t, x, y) != 0;
    return n;
}

// ---------------------------------------------------------------- coverage

TEST(GSRasterizerCoverage, DegenerateTriangleDrawsNothing) {
    AttachedBackend t;
    const GSDrawState s = plainState(3);
    // The third vertex sits 0.00001 off the line through the other two, so the triangle is too
    // thin to cover any pixel centre.
    t.backend.Submit(batchOf(s, {vertex(0, 0), vertex(10, 10), vertex(20, 20.00001f)}));
    t.backend.Submit(batchOf(s, {vertex(5, 5), vertex(5, 5), vertex(5, 5)}));
    EXPECT_EQ(countDrawn(t), 0);
}

TEST(GSRasterizerCoverage, SharedEdgeIsDrawnByBothTriangles) {
    AttachedBackend t;
    GSDrawState s = plainState(3);
    s.ABE = 1;
    // A Cs, B zero, C FIX, D Cd, with FIX 0x80 as one, gives Cs + Cd. Each draw therefore adds
    // 0x10 to R, and a pixel drawn twice shows 0x20.
    s.ALPHA = 2 << 2 | 2 << 4 | 1 << 6 | 0x80ull << 32;  // Cs x FIX(0x80) + Cd: adds
    const std::uint32_t c = 0x00000010;
    // A square split along its diagonal x = y.
    t.backend.Submit(batchOf(s, {vertex(0, 0, c), vertex(16, 0, c), vertex(16, 16, c)}));
    t.backend.Submit(batchOf(s, {vertex(0, 0, c), vertex(16, 16, c), vertex(0, 16, c)}));
    EXPECT_EQ(frame(t, 5, 5) & 0xFF, 0x20u);  // centre on the diagonal: both drew
    EXPECT_EQ(frame(t, 6, 5) & 0xFF, 0x10u);
    EXPECT_EQ(frame(t, 5, 6) & 0xFF, 0x10u);
}

TEST(GSRasterizerCoverage, SpriteRectangles) {
    struct Case {
        float x0, y0, x1, y1;
        int minX, minY, maxX, maxY;  // inclusive, -1 when nothing
    };
    // Corners are truncated and the far edge is exclusive. 3.9 to 5.9 gives x 3 to 4, and 2.2 to
    // 4.99 gives y 2 to 3. Equal x corners still draw one column.
    const Case cases[] = {
        {10, 10, 10, 20, 10, 10, 10, 19},   // one pixel wide
        {0, 0, 16, 16, 0, 0, 15, 15},
        {16, 16, 0, 0, 0, 0, 15, 15},        // corners in either order
        {60, 60, 70, 70, 60, 60, 63, 63},    // clamped to the scissor
        {70, 0, 80, 10, -1, -1, -1, -1},     // wholly outside
        {3.9f, 2.2f, 5.9f, 4.99f, 3, 2, 4, 3},  // truncated corners
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        AttachedBackend t;
        t.backend.Submit(batchOf(plainState(6), {vertex(c.x0, c.y0), vertex(c.x1, c.y1, 0x80112233)}));
        int drawn = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = c.minX >= 0 && x >= c.minX && x <= c.maxX && y >= c.minY && y <= c.maxY;
                ASSERT_EQ(frame(t, x, y), inside ? 0x80112233u : 0u) << x << "," << y;
                drawn += inside;
            }
        if (c.minX >= 0) {
            // The count confirms that every pixel in the rectangle was drawn and nothing else.
            EXPECT_EQ(drawn, (c.maxX - c.minX + 1) * (c.maxY - c.minY + 1));
        }
    }
}

TEST(GSRasterizerCoverage, XyOffsetDropsTheFraction) {
    AttachedBackend t;
    GSDrawState s = plainState(0);
    // OFX is 10 pixels plus 15/16. The expected pixel shows only the whole part is taken: x 15.7 -
    // 10 = 5.7 truncates to 5, and y 8.2 - 3 = 5.2 to 5.
    s.OFX = 10 * 16 + 15;
    s.OFY = 3 * 16;
    t.backend.Submit(batchOf(s, {vertex(15.7f, 8.2f, 0x80010203)}));
    EXPECT_EQ(frame(t, 5, 5), 0x80010203u);
}

TEST(GSRasterizerCoverage, LineDrawsBothEndpointsAndStepsByBresenham) {
    AttachedBackend t;
    GSDrawState s = plainState(1);
    t.backend.Submit(batchOf(s, {vertex(10, 3, 0), vertex(4, 6, 0x80FFFFFF)}));
    // dx 6, dy 3, err starts at 3: x steps every pixel, y on every other.
    const int expected[][2] = {{10, 3}, {9, 4}, {8, 4}, {7, 5}, {6, 5}, {5, 6}, {4, 6}};
    for (auto& p : expected) EXPECT_EQ(frame(t, p[0], p[1]), 0x80FFFFFFu) << p[0] << "," << p[1];
    // Exactly the 7 traced pixels, both endpoints included.
    EXPECT_EQ(countDrawn(t), 7);
}

// ---------------------------------------------------------------- WritePixel

TEST(GSRasterizerPixel, FogBlendsTowardsFogColour) {
    AttachedBackend t;
    GSDrawState s = plainState(0);
    s.FGE = 1;
    s.FCR = 0;
    s.FCG = 100;
    s.FCB = 200;
    t.backend.WritePixel(s, 1, 0, 0, 200, 200, 200, 0x80, 255);  // F = 255: (255 x c) >> 8, not c
    // 200 x 255 >> 8 = 199 = 0xC7 for each channel.
    EXPECT_EQ(frame(t, 1, 0), 0x80C7C7C7u);
    t.backend.WritePixel(s, 2, 0, 0, 200, 200, 200, 0x80, 0);  // F = 0: (FOGCOL x 255) >> 8
    // FCG 100 gives 100 x 255 >> 8 = 99 (0x63), FCB 200 gives 0xC7, and FCR 0 gives 0.
    EXPECT_EQ(frame(t, 2, 0), 0x80C76300u);
}

TEST(GSRasterizerPixel, BlendEquations) {
    struct Case {
        const char* name;
        std::uint64_t alpha;
        std::uint32_t src;  // RGBA of the fragment
        std::uint32_t dst;
        std::uint32_t expected;
        std::uint8_t pabe;
    };
    // A Cs, B Cd, C FIX, D Cd: (Cs - Cd) x FIX / 128 + Cd.
    const std::uint64_t csCdFixCd = 0 | 1 << 2 | 2 << 4 | 1 << 6;
    // With FIX 0x40: R (50 - 48) / 2 + 48 = 49 (0x31), G (100 - 32) / 2 + 32 = 66 (0x42), B (200 -
    // 16) / 2 + 16 = 108 (0x6C). Clamped below is (Cd - Cs) x 1 + 0 = 0x10 - 0xFF, taken to 0.
    // Clamped above is 0x80 + 0xC0, taken to 0xFF. With PABE, a source alpha below 0x80 is written
    // unblended.
    const Case cases[] = {
        {"FIX 0x80 gives Cs", csCdFixCd | 0x80ull << 32, 0x20C86432, 0x40102030, 0x20C86432, 0},
        {"FIX 0x40 averages", csCdFixCd | 0x40ull << 32, 0x20C86432, 0x40102030, 0x206C4231, 0},
        {"Ad as C", 0 | 1 << 2 | 1 << 4 | 1 << 6, 0x10FF0000, 0x80000000, 0x10FF0000, 0},
        {"clamped below", 1 | 0 << 2 | 2 << 4 | 2 << 6 | 0x80ull << 32, 0x80FFFFFF, 0x80000010, 0x80000000, 0},
        {"clamped above", 0 | 2 << 2 | 2 << 4 | 1 << 6 | 0x80ull << 32, 0x80808080, 0x80C0C0C0, 0x80FFFFFF, 0},
        {"PABE skips low alpha", csCdFixCd | 0x40ull << 32, 0x20C86432, 0x40102030, 0x20C86432, 1},
        {"PABE blends high alpha", csCdFixCd | 0x40ull << 32, 0x80C86432, 0x40102030, 0x806C4231, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        t.write(PSMCT32, 0, 1, 0, 0, c.dst);
        GSDrawState s = plainState(0);
        s.ABE = 1;
        s.PABE = c.pabe;
        s.ALPHA = c.alpha;
        // The packed source word is passed as separate R, G, B and A bytes.
        t.backend.WritePixel(s, 0, 0, 0, c.src & 0xFF, (c.src >> 8) & 0xFF, (c.src >> 16) & 0xFF, c.src >> 24, 0);
        EXPECT_EQ(frame(t, 0, 0), c.expected);
    }
}

TEST(GSRasterizerPixel, AlphaTestMethods) {
    // a = 0x40 against AREF 0x40 and 0x41.
    const bool passEqual[8] = {false, true, false, true, true, true, false, false};
    const bool passAbove[8] = {false, true, true, true, false, false, false, true};
    for (std::uint32_t atst = 0; atst < 8; ++atst) {
        for (std::uint32_t aref : {0x40u, 0x41u}) {
            AttachedBackend t;
            GSDrawState s = plainState(0);
            // TEST bit 0 enables the alpha test, ATST sits in bits 1 to 3 and AREF from bit 4.
            // AFAIL bits 12 and 13 stay 0, which is KEEP.
            s.TEST |= 1 | atst << 1 | aref << 4;  // AFAIL KEEP
            t.backend.WritePixel(s, 0, 0, 0, 1, 2, 3, 0x40, 0);
            const bool expected = aref == 0x40 ? passEqual[atst] : passAbove[atst];
            EXPECT_EQ(frame(t, 0, 0) != 0, expected) << "ATST " << atst << " AREF " << aref;
        }
    }
}

TEST(GSRasterizerPixel, AlphaFailModes) {
    struct Case {
        const char* name;
        std::uint32_t afail;
        std::uint8_t psm;
        std::uint32_t frameAfter;  // as read in the frame's format
        std::uint32_t zAfter;
    };
    // ATST NEVER fails every pixel, so AFAIL alone decides. KEEP writes nothing. FB_ONLY writes
    // the colour 0x10030201. ZB_ONLY writes only Z 99. RGB_ONLY writes colour but keeps the stored
    // alpha 0xAA.
    const Case cases[] = {
        {"KEEP", 0, PSMCT32, 0xAA000000, 7},
        {"FB_ONLY", 1, PSMCT32, 0x10030201, 7},
        {"ZB_ONLY", 2, PSMCT32, 0xAA000000, 99},
        {"RGB_ONLY keeps destination alpha", 3, PSMCT32, 0xAA030201, 7},
        {"RGB_ONLY on CT16 writes the alpha bit", 3, PSMCT16, 0x0000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        t.write(c.psm, 0, 1, 0, 0, c.psm == PSMCT32 ? 0xAA000000 : 0x8000);
        t.write(PSMZ32, kZbp, 1, 0, 0, 7);
        GSDrawState s = plainState(0);
        s.PSM = c.psm;
        s.ZMSK = 0;
        s.TEST |= 1 | 0 << 1 | c.afail << 12;  // ATST NEVER
        t.backend.WritePixel(s, 0, 0, 99, 1, 2, 3, 0x10, 0);
        if (c.psm == PSMCT16) {
            // RGB 1, 2, 3 become 0 in five bits; alpha 0x10 clears bit 15.
            EXPECT_EQ(t.read(PSMCT16, 0, 1, 0, 0), c.frameAfter);
        } else {
            EXPECT_EQ(frame(t, 0, 0), c.frameAfter);
        }
        EXPECT_EQ(depth(t, 0, 0), c.zAfter);
    }
}

TEST(GSRasterizerPixel, DepthTests) {
    struct Case {
        std::uint32_t ztst, stored, z;
        bool drawn;
    };
    // ZTST 0 never passes and 1 always passes. 2 passes when z is at least the stored value, 100
    // against 100. 3 passes only when z is greater, so 100 fails against 100 but passes against
    // 99. The last case shows depths are compared unsigned.
    const Case cases[] = {
        {0, 0, 100, false}, {1, 500, 100, true},  {2, 100, 100, true}, {2, 101, 100, false},
        {3, 100, 100, false}, {3, 99, 100, true}, {2, 0x80000000u, 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ZTST " << c.ztst << " stored " << c.stored << " z " << c.z);
        AttachedBackend t;
        t.write(PSMZ32, kZbp, 1, 0, 0, c.stored);
        GSDrawState s = plainState(0);
        // Bit 16 enables the depth test, and ZTST sits from bit 17.
        s.TEST = static_cast<std::uint64_t>(c.ztst) << 17 | 1 << 16;
        s.ZMSK = 0;
        t.backend.WritePixel(s, 0, 0, c.z, 1, 1, 1, 0x80, 0);
        EXPECT_EQ(frame(t, 0, 0) != 0, c.drawn);
        EXPECT_EQ(depth(t, 0, 0), c.drawn ? c.z : c.stored);
    }
    // ZMSK keeps the stored depth.
    AttachedBackend t;
    GSDrawState s = plainState(0);
    s.ZMSK = 1;
    t.backend.WritePixel(s, 0, 0, 55, 1, 1, 1, 0x80, 0);
    // With ZMSK set, the depth stays at its initial 0 even though the pixel is drawn.
    EXPECT_EQ(depth(t, 0, 0), 0u);
}

TEST(GSRasterizerPixel, DestinationAlphaTest) {
    struct Case {
        std::uint8_t psm;
        std::uint32_t stored;
        std::uint32_t datm;
        bool drawn;
    };
    // DATE is bit 14 and DATM bit 15. DATM 1 draws where the stored alpha bit (bit 31 of CT32, bit
    // 15 of CT16) is set, and DATM 0 where it is clear. CT24 has no such bit, so it draws in
    // either case.
    const Case cases[] = {
        {PSMCT32, 0x80000000, 1, true}, {PSMCT32, 0x80000000, 0, false}, {PSMCT32, 0x7F000000, 0, true},
        {PSMCT16, 0x8000, 1, true},     {PSMCT16, 0x0001, 1, false},     {PSMCT16S, 0x0001, 0, true},
        {PSMCT24, 0x000000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " stored " << c.stored << " DATM " << c.datm);
        AttachedBackend t;
        t.write(c.psm, 0, 1, 0, 0, c.stored);
        GSDrawState s = plainState(0);
        s.PSM = c.psm;
        s.TEST |= 1 << 14 | static_cast<std::uint64_t>(c.datm) << 15;
        t.backend.WritePixel(s, 0, 0, 0, 0xF8, 0xF8, 0xF8, 0x80, 0);
        // The 0xF8 grey differs from every stored value, so a drawn pixel shows as a change.
        EXPECT_EQ(t.read(c.psm, 0, 1, 0, 0) != c.stored, c.drawn);
    }
}

TEST(GSRasterizerPixel, FrameMaskFbaAndSixteenBitFormats) {
    AttachedBackend t;
    t.write(PSMCT32, 0, 1, 0, 0, 0xAABBCCDD);
    GSDrawState s = plainState(0);
    s.FBMSK = 0xFF00FF00;
    t.backend.WritePixel(s, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0);
    // Mask bits that are set keep the destination bits. 0xFF00FF00 keeps 0xAA and 0xCC and takes R
    // 0x11 and B 0x33 from the fragment.
    EXPECT_EQ(frame(t, 0, 0), 0xAA33CC11u);
    s.FBMSK = 0;
    s.FBA = 1;
    t.backend.WritePixel(s, 1, 0, 0, 0x11, 0x22, 0x33, 0x04, 0);
    // FBA sets alpha bit 7, so 0x04 is stored as 0x84.
    EXPECT_EQ(frame(t, 1, 0), 0x84332211u);
    // CT24: FBA does not apply and the top byte stays.
    s.PSM = PSMCT24;
    t.write(PSMCT32, 0, 1, 2, 0, 0x55000000);
    t.backend.WritePixel(s, 2, 0, 0, 0x11, 0x22, 0x33, 0x04, 0);
    EXPECT_EQ(frame(t, 2, 0), 0x55332211u);
    // CT16: five bits a channel, bit 15 from alpha bit 7.
    s.PSM = PSMCT16;
    s.FBA = 0;
    t.backend.WritePixel(s, 3, 0, 0, 0xF8, 0x08, 0x80, 0x80, 0);
    // Each channel keeps its top five bits: 0xF8 >> 3 = 0x1F, 0x08 >> 3 = 1 and 0x80 >> 3 = 0x10.
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 3, 0), 0x8000u | 0x1F | 1 << 5 | 0x10 << 10);
    // A 16-bit destination reads back as 8-bit channels for blending.
    s.ABE = 1;
    // A zero, B zero, C As, D Cd leaves just Cd.
    s.ALPHA = 2 | 2 << 2 | 1 << 6;  // Cd
    t.backend.WritePixel(s, 3, 0, 0, 0, 0, 0, 0x00, 0);
    // Cd is expanded to 8 bits, blended unchanged and packed back to the same five-bit channels.
    // Alpha 0 clears bit 15.
    EXPECT_EQ(t.read(PSMCT16, 0, 1, 3, 0), 0x1Fu | 1 << 5 | 0x10 << 10);
}

TEST(GSRasterizerPixel, ScissorIsInclusiveAndSigned) {
    AttachedBackend t;
    GSDrawState s = plainState(0);
    s.SCAX0 = 2;
    s.SCAX1 = 3;
    s.SCAY0 = 1;
    s.SCAY1 = 1;
    // Only x 2 and 3 of row 1 fall inside. x of -1 is not taken as a large unsigned value.
    for (int x = -1; x < 6; ++x) t.backend.WritePixel(s, x, 1, 0, 1, 1, 1, 1, 0);
    t.backend.WritePixel(s, 2, 0, 0, 1, 1, 1, 1, 0);
    EXPECT_EQ(countDrawn(t), 2);
    EXPECT_NE(frame(t, 2, 1), 0u);
    EXPECT_NE(frame(t, 3, 1), 0u);
}

// ---------------------------------------------------------------- textures

GSDrawState textureState(std::uint8_t psm) {
    // 16 by 16 texture at block 0x1000 with buffer width 2. FST 1 makes UV the coordinates.
    GSDrawState s = plainState(6);
    s.TME = 1;
    s.FST = 1;
    s.tex0.TBP0 = 0x1000;
    s.tex0.TBW = 2;
    s.tex0.PSM = psm;
    s.texWidth = s.texHeight = 16;
    return s;
}

std::uint32_t sampleAt(AttachedBackend& t, const GSDrawState& s, int x, int y) {
    t.backend.TextureFlush();
    // s, t and q are ignored under FST. u and v are x x 16 and y x 16, the centre-less corner of
    // texel (x, y) in sixteenths.
    return t.backend.SampleTexture(s, 0, 0, 1, static_cast<std::uint16_t>(x * 16), static_cast<std::uint16_t>(y * 16));
}

TEST(GSRasterizerTexture, TexelExpansionByFormat) {
    struct Case {
        const char* name;
        std::uint8_t psm;
        std::uint32_t stored;
        std::uint8_t aem;
        std::uint32_t expected;
    };
    // CT24 takes alpha TA0 (0x11), or 0 for black under AEM. CT16 channels shift left 3 (0x1F to
    // 0xF8), and bit 15 selects TA1 (0x22) or TA0. Z24 drops the top byte and has alpha 0. Z16 bit
    // 15 gives alpha 0x80. Unsupported codes give 0xFFFF00FF.
    const Case cases[] = {
        {"CT32 as read", PSMCT32, 0x12345678, 0, 0x12345678},
        {"CT24 TA0", PSMCT24, 0x345678, 0, 0x11345678},
        {"CT24 black with AEM", PSMCT24, 0x000000, 1, 0x00000000},
        {"CT24 black without AEM", PSMCT24, 0x000000, 0, 0x11000000},
        {"CT16 bit 15 gives TA1", PSMCT16, 0x8000 | 0x1F | 0x01 << 5 | 0x10 << 10, 0, 0x228008F8},
        {"CT16S clear bit 15 gives TA0", PSMCT16S, 0x0001, 1, 0x11000008},
        {"CT16 black with AEM", PSMCT16, 0x0000, 1, 0x00000000},
        {"Z32 as read", PSMZ32, 0x12345678, 0, 0x12345678},
        {"Z24 has alpha 0", PSMZ24, 0xFF345678, 0, 0x00345678},
        {"Z16 bit 15 gives 0x80", PSMZ16, 0x801F, 0, 0x800000F8},
        {"Z16S clear bit 15 gives 0", PSMZ16S, 0x001F, 0, 0x000000F8},
        {"unsupported", 0x03, 0, 0, 0xFFFF00FF},
        {"code 59 and above", 59, 0, 0, 0xFFFF00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        // Unsupported codes are sampled from untouched memory, since nothing is written for them.
        if (IsSupportedPsm(c.psm)) t.write(c.psm, 0x1000, 2, 3, 4, c.stored);
        GSDrawState s = textureState(c.psm);
        s.TA0 = 0x11;
        s.TA1 = 0x22;
        s.AEM = c.aem;
        EXPECT_EQ(sampleAt(t, s, 3, 4), c.expected);
    }
}

TEST(GSRasterizerTexture, IndexedTexelsThroughTheClut) {
    AttachedBackend t;
    // A CSM2 CLUT row of 32-bit entries: entry i = 0x8000 | i in the low
    // half, 0x40 | i in the high half.
    for (std::uint32_t i = 0; i < 256; ++i) t.write(PSMCT32, 0x1100, 4, i, 0, (0x40 | i) << 16 | 0x8000 | i);
    // T8 texel (1, 1) is 0x25 and T4 texel (2, 2) is 7, both at block 0x1000.
    t.write(PSMT8, 0x1000, 2, 1, 1, 0x25);
    t.write(PSMT4, 0x1000, 2, 2, 2, 0x7);
    t.backend.TextureFlush();
    GSTex0Reg tex;
    tex.PSM = PSMT8;
    tex.CPSM = PSMCT32;
    tex.CSM = 1;
    tex.CBP = 0x1100;
    tex.CLD = 1;
    GSTexClutReg texclut;
    texclut.CBW = 4;
    t.backend.LoadClut(tex, texclut);

    GSDrawState s = textureState(PSMT8);
    s.tex0.CPSM = PSMCT32;
    s.tex0.CSM = 1;
    EXPECT_EQ(sampleAt(t, s, 1, 1), (0x40u | 0x25) << 16 | 0x8000 | 0x25);
    s.tex0.CSA = 1;  // entry (16 + i) & 255
    // CSA 1 moves the index by 16: 0x25 becomes 0x35.
    EXPECT_EQ(sampleAt(t, s, 1, 1), (0x40u | 0x35) << 16 | 0x8000 | 0x35);
    // T8 in CSM1: low nibble kept, high part min(CSA x 16 + (i & 0xF0), 240).
    s.tex0.CSM = 0;
    s.tex0.CSA = 15;
    // 15 x 16 + 0x20 = 272, capped to 240, plus the low nibble 5 gives entry 0xF5.
    EXPECT_EQ(sampleAt(t, s, 1, 1), (0x40u | 0xF5) << 16 | 0x8000 | 0xF5);
    // CT24 CLUT: 24 bits with TA0.
    s.tex0.CPSM = PSMCT24;
    s.tex0.CSA = 0;
    s.TA0 = 0x66;
    // Entry 0x25 holds 0x00658025. As CT24 its low 24 bits are kept and alpha becomes TA0 0x66.
    EXPECT_EQ(sampleAt(t, s, 1, 1), 0x66000000u | (0x65u << 16) | 0x8000 | 0x25);
    // T4 with CSA 2: entry 32 + 7.
    s = textureState(PSMT4);
    s.tex0.CPSM = PSMCT32;
    s.tex0.CSA = 2;
    // T4 index 7 plus CSA 2 x 16 selects entry 39.
    EXPECT_EQ(sampleAt(t, s, 2, 2), (0x40u | 39) << 16 | 0x8000 | 39);
    // A CLUT format that is neither 16 nor 32 bits.
    s.tex0.CPSM = PSMT8;
    // A CLUT format that is neither 16 nor 32 bits yields 0xFFFF00FF.
    EXPECT_EQ(sampleAt(t, s, 2, 2), 0xFFFF00FFu);
}

TEST(GSRasterizerTexture, WrapModes) {
    struct Case {
        std::uint32_t mode;
        int x;
        std::uint32_t minu, maxu;
        int expectedX;
    };
    // Mode 0 repeats: 17 gives 1, and -2 gives 15 because -1.5 truncates to -1 before wrapping.
    // Mode 1 clamps to 0 to 15. Mode 2 clamps to MINU to MAXU. Mode 3 is region repeat: 13 AND 3 =
    // 1, OR 8 gives 9.
    const Case cases[] = {
        {0, 17, 0, 0, 1},  {0, -2, 0, 0, 15},  {1, 20, 0, 0, 15}, {1, -3, 0, 0, 0},
        {2, 1, 4, 9, 4},   {2, 12, 4, 9, 9},   {2, 6, 4, 9, 6},   {3, 13, 3, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << c.x);
        AttachedBackend t;
        for (std::uint32_t x = 0; x < 16; ++x) t.write(PSMCT32, 0x1000, 2, x, 0, 0x100 + x);
        GSDrawState s = textureState(PSMCT32);
        s.FST = 0;
        // WMS sits in bits 0 and 1, MINU from bit 4 and MAXU from bit 14.
        s.CLAMP = c.mode | static_cast<std::uint64_t>(c.minu) << 4 | static_cast<std::uint64_t>(c.maxu) << 14;
        // s = (x + 0.5) / 16 selects texel x (truncated towards zero).
        t.backend.TextureFlush();
        const float sc = (static_cast<float>(c.x) + 0.5f) / 16.0f;
        // Each texel holds 0x100 + x, so the result names the texel that was read.
        EXPECT_EQ(t.backend.SampleTexture(s, sc, 0.0f, 1.0f, 0, 0), 0x100u + c.expectedX);
    }
}

TEST(GSRasterizerTexture, TextureFunctions) {
    struct Case {
        std::uint8_t tfx, tcc;
        std::uint32_t expected;
    };
    // Texel (R 0x40, G 0xFF, B 0x10, A 0x60), fragment (0x80, 0x40, 0xFF, 0x30).
    const Case cases[] = {
        {0, 1, 0x241F7F40}, {0, 0, 0x301F7F40}, {1, 1, 0x6010FF40}, {1, 0, 0x3010FF40},
        {2, 1, 0x904FAF70}, {2, 0, 0x304FAF70}, {3, 1, 0x604FAF70}, {3, 0, 0x304FAF70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TFX " << int(c.tfx) << " TCC " << int(c.tcc));
        AttachedBackend t;
        t.write(PSMCT32, 0x1000, 2, 0, 0, 0x6010FF40);
        GSDrawState s = textureState(PSMCT32);
        s.tex0.TFX = c.tfx;
        s.tex0.TCC = c.tcc;
        // A 1 by 1 texture, so the one-pixel sprite reads texel (0, 0).
        s.texWidth = s.texHeight = 1;
        t.backend.TextureFlush();
        t.backend.Submit(batchOf(s, {vertex(0, 0), vertex(1, 1, 0x30FF4080)}));
        EXPECT_EQ(frame(t, 0, 0), c.expected);
    }
}

TEST(GSRasterizerTexture, TexturedPrimitivesWithoutLocalMemoryDrawNothing) {
    // A backend never given local memory must draw nothing and still sample without reading
    // memory.
    GSCpuBackend bare;
    GSDrawState s = textureState(PSMCT32);
    bare.Submit(batchOf(s, {vertex(0, 0), vertex(4, 4)}));
    EXPECT_EQ(bare.SampleTexture(s, 0, 0, 1, 0, 0), 0u);  // raw 0 expanded as CT32
    s.tex0.PSM = 0x03;
    // An unsupported format gives 0xFFFF00FF here too.
    EXPECT_EQ(bare.SampleTexture(s, 0, 0, 1, 0, 0), 0xFFFF00FFu);
}

// ---------------------------------------------------------------- float conversion

TEST(GSRasterizerConversion, SaturatingHelper) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        GSRounding mode;
        std::int64_t lo, hi, expected;
    };
    // Arguments are value, low, high and rounding. NaN gives 0 in the case shown, and infinities
    // and huge values stop at the bounds, 2^32 included. Trunc goes towards zero (-0.9 to 0),
    // Floor and Ceil go outward, and Nearest sends halves away from zero (2.5 to 3, -2.5 to -3).
    const Case cases[] = {
        {nan, GSRounding::Trunc, 0, 255, 0},          {inf, GSRounding::Trunc, 0, 255, 255},
        {-inf, GSRounding::Trunc, -5, 255, -5},       {255.9, GSRounding::Trunc, 0, 255, 255},
        {-0.9, GSRounding::Trunc, -10, 10, 0},        {-0.1, GSRounding::Floor, -10, 10, -1},
        {0.1, GSRounding::Ceil, -10, 10, 1},          {2.5, GSRounding::Nearest, 0, 255, 3},
        {-2.5, GSRounding::Nearest, -9, 9, -3},       {4294967296.0, GSRounding::Trunc, 0, kGSU32Max, kGSU32Max},
        {4294967295.9, GSRounding::Trunc, 0, kGSU32Max, kGSU32Max}, {1e30, GSRounding::Floor, kGSCoordMin, kGSCoordMax, kGSCoordMax},
        {-1e30, GSRounding::Floor, kGSCoordMin, kGSCoordMax, kGSCoordMin}, {70000.0, GSRounding::Trunc, 0, kGSU16Max, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gsSaturatingConvert(c.v, c.lo, c.hi, c.mode), c.expected) << c.v;
    }
}

TEST(GSRasterizerConversion, HostileVertexValuesStayDefined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    AttachedBackend t;
    // A point whose Z is 2^32 writes the largest depth.
    GSDrawState p = plainState(0);
    p.ZMSK = 0;
    // The point's Z of 2^32 saturates to 0xFFFFFFFF, and -1e300 saturates to 0.
    t.backend.Submit(batchOf(p, {vertex(3, 3, 0x80FFFFFF, 4294967296.0)}));
    EXPECT_EQ(depth(t, 3, 3), 0xFFFFFFFFu);
    t.backend.Submit(batchOf(p, {vertex(4, 3, 0x80FFFFFF, -1e300)}));
    EXPECT_EQ(depth(t, 4, 3), 0u);
    // A point with NaN and infinite coordinates and depth must be accepted without any expectation
    // on memory.
    t.backend.Submit(batchOf(p, {vertex(nan, inf, 0x80FFFFFF, std::nan(""))}));
    // Lines with NaN positions (infinite ones saturate to 2^30 and would step
    // a billion pixels), triangles and sprites with NaN and infinite values.
    GSDrawState line = plainState(1);
    line.IIP = 1;
    t.backend.Submit(batchOf(line, {vertex(nan, 2, 0, inf), vertex(5, nan, 0x80FFFFFF, nan)}));
    for (std::uint8_t prim : {std::uint8_t{3}, std::uint8_t{6}}) {
        GSDrawState s = textureState(PSMCT32);
        s.prim = prim;
        s.FST = 0;
        s.IIP = 1;
        s.ZMSK = 0;
        s.bilinear = 1;
        // Every STQ value is broken: NaN s with q 0, infinite t with NaN q, and huge s with -inf
        // q. Z is infinite or NaN, and bilinear filtering is on.
        GSVertex a = vertex(0, 0, 0x80FFFFFF, inf), b = vertex(20, 0, 0x80FFFFFF, nan), c = vertex(0, 20, 0, -inf);
        a.s = nan;
        a.q = 0.0f;
        b.t = inf;
        b.q = nan;
        c.s = 1e30f;
        c.q = -inf;
        t.backend.Submit(batchOf(s, {a, b, c}));
        s.FST = 1;
        // The largest UV is added for the FST pass.
        a.u = 0xFFFF;
        t.backend.Submit(batchOf(s, {a, b, c}));
        t.backend.Submit(batchOf(s, {vertex(nan, 0), vertex(inf, -inf), vertex(0, nan)}));
    }
    // The test passes as long as none of the submissions above crashes or hangs.
    SUCCEED();
}

}  // namespace
