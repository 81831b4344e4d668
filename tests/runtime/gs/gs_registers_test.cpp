/*
 * Tests how the GS frontend decodes register writes. Each test builds GIF packets with the Packet
 * helper and feeds them to a GS that owns a RecordingBackend. It then checks either the decoded
 * GSRegisterState or the calls the backend recorded. The fixture keeps a raw pointer to the
 * backend after handing ownership to the GS, so both views stay reachable. Most tests call reset
 * between writes so that each check sees the effect of one write only.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "runtime/gs/gs_frontend.h"
#include "tests/runtime/gs/gs_test_support.h"

using gstest::Packet;
using gstest::RecordingBackend;

namespace {

class GSRegisters : public ::testing::Test {
protected:
    // Takes the raw pointer before the unique_ptr is moved into the GS, because afterwards only
    // the GS holds it. The pointer stays valid only as long as gs lives. Clearing the record here
    // means each test's expectations on recorded calls start from an empty record.
    GSRegisters() {
        auto owned = std::make_unique<RecordingBackend>();
        rec = owned.get();
        gs = std::make_unique<GS>(std::move(owned));
        rec->clear();
    }
    // Writes one register through an A+D tagged packet that holds a single address and value pair,
    // and processes it at once.
    void ad(std::uint8_t address, std::uint64_t value) {
        Packet p;
        p.adTag({{address, value}});
        gs->processGIFPacket(p.data(), p.size());
    }
    const GSRegisterState& regs() const { return gs->registers(); }

    RecordingBackend* rec = nullptr;
    std::unique_ptr<GS> gs;
};

TEST(GSPrimDecoding, EveryFieldFromItsBit) {
    // 0x7FF sets bits 0 to 10. The low three bits give prim 7, and each of the eight one-bit flags
    // in bits 3 to 10 reads as 1.
    const GSPrimFields p = decodePrimRegister(0x7FF);
    EXPECT_EQ(p.prim, 7);
    for (std::uint8_t f : {p.IIP, p.TME, p.FGE, p.ABE, p.AA1, p.FST, p.CTXT, p.FIX}) EXPECT_EQ(f, 1);
    // Bit 9 alone sets CTXT and the low bits give prim 6. Bit 11 lies past every field, so FIX and
    // TME must stay clear.
    const GSPrimFields q = decodePrimRegister(0x0800 | (1u << 9) | 6);  // bit 11 is not a field
    EXPECT_EQ(q.prim, 6);
    EXPECT_EQ(q.CTXT, 1);
    EXPECT_EQ(q.FIX, 0);
    EXPECT_EQ(q.TME, 0);
}

TEST(GSTransferBits, ByDestinationMode) {
    // Expected bits per pixel for each destination mode. The modes listed with 24, 16, 8 and 4
    // bits are the narrower groups, while 0x00, 0x30 and 0x3F expect 32.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x00, 32}, {0x01, 24}, {0x31, 24}, {0x02, 16}, {0x0A, 16}, {0x32, 16}, {0x3A, 16},
        {0x13, 8},  {0x1B, 8},  {0x14, 4},  {0x24, 4},  {0x2C, 4},  {0x30, 32}, {0x3F, 32}};
    // Streaming psm into the failure message names the mode that failed.
    for (const auto& [psm, bpp] : cases) EXPECT_EQ(gsTransferBitsPerPixel(psm), bpp) << psm;
}

// One register write and the state it must leave. The write is an A+D
// quadword, or with `packed` set a PACKED quadword of descriptor `address`
// with `value` as its low and `packedHigh` as its high 64 bits.
struct RegisterCase {
    const char* name;
    std::uint8_t address;
    std::uint64_t value;
    std::function<void(const GSRegisterState&)> check;
    bool packed = false;
    std::uint64_t packedHigh = 0;
};

TEST_F(GSRegisters, RegisterTableDecodesEveryField) {
    // Shared by the XYZF2 and XYZF3 PACKED cases. packedXyz2(16, 32, 0) is expected to read back
    // as x 1.0 and y 2.0, so coordinates count in sixteenths.
    const auto checkPackedXyzf = [](const GSRegisterState& r) {
        EXPECT_EQ(r.queue[0].x, 1.0f);
        EXPECT_EQ(r.queue[0].y, 2.0f);
        EXPECT_EQ(r.queue[0].z, double(0x123456));
        EXPECT_EQ(r.queue[0].fog, 0xAB);
    };
    const RegisterCase cases[] = {
        {"RGBAQ", 0x01, 0x4040000044332211ull,
         [](const GSRegisterState& r) {
             // The low 32 bits hold one byte each for R, G, B and A (0x11 to 0x44). The high 32
             // bits hold 0x40400000, the single-precision pattern for 3.0, which becomes Q.
             EXPECT_EQ(r.attr.r, 0x11);
             EXPECT_EQ(r.attr.g, 0x22);
             EXPECT_EQ(r.attr.b, 0x33);
             EXPECT_EQ(r.attr.a, 0x44);
             EXPECT_EQ(r.attr.q, 3.0f);
         }},
        {"RGBAQ negative zero Q", 0x01, 0x8000000000000000ull,
         [](const GSRegisterState& r) { EXPECT_EQ(r.attr.q, 1.0f); }},
        {"ST", 0x02, 0xC00000003F000000ull,
         [](const GSRegisterState& r) {
             // The low word 0x3F000000 is 0.5 for S, and the high word 0xC0000000 is -2.0 for T.
             EXPECT_EQ(r.attr.s, 0.5f);
             EXPECT_EQ(r.attr.t, -2.0f);
         }},
        {"UV", 0x03, 0xFFFFFFFFFFFFFFFFull,
         [](const GSRegisterState& r) {
             // All-ones input must come back as 0x3FFF, so U and V each keep only 14 bits.
             EXPECT_EQ(r.attr.u, 0x3FFF);
             EXPECT_EQ(r.attr.v, 0x3FFF);
         }},
        {"FOG", 0x0A, 0xAB00000000000000ull, [](const GSRegisterState& r) { EXPECT_EQ(r.attr.fog, 0xAB); }},
        // PACKED XYZF2 and XYZF3: Z in bits 68-91, F in bits 100-107.
        {"XYZF2 PACKED", 0x04, gstest::packedXyz2(16, 32, 0).first, checkPackedXyzf, true,
         (0x123456ull << 4) | (0xABull << 36)},
        {"XYZF3 PACKED", 0x0C, gstest::packedXyz2(16, 32, 0).first, checkPackedXyzf, true,
         (0x123456ull << 4) | (0xABull << 36)},
        {"TEX0_2", 0x07,
         (0x1234ull) | (0x2Aull << 14) | (0x13ull << 20) | (11ull << 26) | (5ull << 30) | (1ull << 34) |
             (2ull << 35) | (0x3ABCull << 37) | (0xAull << 51) | (1ull << 55) | (0x1Full << 56) |
             (5ull << 61),
         [](const GSRegisterState& r) {
             // Address 0x07 targets the second context, so the fields land in contexts[1]. The
             // fields start at bits 0, 14, 20, 26, 30, 34, 35, 37, 51, 55, 56 and 61.
             const GSTex0Reg& t = r.contexts[1].tex0;
             EXPECT_EQ(t.TBP0, 0x1234u);
             EXPECT_EQ(t.TBW, 0x2A);
             EXPECT_EQ(t.PSM, 0x13);
             EXPECT_EQ(t.TW, 11);
             EXPECT_EQ(t.TH, 5);
             EXPECT_EQ(t.TCC, 1);
             EXPECT_EQ(t.TFX, 2);
             EXPECT_EQ(t.CBP, 0x3ABCu);
             EXPECT_EQ(t.CPSM, 0xA);
             EXPECT_EQ(t.CSM, 1);
             EXPECT_EQ(t.CSA, 0x1F);
             EXPECT_EQ(t.CLD, 5);
             // After reset the first context stays zero, which shows that the write went to
             // context 2 only.
             EXPECT_EQ(r.contexts[0].tex0.TBP0, 0u);
         }},
        {"CLAMP_2", 0x09, 0x123456789ull, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[1].CLAMP, 0x123456789ull); }},
        {"TEX1_1", 0x14, 0x60ull, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[0].TEX1, 0x60ull); }},
        {"XYOFFSET_2", 0x19, 0x8000ull | 0xFFFF0000ull | (0x1234ull << 32) | (0xFFFFull << 48),
         [](const GSRegisterState& r) {
             EXPECT_EQ(r.contexts[1].OFX, 0x8000);
             EXPECT_EQ(r.contexts[1].OFY, 0x1234);
         }},
        {"TEXCLUT", 0x1C, 0x3Full | (0x2Aull << 6) | (0x3FFull << 12) | (1ull << 22),
         [](const GSRegisterState& r) {
             // CBW takes bits 0-5, COU bits 6-11 and COV bits 12-21. Bit 22 lies beyond COV, so
             // COV still reads 0x3FF.
             EXPECT_EQ(r.texClut.CBW, 0x3F);
             EXPECT_EQ(r.texClut.COU, 0x2A);
             EXPECT_EQ(r.texClut.COV, 0x3FF);
         }},
        {"SCANMSK", 0x22, 3, [](const GSRegisterState& r) { EXPECT_EQ(r.SCANMSK, 3u); }},
        {"MIPTBP1_2", 0x35, 77, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[1].MIPTBP1, 77u); }},
        {"MIPTBP2_1", 0x36, 78, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[0].MIPTBP2, 78u); }},
        {"TEXA", 0x3B, 0xAAull | (1ull << 15) | (0xBBull << 32),
         [](const GSRegisterState& r) {
             // TA0 is bits 0-7, AEM is bit 15 and TA1 is bits 32-39.
             EXPECT_EQ(r.TA0, 0xAA);
             EXPECT_EQ(r.AEM, 1);
             EXPECT_EQ(r.TA1, 0xBB);
         }},
        {"FOGCOL", 0x3D, 0xFF332211ull,
         [](const GSRegisterState& r) {
             // The three colour bytes come from bits 0-23. The top byte 0xFF is not part of any
             // checked field.
             EXPECT_EQ(r.FCR, 0x11);
             EXPECT_EQ(r.FCG, 0x22);
             EXPECT_EQ(r.FCB, 0x33);
         }},
        {"SCISSOR_2", 0x41, 0x0FFFull | (0x07FFull << 16) | (0x123ull << 32) | (0x456ull << 48),
         [](const GSRegisterState& r) {
             // SCAX0 is written as 0x0FFF but read as 0x7FF, so each scissor bound keeps 11 bits.
             // The bounds start at bits 0, 16, 32 and 48.
             EXPECT_EQ(r.contexts[1].SCAX0, 0x7FF);
             EXPECT_EQ(r.contexts[1].SCAX1, 0x7FF);
             EXPECT_EQ(r.contexts[1].SCAY0, 0x123);
             EXPECT_EQ(r.contexts[1].SCAY1, 0x456);
         }},
        {"ALPHA_1", 0x42, 0x8000000064ull, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[0].ALPHA, 0x8000000064ull); }},
        {"DIMX", 0x44, 9, [](const GSRegisterState& r) { EXPECT_EQ(r.DIMX, 9u); }},
        {"DTHE", 0x45, 1, [](const GSRegisterState& r) { EXPECT_EQ(r.DTHE, 1u); }},
        {"COLCLAMP", 0x46, 1, [](const GSRegisterState& r) { EXPECT_EQ(r.COLCLAMP, 1u); }},
        {"TEST_2", 0x48, 0x5000D, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[1].TEST, 0x5000Du); }},
        {"PABE", 0x49, 3, [](const GSRegisterState& r) { EXPECT_EQ(r.PABE, 1); }},
        {"FBA_2", 0x4B, 1, [](const GSRegisterState& r) { EXPECT_EQ(r.contexts[1].FBA, 1u); }},
        {"FRAME_1", 0x4C, 0xFFFFFFFFull << 32 | (0x3Full << 24) | (0x3Full << 16) | 0x1FF,
         [](const GSRegisterState& r) {
             // FBP takes bits 0-8, FBW bits 16-21, PSM bits 24-29 and FBMSK the whole high word.
             EXPECT_EQ(r.contexts[0].FBP, 0x1FFu);
             EXPECT_EQ(r.contexts[0].FBW, 0x3Fu);
             EXPECT_EQ(r.contexts[0].PSM, 0x3F);
             EXPECT_EQ(r.contexts[0].FBMSK, 0xFFFFFFFFu);
         }},
        {"ZBUF_2", 0x4F, 0x1ull << 32 | (0x2ull << 24) | 0x0A0,
         [](const GSRegisterState& r) {
             // ZBP comes from bits 0-8. The value 2 in bits 24 and up is expected as ZPSM 0x32, so
             // decoding adds the 0x30 bits. ZMSK is bit 32.
             EXPECT_EQ(r.contexts[1].ZBP, 0xA0u);
             EXPECT_EQ(r.contexts[1].ZPSM, 0x32);
             EXPECT_EQ(r.contexts[1].ZMSK, 1);
         }},
        {"BITBLTBUF", 0x50,
         0x3FFFull | (0x3Full << 16) | (0x1Bull << 24) | (0x2345ull << 32) | (0x2Aull << 48) | (0x24ull << 56),
         [](const GSRegisterState& r) {
             // The source fields sit at bits 0, 16 and 24 and the destination fields at bits 32,
             // 48 and 56. SBP and DBP are 14 bits wide, and the widths and PSMs are 6 bits wide.
             EXPECT_EQ(r.transfer.SBP, 0x3FFFu);
             EXPECT_EQ(r.transfer.SBW, 0x3F);
             EXPECT_EQ(r.transfer.SPSM, 0x1B);
             EXPECT_EQ(r.transfer.DBP, 0x2345u);
             EXPECT_EQ(r.transfer.DBW, 0x2A);
             EXPECT_EQ(r.transfer.DPSM, 0x24);
         }},
        {"TRXPOS", 0x51, 0x7FFull | (0x123ull << 16) | (0x456ull << 32) | (0x7FFull << 48) | (3ull << 59),
         [](const GSRegisterState& r) {
             // The four 11-bit coordinates start at bits 0, 16, 32 and 48, and DIR occupies bits
             // 59-60.
             EXPECT_EQ(r.transfer.SSAX, 0x7FF);
             EXPECT_EQ(r.transfer.SSAY, 0x123);
             EXPECT_EQ(r.transfer.DSAX, 0x456);
             EXPECT_EQ(r.transfer.DSAY, 0x7FF);
             EXPECT_EQ(r.transfer.DIR, 3);
         }},
        {"TRXREG", 0x52, 0xFFFull | (0x801ull << 32),
         [](const GSRegisterState& r) {
             // RRW is bits 0-11 and RRH is bits 32-43.
             EXPECT_EQ(r.transfer.RRW, 0xFFF);
             EXPECT_EQ(r.transfer.RRH, 0x801);
         }},
    };
    for (const RegisterCase& c : cases) {
        // Resetting first means every unchecked field is zero. This lets cases such as TEX0_2
        // prove which context their write touched.
        gs->reset();
        if (c.packed) {
            Packet p;
            // Sends a single PACKED quadword whose one register descriptor is c.address, with the
            // value split into low and high 64 bits.
            p.tag(1, 0, 1, c.address).packed(c.value, c.packedHigh);
            gs->processGIFPacket(p.data(), p.size());
        } else {
            ad(c.address, c.value);
        }
        // Placed before check runs, so any expectation that fails inside the lambda is labelled
        // with the case name.
        SCOPED_TRACE(c.name);
        c.check(regs());
    }
}

TEST_F(GSRegisters, GenerationCountsEveryRegisterButVertexAttributes) {
    // Writes zero to every 8-bit address except four. Addresses 0x53, 0x54 and 0x61 get their own
    // expectations in later tests.
    for (unsigned address = 0; address < 256; ++address) {
        if (address == 0x53 || address == 0x54 || address == 0x61 || address == 0x7E) continue;
        gs->reset();
        const std::uint64_t before = regs().drawStateGeneration;
        ad(static_cast<std::uint8_t>(address), 0);
        // Only these vertex-attribute addresses must leave the counter unchanged. Every other
        // address, including ones with no named register, must raise it by exactly one.
        const bool attribute = (address >= 0x01 && address <= 0x05) || address == 0x0A ||
                               address == 0x0C || address == 0x0D;
        EXPECT_EQ(regs().drawStateGeneration - before, attribute ? 0u : 1u) << std::hex << address;
    }
}

TEST_F(GSRegisters, PackedAttributesChangeNoGeneration) {
    const std::uint64_t before = regs().drawStateGeneration;
    Packet p;
    p.tag(1, 0, 5, 0xA5321);  // RGBAQ, ST, UV, XYZ2, FOG
    // RGBA arrives as four 32-bit lanes: R and G in the low half, B and A in the high half.
    p.packed(0x0000002200000011ull, 0x0000004400000033ull);
    // S is 1.0 (0x3F800000) and T is 2.0 (0x40000000). Q comes from the low word of the high half,
    // here 3.0.
    p.packed(0x400000003F800000ull, 0x40400000ull);
    // U is 0x5678, masked to 14 bits it becomes 0x1678, and V comes from bit 32.
    p.packed(0x0000123400005678ull, 0);
    p.packed(gstest::packedXyz2(16, 32, 7).first, 7);
    // In PACKED form FOG sits in bits 100-107 of the quadword, which are bits 36-43 of the high
    // half.
    p.packed(0, 0xCDull << 36);
    gs->processGIFPacket(p.data(), p.size());
    // Even the XYZ2 write, which queues a vertex, must leave the generation where it was.
    EXPECT_EQ(regs().drawStateGeneration, before);
    EXPECT_EQ(regs().attr.r, 0x11);
    EXPECT_EQ(regs().attr.g, 0x22);
    EXPECT_EQ(regs().attr.b, 0x33);
    EXPECT_EQ(regs().attr.a, 0x44);
    EXPECT_EQ(regs().attr.s, 1.0f);
    EXPECT_EQ(regs().attr.t, 2.0f);
    EXPECT_EQ(regs().attr.q, 3.0f);
    EXPECT_EQ(regs().attr.u, 0x1678);  // 14 bits
    EXPECT_EQ(regs().attr.v, 0x1234);
    EXPECT_EQ(regs().attr.fog, 0xCD);
    EXPECT_EQ(regs().queue[0].x, 1.0f);
    EXPECT_EQ(regs().queue[0].y, 2.0f);
}

TEST_F(GSRegisters, PackedStQFromBitPatternWithZerosReadingAsOne) {
    // Both +0 and -0 read as Q 1.0; every other pattern is taken as its float value.
    const std::pair<std::uint32_t, float> cases[] = {
        {0x00000000, 1.0f}, {0x80000000, 1.0f}, {0x3F000000, 0.5f}, {0xBF800000, -1.0f}};
    for (const auto& [bits, q] : cases) {
        Packet p;
        p.tag(1, 0, 1, 0x2);
        // Only the high half's low word carries Q, and S and T are left zero.
        p.packed(0, bits);
        gs->processGIFPacket(p.data(), p.size());
        EXPECT_EQ(regs().attr.q, q) << std::hex << bits;
    }
}

TEST_F(GSRegisters, VertexValuesAreStoredExactly) {
    // NaN and infinity in S, T and Q reach the queued vertex bit for bit.
    Packet p;
    // Register list 0x52 is read from the low nibble up: ST first, then XYZ2.
    p.tag(1, 0, 2, 0x52);  // ST, XYZ2
    // S is a NaN with payload bit 0 set and T is +infinity; Q in the high half is -infinity. The
    // bit_cast checks below show that no value is rewritten on the way to the vertex.
    p.packed(0x7F800000ull << 32 | 0x7FC00001ull, 0xFF800000ull);
    // The high half carries Z 0xFFFFFFFF in its low 32 bits and sets bit 47.
    p.packed(gstest::packedXyz2(0, 0, 0xFFFFFFFFu, /*adc=*/true).first, 0xFFFFFFFFull | (1ull << 47));
    gs->processGIFPacket(p.data(), p.size());
    const GSVertex& v = regs().queue[0];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.s), 0x7FC00001u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.t), 0x7F800000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.q), 0xFF800000u);
    EXPECT_EQ(v.z, 4294967296.0);  // PACKED Z passes through single precision
    gs->reset();
    // In register form the 32-bit Z keeps every bit, so it reads 4294967295 rather than rounding
    // up.
    ad(0x0D, gstest::xyz2(0, 0, 0xFFFFFFFFu));  // XYZ3, register form: exact
    EXPECT_EQ(regs().queue[0].z, 4294967295.0);
    gs->reset();
    // X is 0x10 (1.0) and Y is 0x20 (2.0). Z is the 24 bits from bit 32, here 0xFFFFFF, and F is
    // the top byte.
    ad(0x04, 0xAB00000000000000ull | 0x00FFFFFF00000000ull | 0x00200010);  // XYZF2
    EXPECT_EQ(regs().queue[0].z, 16777215.0);
    EXPECT_EQ(regs().queue[0].fog, 0xAB);
    EXPECT_EQ(regs().queue[0].x, 1.0f);
    EXPECT_EQ(regs().queue[0].y, 2.0f);
    EXPECT_EQ(regs().attr.fog, 0);  // the current F is not changed by XYZF
}

