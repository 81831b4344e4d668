// Small scenes drawn into local memory and compared with golden pictures
// stored as small RGBA PNG files. Each scene also checks a few pixels
// computed by hand, so a wrong golden cannot pass. Set GS_UPDATE_GOLDEN=1 to
// rewrite the goldens after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "golden_png.h"
#include "runtime/gs/gs_test_memory.h"

namespace {

using namespace gstest;
using namespace GSMem;

// Every scene is drawn into, compared over and scissored to this 32 by 32 corner.
constexpr std::uint32_t kSize = 32;

// Reads CT32 words from block 0 with buffer width 1, the frame the scenes draw into.
RgbaPicture pictureOf(const AttachedBackend& t) {
    RgbaPicture pic = makePicture(kSize, kSize);
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) pic.setWord(x, y, t.read(PSMCT32, 0, 1, x, y));
    return pic;
}

std::string goldenPath(const std::string& name) {
    // SOURCE_DIR points into the source tree, so an update rewrites the stored goldens in place.
    return std::string(SOURCE_DIR) + "/tests/runtime/gs/golden/" + name + ".png";
}

void expectGolden(const AttachedBackend& t, const std::string& name) {
    const std::string path = goldenPath(name);
    const RgbaPicture actual = pictureOf(t);
    std::string error;
    const char* update = std::getenv("GS_UPDATE_GOLDEN");
    // Only the first character is checked: any value starting with '1' writes the goldens and
    // skips the comparison.
    if (update && update[0] == '1') {
        ASSERT_TRUE(writePng(path, actual, error)) << path << ": " << error;
        return;
    }
    RgbaPicture golden;
    ASSERT_TRUE(readPng(path, golden, error)) << "golden " << path << ": " << error;
    // A golden of the wrong size fails before any pixel is compared.
    ASSERT_EQ(golden.width, kSize) << name;
    ASSERT_EQ(golden.height, kSize) << name;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            if (golden.word(x, y) == actual.word(x, y)) continue;
            char text[96];
            std::snprintf(text, sizeof text, "pixel (%u, %u) is %08X, golden %08X", x, y, actual.word(x, y),
                          golden.word(x, y));
            // Only the first differing pixel is reported, and the scene stops there.
            ADD_FAILURE() << name << ": " << text;
            return;
        }
    }
}

// The golden reader decodes what the writer stored, byte for byte, including
// transparent and half-transparent pixels.
TEST(GSRasterScenes, GoldenPngRoundTripsEveryByte) {
    // A 7 by 3 picture keeps the width odd. XOR with i x 0x01010101 varies every byte, including
    // alpha: pixel 1 becomes 0xFFFFFFFF ^ 0x01010101 = 0xFEFEFEFE.
    RgbaPicture pic = makePicture(7, 3);
    const std::uint32_t words[] = {0x00000000u, 0xFFFFFFFFu, 0x00FF8001u, 0x80336699u, 0x01020304u, 0x7F000000u};
    for (std::uint32_t i = 0; i < 21; ++i) pic.setWord(i % 7, i / 7, words[i % 6] ^ (i * 0x01010101u));
    // The file goes into the build tree and is removed after the check.
    const std::string path = std::string(BINARY_DIR) + "/gs_golden_round_trip.png";
    std::string error;
    ASSERT_TRUE(writePng(path, pic, error)) << error;
    RgbaPicture back;
    ASSERT_TRUE(readPng(path, back, error)) << error;
    EXPECT_EQ(back.width, 7u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.rgba, pic.rgba);
    std::remove(path.c_str());
    // Once the file is removed, reading it must report an error.
    EXPECT_FALSE(readPng(path, back, error)) << "a missing file is an error";
}

GSDrawState sceneState(std::uint8_t prim) {
    GSDrawState s = plainState(prim);
    s.SCAX1 = kSize - 1;
    s.SCAY1 = kSize - 1;
    return s;
}

std::uint32_t pixel(const AttachedBackend& t, std::uint32_t x, std::uint32_t y) { return t.read(PSMCT32, 0, 1, x, y); }

TEST(GSRasterScenes, FlatTriangle) {
    AttachedBackend t;
    GSDrawState s = sceneState(3);
    // Without IIP the whole triangle takes the last vertex's colour.
    t.backend.Submit(batchOf(s, {vertex(2, 2, 0x800000FF), vertex(30, 2, 0x8000FF00), vertex(2, 30, 0x80FF0000)}));
    EXPECT_EQ(pixel(t, 5, 5), 0x80FF0000u);   // the colour of P2
    // Pixel (15, 16) has centre (15.5, 16.5), and 15.5 + 16.5 = 32 lies on the edge x + y = 32.
    // Pixel (16, 16) sums to 33 and is outside.
    EXPECT_EQ(pixel(t, 15, 16), 0x80FF0000u); // centre on the long edge: drawn
    EXPECT_EQ(pixel(t, 16, 16), 0u);
    EXPECT_EQ(pixel(t, 1, 1), 0u);
    expectGolden(t, "flat_triangle");
}

