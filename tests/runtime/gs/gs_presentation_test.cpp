/*
 * Tests the backend's Present path, which turns the display registers of a presentation request
 * into a fixed-size RGBA buffer with a shown width and height and the frame pointers it used. The
 * request's registers are PMODE, DISPFB, DISPLAY, SMODE2, fallback frames and a preferred source.
 * Each test writes pixels into local memory through AttachedBackend, builds a request with dispfb,
 * display and circuit1, calls Present and reads pixels back with outPixel. The file also covers
 * the static applyFieldPresentation helper, the argument checks of CopyFrameToHostRgba, and
 * Present called from two threads while a third draws into the shown frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/gs/gs_test_memory.h"

namespace {

using namespace gstest;
using namespace GSMem;

// Packs DISPFB fields: FBP from bit 0, FBW from bit 9, PSM from bit 15, DBX from bit 32 and DBY
// from bit 43. Nothing is masked, so each argument must fit its field or it spills into the next.
std::uint64_t dispfb(std::uint64_t fbp, std::uint64_t fbw, std::uint64_t psm, std::uint64_t dbx = 0,
                     std::uint64_t dby = 0) {
    return fbp | fbw << 9 | psm << 15 | dbx << 32 | dby << 43;
}
// Packs DISPLAY fields: MAGH from bit 23, DW from bit 32 and DH from bit 44. The cases below
// expect width (DW + 1) / (MAGH + 1) and height DH + 1, so kDisplay640x448 gives 2560 / 4 = 640 by
// 448.
std::uint64_t display(std::uint64_t magh, std::uint64_t dw, std::uint64_t dh) { return magh << 23 | dw << 32 | dh << 44; }

const std::uint64_t kDisplay640x448 = display(3, 2559, 447);

// RGBA of output pixel (x, y).
std::uint32_t outPixel(const GSPresentationResult& r, std::uint32_t x, std::uint32_t y) {
    // Each output row is kPresentationStride bytes and each pixel is 4 bytes in R, G, B, A order,
    // so the packed word has R in its low byte.
    const std::uint8_t* p = r.pixels.data() + y * kPresentationStride + x * 4;
    // Alpha is widened to 32 bits before the 24-bit shift, because a promoted int with a byte of
    // 0x80 or more shifted that far does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// PMODE 1 enables circuit 1 alone; every other request field keeps its default.
GSPresentationRequest circuit1(std::uint64_t dispfbValue, std::uint64_t displayValue) {
    GSPresentationRequest r;
    r.PMODE = 1;
    r.DISPFB1 = dispfbValue;
    r.DISPLAY1 = displayValue;
    return r;
}

TEST(GSPresentation, ShownSizeFromTheDisplayRegister) {
    struct Case {
        std::uint64_t magh, dw, dh;
        std::uint32_t width, height;
    };
    // Traced from the expectations: MAGH 1 with DW 1279 gives 1280 / 2 = 640, and DH 600 is capped
    // to 512 rows. DW 3999 with MAGH 0 gives 4000, capped to 640. DW 99 with MAGH 3 gives 25, and
    // 256 by 63 appear as 640 by 448, while 256 by 64 is kept.
    const Case cases[] = {
        {3, 2559, 447, 640, 448}, {1, 1279, 223, 640, 224}, {3, 2559, 511, 640, 512},
        {3, 2559, 600, 640, 512}, {3, 99, 447, 640, 448},   {0, 255, 62, 640, 448},
        {0, 255, 63, 256, 64},    {0, 3999, 300, 640, 301},
    };
    AttachedBackend t;
    t.write(PSMCT32, 32, 10, 0, 0, 0x00010203);  // not black, so no fallback is tried
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MAGH " << c.magh << " DW " << c.dw << " DH " << c.dh);
        // Every case shows page 1. The word written there as 0x00010203 comes back with alpha
        // forced to 0xFF.
        const GSPresentationResult r = t.backend.Present(circuit1(dispfb(1, 10, PSMCT32), display(c.magh, c.dw, c.dh)));
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        // The buffer is always the full kPresentationBytes, whatever the shown size.
        ASSERT_EQ(r.pixels.size(), kPresentationBytes);
        EXPECT_EQ(outPixel(r, 0, 0), 0xFF010203u);
        EXPECT_EQ(r.displayFbp, 1u);
        EXPECT_EQ(r.reserved, 0u);
    }
}

TEST(GSPresentation, EmptyResults) {
    struct Case {
        const char* name;
        GSPresentationRequest request;
        bool attach;
    };
    GSPresentationRequest off = circuit1(dispfb(1, 10, PSMCT32), kDisplay640x448);
    // Clearing PMODE disables both circuits, so the configured frame must not be read.
    off.PMODE = 0;
    const Case cases[] = {
        {"both circuits off", off, true},
        {"enabled but nothing configured", circuit1(0, 0), true},
        {"T8 frame cannot be presented", circuit1(dispfb(1, 10, PSMT8), kDisplay640x448), true},
        {"no local memory", circuit1(dispfb(1, 10, PSMCT32), kDisplay640x448), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend per case keeps the detached memory of the last case from reaching the
        // others.
        AttachedBackend t;
        // Initialize with a null pointer and size 0 leaves the backend with no local memory to
        // read.
        if (!c.attach) t.backend.Initialize(nullptr, 0);
        const GSPresentationResult r = t.backend.Present(c.request);
        EXPECT_TRUE(r.pixels.empty());
        EXPECT_EQ(r.width, 0u);
        EXPECT_EQ(r.height, 0u);
        EXPECT_EQ(r.displayFbp, 0u);
        EXPECT_EQ(r.sourceFbp, 0u);
        EXPECT_EQ(r.fromPreferredSource, 0u);
    }
}

TEST(GSPresentation, OnlyTheConfiguredCircuitIsRead) {
    AttachedBackend t;
    t.write(PSMCT32, 2 * 32, 10, 0, 0, 0x000000AA);
    t.write(PSMCT32, 4 * 32, 10, 0, 0, 0x000000BB);
    GSPresentationRequest r;
    // Both circuits are enabled, but circuit 1 has FBW 0 and no DISPLAY. The expectations show it
    // is treated as not configured, so circuit 2 alone is shown and reported as displayFbp 4.
    r.PMODE = 3;
    r.DISPFB1 = dispfb(2, 0, PSMCT32);  // enabled, nothing configured
    r.DISPFB2 = dispfb(4, 10, PSMCT32);
    r.DISPLAY2 = kDisplay640x448;
    GSPresentationResult out = t.backend.Present(r);
    EXPECT_EQ(outPixel(out, 0, 0), 0xFF0000BBu);
    EXPECT_EQ(out.displayFbp, 4u);
    // Alpha of the shown area is opaque, beyond it zero.
    t.write(PSMCT32, 4 * 32, 10, 1, 0, 0x12000000);
    // The 0x12 alpha stored in the frame is ignored, so the shown pixel (1, 0) is opaque black.
    out = t.backend.Present(r);
    EXPECT_EQ(outPixel(out, 1, 0), 0xFF000000u);
    // Row 448 lies just past the 448 shown rows, so all four bytes there stay zero.
    EXPECT_EQ(outPixel(out, 0, 448), 0u);
}

TEST(GSPresentation, DisplayOffsetAndSixteenBitFrames) {
    AttachedBackend t;
    // A CT16 word with bit 15 set, R 0x1F in bits 0 to 4, G 0x10 in bits 5 to 9 and B 0x01 in bits
    // 10 to 14. It is placed at (7, 5) so that DBX 7 and DBY 5 bring it to output (0, 0).
    t.write(PSMCT16, 3 * 32, 10, 7, 5, 0x8000 | 0x1F | 0x10 << 5 | 0x01 << 10);
    const GSPresentationResult r = t.backend.Present(circuit1(dispfb(3, 10, PSMCT16, 7, 5), kDisplay640x448));
    // (c << 3) | (c >> 2): 31 -> 255, 16 -> 132, 1 -> 8; alpha forced opaque.
    EXPECT_EQ(outPixel(r, 0, 0), 0xFF0884FFu);
}

TEST(GSPresentation, InterlacedFrameModeDoublesTheFieldRows) {
    AttachedBackend t;
    // Rows 0 to 3 of column 0 hold 0x10 to 0x13, so each output row shows which frame row it came
    // from.
    for (std::uint32_t y = 0; y < 4; ++y) t.write(PSMCT32, 32, 10, 0, y, 0x10 + y);
    GSPresentationRequest r = circuit1(dispfb(1, 10, PSMCT32), kDisplay640x448);
    r.SMODE2 = 1;  // INT, FFMD clear
    r.field = 1;
    // With field 1 each odd row is also shown on the even row above it, so rows 0 and 1 both show
    // frame row 1.
    GSPresentationResult out = t.backend.Present(r);
    const std::uint32_t field1[] = {0x11, 0x11, 0x13, 0x13};
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(outPixel(out, 0, y) & 0xFF, field1[y]) << y;
    r.field = 0;
    out = t.backend.Present(r);
    const std::uint32_t field0[] = {0x10, 0x10, 0x12, 0x12};
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(outPixel(out, 0, y) & 0xFF, field0[y]) << y;
    r.SMODE2 = 3;  // field mode: no doubling
    out = t.backend.Present(r);
    // In field mode, output row 1 keeps its own frame row 1.
    EXPECT_EQ(outPixel(out, 0, 1) & 0xFF, 0x11u);
}

TEST(GSPresentation, FieldPresentationOnABuffer) {
    std::vector<std::uint8_t> px(kPresentationBytes, 0);
    // Marks the first byte of rows 0 to 4 with 1 to 5, so column() shows which row each row
    // became.
    for (std::uint32_t y = 0; y < 5; ++y) px[y * kPresentationStride] = static_cast<std::uint8_t>(y + 1);
    auto column = [&] {
        std::vector<int> c;
        for (std::uint32_t y = 0; y < 5; ++y) c.push_back(px[y * kPresentationStride]);
        return c;
    };
    std::vector<std::uint8_t> copy = px;
    // Arguments are buffer, width, height and field. Field 1 copies each odd row onto the even row
    // above it: 2, 2, 4, 4.
    GSCpuBackend::applyFieldPresentation(px, 1, 5, 1);
    EXPECT_EQ(column(), (std::vector<int>{2, 2, 4, 4, 5}));  // the last even row keeps itself
    px = copy;
    // Field 0 copies each even row onto the odd row below it. Row 4 has no row 5 inside the
    // height, so it stays 5.
    GSCpuBackend::applyFieldPresentation(px, 1, 5, 0);
    EXPECT_EQ(column(), (std::vector<int>{1, 1, 3, 3, 5}));
    px = copy;
    // A height of 1 or a width of 0 leaves the buffer unchanged.
    GSCpuBackend::applyFieldPresentation(px, 1, 1, 1);
    GSCpuBackend::applyFieldPresentation(px, 0, 5, 1);
    EXPECT_EQ(px, copy);
    // These calls name more rows than the buffer holds, or use an empty buffer. They only have to
    // return, since nothing is asserted about them.
    std::vector<std::uint8_t> small(100, 0);  // shorter than the rows it names
    GSCpuBackend::applyFieldPresentation(small, 640, 512, 1);
    std::vector<std::uint8_t> none;
    GSCpuBackend::applyFieldPresentation(none, 640, 512, 1);
}

TEST(GSPresentation, BlackFrameAtZeroFallsBackToAFrameWithPicture) {
    AttachedBackend t;
    // Fallback 2 has a picture; both lie beyond the 640 x 448 frame at page 0.
    t.write(PSMCT32, 200 * 32, 10, 0, 0, 0x00332211);
    // Page 0 holds only zeros, so the frame to show is black and the fallbacks are tried.
    GSPresentationRequest r = circuit1(dispfb(0, 10, PSMCT32), kDisplay640x448);
    // The first GSFrameReg field is the page, as the write at 200 x 32 blocks shows. Fallback 1 at
    // page 300 is black and is passed over.
    r.fallback[0] = GSFrameReg{300, 10, PSMCT32, 0};  // black
    r.fallback[1] = GSFrameReg{200, 10, PSMCT32, 0};
    GSPresentationResult out = t.backend.Present(r);
    EXPECT_EQ(outPixel(out, 0, 0), 0xFF332211u);
    // displayFbp still names the frame the registers point to, while sourceFbp names where the
    // pixels came from.
    EXPECT_EQ(out.displayFbp, 0u);
    EXPECT_EQ(out.sourceFbp, 200u);
    // A fallback equal to the frame read is skipped; a frame not at FBP 0 never falls back.
    r.fallback[1] = GSFrameReg{0, 10, PSMCT32, 0};
    // The only other fallback, at page 300, is black, so the black frame at page 0 is shown.
    out = t.backend.Present(r);
    EXPECT_EQ(out.sourceFbp, 0u);
    // With the frame at page 300 the fallbacks are not consulted even though it is black, so the
    // output is opaque black.
    r.DISPFB1 = dispfb(300, 10, PSMCT32);
    r.fallback[1] = GSFrameReg{200, 10, PSMCT32, 0};
    out = t.backend.Present(r);
    EXPECT_EQ(out.sourceFbp, 300u);
    EXPECT_EQ(outPixel(out, 0, 0), 0xFF000000u);
}

TEST(GSPresentation, PreferredSource) {
    AttachedBackend t;
    t.write(PSMCT32, 0x2300, 10, 0, 0, 0x00ABCDEF);  // the preferred source, a block address
    t.write(PSMCT32, 4 * 32, 10, 0, 0, 0x00000001);
    GSPresentationRequest r = circuit1(dispfb(4, 10, PSMCT32), kDisplay640x448);
    // Here the preferred source is given as a block address, unlike the pages of DISPFB. It is
    // used only when valid and when its draw FBP matches the shown FBP of 4.
    r.preferred = GSFrameReg{0x2300, 10, PSMCT32, 0};
    r.preferredDrawFbp = 4;
    r.preferredValid = 1;
    GSPresentationResult out = t.backend.Present(r);
    EXPECT_EQ(outPixel(out, 0, 0), 0xFFABCDEFu);
    EXPECT_EQ(out.fromPreferredSource, 1u);
    EXPECT_EQ(out.sourceFbp, 0x2300u);
    EXPECT_EQ(out.displayFbp, 4u);
    struct Off {
        const char* name;
        std::uint8_t valid;
        std::uint32_t drawFbp;
        GSFrameReg source;
    };
    // Each case breaks one of the conditions: the valid flag, the draw FBP, a TBW of 0 with TBP0
    // equal to the FBP, or a format that cannot be presented.
    const Off offs[] = {
        {"not valid", 0, 4, {0x2300, 10, PSMCT32, 0}},
        {"drawn into another frame", 1, 5, {0x2300, 10, PSMCT32, 0}},
        {"TBW 0 and TBP0 equal to the FBP", 1, 4, {4, 0, PSMCT32, 0}},
        {"unreadable source", 1, 4, {0x2300, 10, PSMT8, 0}},
    };
    for (const Off& o : offs) {
        SCOPED_TRACE(o.name);
        r.preferredValid = o.valid;
        r.preferredDrawFbp = o.drawFbp;
        r.preferred = o.source;
        out = t.backend.Present(r);
        EXPECT_EQ(out.fromPreferredSource, 0u);
        // Each time the frame at page 4 is shown instead.
        EXPECT_EQ(outPixel(out, 0, 0), 0xFF000001u);
        EXPECT_EQ(out.sourceFbp, 4u);
    }
}

TEST(GSPresentation, TwoCircuitsMerge) {
    struct Case {
        const char* name;
        std::uint64_t pmodeBits;  // besides EN1 | EN2
        std::uint32_t expected;   // output pixel (0, 0)
    };
    // Circuit 1 (0, 0): R 200, G 100, B 0, A 0x40. Circuit 2: B 100, A 0x80.
    // Background (10, 20, 30), ALP 0x33.
    const Case cases[] = {
        // I = 2 x 0x40 = 128 over circuit 2: 128 x 200 / 255 = 100, 128 x 100 / 255 = 50,
        // 100 + 128 x (0 - 100) / 255 = 100 - 50.
        {"circuit alpha", 0, 0xFF323264},
        // I = ALP = 51 over circuit 2: 51 x 200 / 255 = 40, 51 x 100 / 255 = 20, 100 - 20.
        {"MMOD", 1 << 5, 0xFF501428},
        // SLBG: blended over the background: 10 + 128 x 190 / 255 = 105, 20 + 128 x 80 / 255 = 60,
        // 30 + 128 x (-30) / 255 = 30 - 15.
        {"SLBG", 1 << 7, 0xFF0F3C69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttachedBackend t;
        // Circuit 1 word 0x400064C8 is R 200, G 100, B 0, A 0x40. Circuit 2 word 0x80640000 is B
        // 100, A 0x80.
        t.write(PSMCT32, 1 * 32, 10, 0, 0, 0x400064C8);
        t.write(PSMCT32, 20 * 32, 10, 0, 0, 0x80640000);
        GSPresentationRequest r;
        // PMODE 3 enables both circuits, ALP 0x33 sits in bits 8 to 15, and MMOD (bit 5) or SLBG
        // (bit 7) comes from the case.
        r.PMODE = 3 | c.pmodeBits | 0x33 << 8;
        // BGCOLOR is R 10, G 20, B 30 in the low three bytes.
        r.BGCOLOR = 10 | 20 << 8 | 30 << 16;
        r.DISPFB1 = dispfb(1, 10, PSMCT32);
        r.DISPLAY1 = kDisplay640x448;
        r.DISPFB2 = dispfb(20, 10, PSMCT32);
        r.DISPLAY2 = display(3, 1279, 223);  // smaller: 320 x 224
        const GSPresentationResult out = t.backend.Present(r);
        // The output takes the larger size of circuit 1, not circuit 2's 320 by 224.
        EXPECT_EQ(out.width, 640u);
        EXPECT_EQ(out.height, 448u);
        EXPECT_EQ(outPixel(out, 0, 0), c.expected);
        EXPECT_EQ(out.displayFbp, 1u);
        EXPECT_EQ(out.sourceFbp, 1u);
    }
    // Beyond circuit 2's area circuit 1 (black, alpha 0) lies over the background.
    AttachedBackend t;
    GSPresentationRequest r;
    r.PMODE = 3 | 0x33 << 8;
    r.BGCOLOR = 10 | 20 << 8 | 30 << 16;
    r.DISPFB1 = dispfb(1, 10, PSMCT32);
    r.DISPLAY1 = kDisplay640x448;
    r.DISPFB2 = dispfb(20, 10, PSMCT32);
    r.DISPLAY2 = display(3, 1279, 223);
    const GSPresentationResult out = t.backend.Present(r);
    // Pixel (400, 300) lies outside circuit 2's 320 by 224 area. Circuit 1's blend weight is 0
    // there, so the result is exactly BGCOLOR (10, 20, 30) made opaque.
    EXPECT_EQ(outPixel(out, 400, 300), 0xFF1E140Au);
}

TEST(GSPresentation, CopyFrameChecksItsArguments) {
    AttachedBackend t;
    // The pixel is written at block 2, not page 2, to match the block address the copy is given.
    t.write(PSMCT32, 2, 10, 0, 0, 0x80112233);
    std::vector<std::uint8_t> out;
    // Block address (not pages), FBW 0 read as 10, CT32 alpha when asked.
    ASSERT_TRUE(t.backend.CopyFrameToHostRgba(GSFrameReg{2, 0, PSMCT32, 0}, 2, 1, out, true, false, 0, 0));
    // Even a 2 by 1 copy fills the whole presentation buffer.
    EXPECT_EQ(out.size(), kPresentationBytes);
    // Byte 0 is R, the low byte 0x33 of 0x80112233, and byte 3 is the stored alpha 0x80.
    EXPECT_EQ(out[0], 0x33);
    EXPECT_EQ(out[3], 0x80);
    // CT24 has no alpha in memory, so alpha comes out as 255.
    ASSERT_TRUE(t.backend.CopyFrameToHostRgba(GSFrameReg{2, 10, PSMCT24, 0}, 2, 1, out, true, false, 0, 0));
    EXPECT_EQ(out[3], 255);
    // Widths over 640 and heights over 512 are refused, as is a Z32 frame.
    EXPECT_FALSE(t.backend.CopyFrameToHostRgba(GSFrameReg{2, 10, PSMCT32, 0}, 641, 1, out, true, false, 0, 0));
    EXPECT_FALSE(t.backend.CopyFrameToHostRgba(GSFrameReg{2, 10, PSMCT32, 0}, 1, 513, out, true, false, 0, 0));
    EXPECT_FALSE(t.backend.CopyFrameToHostRgba(GSFrameReg{2, 10, PSMZ32, 0}, 1, 1, out, true, false, 0, 0));
    // After the last, refused copy the output vector is left empty, not holding the earlier
    // pixels.
    EXPECT_TRUE(out.empty());
}

TEST(GSPresentationThreads, PresentFromTwoThreadsWhileAThirdDraws) {
    AttachedBackend t;
    t.write(PSMCT32, 32, 10, 0, 0, 0x00445566);
    const GSPresentationRequest r = circuit1(dispfb(1, 10, PSMCT32), kDisplay640x448);
    std::atomic<bool> drawing{true};
    std::thread drawer([&] {
        // The drawer draws into page 1, the same frame that is presented. Its sprite covers (1, 1)
        // to (63, 63), its clear covers 100 to 131, and its upload goes to block 200 x 32, so
        // pixel (0, 0) should keep 0x445566 throughout.
        GSDrawState s = plainState(6);
        s.FBP = 1;
        s.FBW = 10;
        s.SCAX1 = 639;
        s.SCAY1 = 447;
        GSContext clear = s;
        clear.SCAX0 = clear.SCAY0 = 100;
        clear.SCAX1 = clear.SCAY1 = 131;
        GSTransferCommand up;
        up.XDIR = 0;
        up.RRW = up.RRH = 8;
        up.DBP = 200 * 32;
        up.DBW = 1;
        const std::uint8_t pixels[8 * 8 * 4] = {};
        for (int i = 0; i < 200; ++i) {
            // Each pass uses a different colour with alpha 0x80, so successive draws change
            // memory.
            const std::uint32_t c = 0x80000000u | static_cast<std::uint32_t>(i);
            t.backend.Submit(batchOf(s, {vertex(1, 1), vertex(64, 64, c)}));
            t.backend.ClearFramebuffer(clear, c);
            t.backend.BeginTransfer(up);
            t.backend.UploadImage(pixels, sizeof pixels);
            t.backend.TextureFlush();
        }
        drawing = false;
    });
    std::atomic<int> good{0};
    auto presenter = [&] {
        // Each presenter runs at least ten times and keeps going while the drawer works, stopping
        // after about 200 passes whether or not the drawer has finished.
        for (int i = 0; i < 10 || drawing; ++i) {
            const GSPresentationResult out = t.backend.Present(r);
            if (out.width == 640 && out.height == 448 && outPixel(out, 0, 0) == 0xFF445566u) ++good;
            if (i > 200) break;
        }
    };
    std::thread a(presenter), b(presenter);
    drawer.join();
    a.join();
    b.join();
    // The two presenters make at least 20 calls between them, so if the drawer ends early this
    // asks that nearly every result be the full 640 by 448 frame with the untouched pixel.
    EXPECT_GE(good.load(), 20);
}

}  // namespace