TEST_F(GSRegisters, PrmodeContSelectsWhichRegisterTheAttributesComeFrom) {
    ad(0x00, 0x3 | (1 << 4));      // PRIM: triangle, TME
    ad(0x1B, 0x6 | (1 << 6));      // PRMODE: ABE (its type is ignored)
    // Before PRMODECONT is written, activePrim follows PRIM, so PRMODE's ABE does not show yet.
    EXPECT_EQ(regs().activePrim.TME, 1);
    EXPECT_EQ(regs().activePrim.ABE, 0);
    ad(0x1A, 0);                   // PRMODECONT 0: attributes from PRMODE
    EXPECT_EQ(regs().activePrim.prim, 3);
    EXPECT_EQ(regs().activePrim.TME, 0);
    EXPECT_EQ(regs().activePrim.ABE, 1);
    // FST (bit 8) is recorded but hidden while PRMODECONT is 0; only the type 4 comes through.
    ad(0x00, 0x4 | (1 << 8));      // PRIM now only replaces the type
    EXPECT_EQ(regs().activePrim.prim, 4);
    EXPECT_EQ(regs().activePrim.FST, 0);
    EXPECT_EQ(regs().activePrim.ABE, 1);
    ad(0x1B, 1 << 3);              // PRMODE while PRMODECONT 0: takes effect, type kept
    EXPECT_EQ(regs().activePrim.IIP, 1);
    EXPECT_EQ(regs().activePrim.prim, 4);
    // Switching back restores the attributes of the last PRIM write (0x104), so FST returns and
    // PRMODE's IIP drops.
    ad(0x1A, 1);                   // back to PRIM's attributes
    EXPECT_EQ(regs().activePrim.FST, 1);
    EXPECT_EQ(regs().activePrim.IIP, 0);
}