TEST(GSRasterScenes, GouraudTriangle) {
    AttachedBackend t;
    GSDrawState s = sceneState(3);
    s.IIP = 1;
    t.backend.Submit(batchOf(s, {vertex(2, 2, 0x800000FF), vertex(30, 2, 0x8000FF00), vertex(2, 30, 0x80FF0000)}));
    // At (2, 2) the centre weighs P1 and P2 0.5 / 28 each: 255 x 27/28 and 255 x 0.5/28.
    const std::uint32_t p = pixel(t, 2, 2);
    // R: 255 x 27/28 is about 245.9 and is truncated to 245. G and B: 255 x 0.5/28 is about 4.55,
    // giving 4.
    EXPECT_EQ(p & 0xFF, 245u);
    EXPECT_EQ((p >> 8) & 0xFF, 4u);
    EXPECT_EQ((p >> 16) & 0xFF, 4u);
    // All vertices have alpha 0x80, and interpolation may lose at most one.
    EXPECT_GE(p >> 24, 127u);
    expectGolden(t, "gouraud_triangle");
}

TEST(GSRasterScenes, FlatSprite) {
    AttachedBackend t;
    GSDrawState s = sceneState(6);
    // A sprite takes the second vertex's colour, with corners in either order. It covers x 4 to 19
    // and y 4 to 11: the far edges 20 and 12 are not drawn.
    t.backend.Submit(batchOf(s, {vertex(20, 12, 0x11111111), vertex(4, 4, 0x80336699)}));
    EXPECT_EQ(pixel(t, 4, 4), 0x80336699u);
    EXPECT_EQ(pixel(t, 19, 11), 0x80336699u);
    EXPECT_EQ(pixel(t, 20, 11), 0u);
    EXPECT_EQ(pixel(t, 19, 12), 0u);
    expectGolden(t, "flat_sprite");
}

// A 16 x 16 T8 texture at block 0x1000 whose texel (x, y) is x + 16 y, and a
// CSM1 32-bit CLUT at block 0x1100 whose entry i is R i, G 255 - i, B 7 i.
void loadClutTexture(AttachedBackend& t) {
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) t.write(PSMT8, 0x1000, 2, x, y, x + 16 * y);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Entries are placed in the CSM1 pattern of 8 by 2 tiles. For i = 35, x = 3 + 8 x 0 = 3
        // and y = 2 x 1 + 0 = 2.
        const std::uint32_t x = (i & 7) + 8 * ((i >> 4) & 1);
        const std::uint32_t y = 2 * (i >> 5) + ((i >> 3) & 1);
        // B is masked to a byte, so entry 255 has B 1785 AND 255 = 249 (0xF9).
        t.write(PSMCT32, 0x1100, 1, x, y, i | (255 - i) << 8 | ((7 * i) & 0xFF) << 16 | 0x80u << 24);
    }
    GSTex0Reg tex;
    tex.PSM = PSMT8;
    tex.CPSM = PSMCT32;
    tex.CBP = 0x1100;
    tex.CLD = 1;
    t.backend.TextureFlush();
    t.backend.LoadClut(tex, {});
}

TEST(GSRasterScenes, TexturedSpriteThroughClut) {
    AttachedBackend t;
    loadClutTexture(t);
    GSDrawState s = sceneState(6);
    s.TME = 1;
    s.FST = 1;
    s.tex0.TBP0 = 0x1000;
    s.tex0.TBW = 2;
    s.tex0.PSM = PSMT8;
    s.tex0.CPSM = PSMCT32;
    s.tex0.TFX = 1;  // DECAL
    s.tex0.TCC = 1;
    s.texWidth = s.texHeight = 16;
    GSVertex a = vertex(0, 0), b = vertex(16, 16);
    // UV is in sixteenths of a texel, so 16 << 4 spans the 16 texels. FST 1 makes UV, not STQ, the
    // texture coordinates.
    b.u = b.v = 16 << 4;
    t.backend.Submit(batchOf(s, {a, b}));
    // Pixel (3, 2) reads texel 3 + 16 x 2 = 35, so R 0x23, G 220 (0xDC), B 245 (0xF5). DECAL with
    // TCC 1 keeps the entry's alpha 0x80.
    EXPECT_EQ(pixel(t, 3, 2), 0x80F5DC23u);  // entry 35: R 35, G 220, B 245
    EXPECT_EQ(pixel(t, 0, 0), 0x8000FF00u);
    EXPECT_EQ(pixel(t, 15, 15), 0x80F900FFu);  // entry 255: B = 1785 & 255
    EXPECT_EQ(pixel(t, 16, 0), 0u);
    expectGolden(t, "textured_sprite_clut");
}

TEST(GSRasterScenes, StqTexturedTriangle) {
    AttachedBackend t;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) t.write(PSMCT32, 0x1200, 1, x, y, x * 32 | (y * 32) << 8 | 0x80u << 24);
    t.backend.TextureFlush();
    GSDrawState s = sceneState(3);
    s.TME = 1;
    s.tex0.TBP0 = 0x1200;
    s.tex0.TBW = 1;
    s.tex0.PSM = PSMCT32;
    s.tex0.TFX = 0;  // MODULATE with 0x80: the texel itself
    s.tex0.TCC = 1;
    s.texWidth = s.texHeight = 8;
    GSVertex p0 = vertex(0, 0, 0x80808080), p1 = vertex(32, 0, 0x80808080), p2 = vertex(0, 32, 0x80808080);
    // s and t run from 0 to 1 over 32 pixels while the texture is 8 texels, so four pixels share a
    // texel.
    p1.s = 1.0f;
    p2.t = 1.0f;
    t.backend.Submit(batchOf(s, {p0, p1, p2}));
    // Pixel (5, 9) has centre (5.5, 9.5), and 5.5 / 4 and 9.5 / 4 truncate to texel (1, 2): R 32
    // (0x20), G 64 (0x40).
    EXPECT_EQ(pixel(t, 5, 9), 0x80004020u);  // texel (1, 2)
    EXPECT_EQ(pixel(t, 0, 0), 0x80000000u);
    EXPECT_EQ(pixel(t, 28, 2), 0x800000E0u);  // texel (7, 0)
    expectGolden(t, "textured_triangle_st");
}

TEST(GSRasterScenes, AlphaBlendOverBackground) {
    AttachedBackend t;
    GSDrawState bg = sceneState(6);
    t.backend.Submit(batchOf(bg, {vertex(0, 0), vertex(32, 32, 0x80C80000)}));
    GSDrawState s = sceneState(3);
    s.ABE = 1;
    // 0x44 selects A Cs, B Cd, C As, D Cd.
    s.ALPHA = 0x44;  // (Cs - Cd) x As + Cd
    t.backend.Submit(batchOf(s, {vertex(4, 4, 0x400064C8), vertex(28, 4, 0x400064C8), vertex(16, 28, 0x400064C8)}));
    // With As 0x40 taken over 128 as one half: R 0 + 200 / 2 = 100, G 0 + 100 / 2 = 50, B 200 + (0
    // - 200) / 2 = 100. Alpha is the source's 0x40.
    EXPECT_EQ(pixel(t, 16, 10), 0x40643264u);
    EXPECT_EQ(pixel(t, 1, 1), 0x80C80000u);
    expectGolden(t, "alpha_blend");
}

TEST(GSRasterScenes, DepthTestKeepsTheNearest) {
    AttachedBackend t;
    GSDrawState s = sceneState(3);
    s.ZMSK = 0;
    s.TEST = 2ull << 17;  // GEQUAL
    t.backend.Submit(batchOf(s, {vertex(0, 0, 0x800000FF, 1000), vertex(24, 0, 0x800000FF, 1000),
                                 vertex(0, 24, 0x800000FF, 1000)}));
    t.backend.Submit(batchOf(s, {vertex(0, 32, 0x8000FF00, 500), vertex(32, 32, 0x8000FF00, 500),
                                 vertex(16, 0, 0x8000FF00, 500)}));
    GSDrawState sp = s;
    sp.prim = 6;
    // The sprite takes colour and Z 2000 from its second vertex, which beats both triangles under
    // GEQUAL.
    t.backend.Submit(batchOf(sp, {vertex(10, 10, 0, 0), vertex(14, 14, 0x80FF0000, 2000)}));
    EXPECT_EQ(pixel(t, 12, 8), 0x800000FFu);   // both triangles: the nearer red
    EXPECT_EQ(pixel(t, 16, 28), 0x8000FF00u);  // green alone
    EXPECT_EQ(pixel(t, 12, 12), 0x80FF0000u);  // the sprite is nearer still
    // The depth buffer sits at block 0x100 x 32, and each pixel holds the Z of the fragment that
    // won there.
    EXPECT_EQ(t.read(PSMZ32, 0x100 * 32, 1, 12, 8), 1000u);
    EXPECT_EQ(t.read(PSMZ32, 0x100 * 32, 1, 16, 28), 500u);
    EXPECT_EQ(t.read(PSMZ32, 0x100 * 32, 1, 12, 12), 2000u);
    expectGolden(t, "depth_test");
}