TEST_F(GSRegisters, TexturesLoadTheClutAndTex2KeepsTheRest) {
    // CBW 5 is set first because the CLUT load below is expected to carry the TEXCLUT state
    // current at that moment.
    ad(0x1C, 0x5);  // TEXCLUT CBW 5
    // TEX0_1 sets TBP0 0x100, PSM 0x14, TW 4, CBP 0x10 and CLD 2. This write is expected to
    // trigger exactly one recorded CLUT load.
    ad(0x06, 0x100 | (0x14ull << 20) | (4ull << 26) | (0x10ull << 37) | (2ull << 61));
    ASSERT_EQ(rec->cluts.size(), 1u);
    EXPECT_EQ(rec->cluts[0].first.CBP, 0x10u);
    EXPECT_EQ(rec->cluts[0].second.CBW, 5);
    // TEX2_1 sets its own PSM and CLUT fields, and its CLD 1 causes a second load. The ones in
    // bits 0-11 must not reach TBP0.
    ad(0x16, (0x13ull << 20) | (0x20ull << 37) | (1ull << 55) | (4ull << 56) | (1ull << 61) | 0xFFF);
    ASSERT_EQ(rec->cluts.size(), 2u);
    const GSTex0Reg& t = regs().contexts[0].tex0;
    EXPECT_EQ(t.TBP0, 0x100u);  // TEX2 leaves TBP0 and TW
    EXPECT_EQ(t.TW, 4);
    EXPECT_EQ(t.PSM, 0x13);
    EXPECT_EQ(t.CBP, 0x20u);
    EXPECT_EQ(t.CSM, 1);
    EXPECT_EQ(t.CSA, 4);
    EXPECT_EQ(t.CLD, 1);
}

TEST_F(GSRegisters, TransfersStartInTheBackend) {
    ad(0x50, 0x13ull << 56);
    ad(0x52, 64 | (32ull << 32));
    // Clearing here leaves only the calls made by the TRXDIR write below.
    rec->clear();
    ad(0x53, 0);
    // With DPSM 0x13 at 8 bits per pixel, 64 by 32 pixels is 64 × 32 × 8 = 16384 bits.
    EXPECT_EQ(regs().transferBitsLeft, 16384u);
    ASSERT_EQ(rec->transfers.size(), 1u);
    EXPECT_EQ(rec->transfers[0].DPSM, 0x13);
    EXPECT_EQ(rec->transfers[0].RRW, 64);
    EXPECT_EQ(rec->transfers[0].XDIR, 0u);
    // One HWREG write carries 64 bits. It is uploaded as bytes in little-endian order and debits
    // 64 from the remaining count.
    ad(0x54, 0x0807060504030201ull);  // HWREG
    ASSERT_EQ(rec->uploads.size(), 1u);
    EXPECT_EQ(rec->uploads[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(regs().transferBitsLeft, 16384u - 64u);
    ad(0x53, 1);  // local to host: nothing left to send
    EXPECT_EQ(regs().transferBitsLeft, 0u);
    // With nothing left, a further HWREG write keeps the count at 0 instead of wrapping.
    ad(0x54, 0);
    EXPECT_EQ(regs().transferBitsLeft, 0u);
    // A write to 0x3F must leave TextureFlush as the most recent backend call.
    ad(0x3F, 0);
    EXPECT_EQ(rec->calls.back(), "TextureFlush");
}

TEST_F(GSRegisters, PrivilegedRegistersWithAndWithoutABlock) {
    ad(0x61, 0);  // FINISH without a block still reaches the backend
    // FINISH records a Flush followed by a Sync with argument 0.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"Flush", "Sync 0"}));
    // With no block attached, writing DISPFB1 and SIGNAL must simply pass without side effects the
    // test can see.
    ad(0x59, 0x1234);
    ad(0x60, 0xFFFFFFFF00000005ull);

    // SIGLBLID is pre-filled so the later writes can show which of its bits they replace and which
    // they keep.
    alignas(8) std::uint64_t block[kPrivRegCount] = {};
    block[kPrivSiglblid] = 0xAAAA0000FFFF0000ull;
    gs->setPrivRegs(block);
    ad(0x59, 0x11);
    ad(0x5A, 0x22);
    ad(0x5B, 0x33);
    ad(0x5C, 0x44);
    ad(0x5F, 0x55);
    // Each display register write lands in its slot of the attached block, stored unchanged.
    EXPECT_EQ(block[kPrivDispfb1], 0x11u);
    EXPECT_EQ(block[kPrivDisplay1], 0x22u);
    EXPECT_EQ(block[kPrivDispfb2], 0x33u);
    EXPECT_EQ(block[kPrivDisplay2], 0x44u);
    EXPECT_EQ(block[kPrivBgcolor], 0x55u);
    ad(0x60, 0x0000FF0000001234ull);  // SIGNAL: IDMSK 0xFF00, ID 0x1234
    EXPECT_EQ(block[kPrivSiglblid], 0xAAAA0000FFFF1200ull);  // only bits 8-15 of SIGID change
    // SIGNAL sets bit 0 of CSR.
    EXPECT_EQ(block[kPrivCsr], 1u);
    // The all-ones mask in the high word replaces every bit of LBLID (the high word of SIGLBLID),
    // while SIGID stays 0xFFFF1200.
    ad(0x62, 0xFFFFFFFF00005555ull);  // LABEL: all of LBLID
    EXPECT_EQ(block[kPrivSiglblid], 0x00005555FFFF1200ull);
    EXPECT_EQ(block[kPrivCsr], 1u);
    ad(0x61, 0);
    // FINISH adds bit 1, and SIGNAL's bit 0 stays set, giving 3.
    EXPECT_EQ(block[kPrivCsr], 3u);
    // Detaches the block so the GS keeps no pointer into this stack array after the test returns.
    gs->setPrivRegs(nullptr);
}

}  // namespace