TEST(GSRasterScenes, Fog) {
    AttachedBackend t;
    GSDrawState s = sceneState(3);
    s.FGE = 1;
    // FCR 255 makes the fog colour pure red.
    s.FCR = 255;
    GSVertex p0 = vertex(0, 0, 0x8000FF00), p1 = vertex(32, 0, 0x8000FF00), p2 = vertex(0, 32, 0x8000FF00);
    // Only P0 has fog 255; the sprite below takes fog 128 from its second vertex.
    p0.fog = 255;
    t.backend.Submit(batchOf(s, {p0, p1, p2}));
    GSDrawState sp = s;
    sp.prim = 6;
    GSVertex q1 = vertex(32, 32, 0x8000FF00);
    q1.fog = 128;
    t.backend.Submit(batchOf(sp, {vertex(24, 24), q1}));
    // F = 128: R = 255 x 127 >> 8, G = 128 x 255 >> 8.
    EXPECT_EQ(pixel(t, 28, 28), 0x80007F7Eu);
    expectGolden(t, "fog");
}

TEST(GSRasterScenes, LinesAndPoints) {
    AttachedBackend t;
    GSDrawState s = sceneState(1);
    s.IIP = 1;
    // IIP is on, so colour runs from the first vertex's value at (2, 2) to the second's at (29,
    // 20).
    t.backend.Submit(batchOf(s, {vertex(2, 2, 0x800000FF), vertex(29, 20, 0x80FF0000)}));
    s.IIP = 0;
    t.backend.Submit(batchOf(s, {vertex(30, 2, 0x800000FF), vertex(20, 28, 0x8000FF00)}));
    GSDrawState p = sceneState(0);
    // The fractional point is truncated to pixel (30, 30).
    t.backend.Submit(batchOf(p, {vertex(30.9f, 30.2f, 0x80FFFFFF)}));
    EXPECT_EQ(pixel(t, 2, 2), 0x800000FFu);
    EXPECT_EQ(pixel(t, 29, 20), 0x80FF0000u);
    EXPECT_EQ(pixel(t, 30, 2), 0x8000FF00u);  // flat lines take P1's colour
    EXPECT_EQ(pixel(t, 20, 28), 0x8000FF00u);
    EXPECT_EQ(pixel(t, 30, 30), 0x80FFFFFFu);
    expectGolden(t, "lines_points");
}

TEST(GSRasterScenes, BilinearMagnification) {
    AttachedBackend t;
    t.write(PSMCT32, 0x1200, 1, 0, 0, 0x80000000);
    t.write(PSMCT32, 0x1200, 1, 1, 0, 0x800000FF);
    t.write(PSMCT32, 0x1200, 1, 0, 1, 0x8000FF00);
    t.write(PSMCT32, 0x1200, 1, 1, 1, 0x80FF0000);
    t.backend.TextureFlush();
    GSDrawState s = sceneState(6);
    s.TME = 1;
    s.FST = 1;
    s.bilinear = 1;
    // CLAMP mode 1 in the bits of both axes keeps samples at the texture edge.
    s.CLAMP = 1 | 1 << 2;  // CLAMP on both axes
    s.tex0.TBP0 = 0x1200;
    s.tex0.TBW = 1;
    s.tex0.PSM = PSMCT32;
    s.tex0.TFX = 1;
    s.tex0.TCC = 1;
    s.texWidth = s.texHeight = 2;
    GSVertex a = vertex(0, 0), b = vertex(16, 16);
    // The 2 by 2 texture is stretched over 16 by 16 pixels, an eighth of a texel per pixel.
    b.u = b.v = 2 << 4;
    t.backend.Submit(batchOf(s, {a, b}));
    // At pixel centre 7.5 the coordinate is 7.5 x 2/16 - 0.5 = 0.4375 on both axes. R = 0.5625 x
    // 0.4375 x 255 ≈ 63, G is the same, and B = 0.4375² x 255 ≈ 49.
    EXPECT_EQ(pixel(t, 7, 7), 0x80313F3Fu);
    // Pixel (0, 0) falls below texel 0 and is clamped to the black texel (0, 0).
    EXPECT_EQ(pixel(t, 0, 0), 0x80000000u);
    expectGolden(t, "bilinear_sprite");
}

}  // namespace
