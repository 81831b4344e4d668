// GS register writes: the general-purpose register table (REGLIST and A+D)
// and the PACKED formats.
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "runtime/gs/gs_frontend.h"

namespace {

// Turns 64-bit register writes and 128-bit PACKED quadwords into GS state. writeRegisterUnlocked
// looks up a 256-entry table built at compile time from kRows, bumps drawStateGeneration unless
// the slot is a vertex attribute, calls the handler with the slot's context index, and records a
// debug event. writeRegisterPacked picks a handler from kPacked by the descriptor's low four bits:
// PRIM, register and A+D formats re-enter writeRegisterUnlocked, while the vertex formats write
// gs.regs.attr directly. Vertex writes fill a six-entry queue and then call vertexKick, and a PRIM
// write resets the vertex counters. The backend and privRegs may be null, and every use checks for
// that, except mergeSiglblid, whose callers check instead.
constexpr std::uint64_t bits(std::uint64_t v, unsigned lo, unsigned count) {
    // count must stay below 64, since shifting a 64-bit 1 by 64 is undefined; every call here uses
    // at most 32.
    return (v >> lo) & ((std::uint64_t{1} << count) - 1);
}

// Narrows the extracted bits to T; each call picks a T wide enough for count, so the cast keeps
// every bit, e.g. field<std::uint8_t>(v, 56, 8) returns the top byte.
template <typename T>
constexpr T field(std::uint64_t v, unsigned lo, unsigned count) {
    return static_cast<T>(bits(v, lo, count));
}

// Q from a 32-bit pattern: 1.0 when every bit below the sign is clear (so
// both zeros read as 1.0).
float qFromBits(std::uint32_t pattern) {
    // Masking with 0x7FFFFFFF drops only the sign, so any other pattern, including NaN or
    // infinity, passes through bit for bit.
    return (pattern & 0x7FFFFFFF) == 0 ? 1.0f : std::bit_cast<float>(pattern);
}

// The twelve fields tile all 64 bits with no gap (14+6+6+4+4+1+2+14+4+1+5+3 = 64); tex2 reuses
// this decoder to pull out a subset.
GSTex0Reg decodeTex0(std::uint64_t v) {
    GSTex0Reg t;
    t.TBP0 = field<std::uint32_t>(v, 0, 14);
    t.TBW = field<std::uint8_t>(v, 14, 6);
    t.PSM = field<std::uint8_t>(v, 20, 6);
    t.TW = field<std::uint8_t>(v, 26, 4);
    t.TH = field<std::uint8_t>(v, 30, 4);
    t.TCC = field<std::uint8_t>(v, 34, 1);
    t.TFX = field<std::uint8_t>(v, 35, 2);
    t.CBP = field<std::uint32_t>(v, 37, 14);
    t.CPSM = field<std::uint8_t>(v, 51, 4);
    t.CSM = field<std::uint8_t>(v, 55, 1);
    t.CSA = field<std::uint8_t>(v, 56, 5);
    t.CLD = field<std::uint8_t>(v, 61, 3);
    return t;
}

}  // namespace

// Shared by PRIM and PRMODE and reads only bits 0-10, so higher bits are ignored; e.g. 0x16 gives
// prim 6, IIP 0, TME 1 and every other flag 0.
GSPrimFields decodePrimRegister(std::uint64_t v) {
    GSPrimFields p;
    p.prim = field<std::uint8_t>(v, 0, 3);
    p.IIP = field<std::uint8_t>(v, 3, 1);
    p.TME = field<std::uint8_t>(v, 4, 1);
    p.FGE = field<std::uint8_t>(v, 5, 1);
    p.ABE = field<std::uint8_t>(v, 6, 1);
    p.AA1 = field<std::uint8_t>(v, 7, 1);
    p.FST = field<std::uint8_t>(v, 8, 1);
    p.CTXT = field<std::uint8_t>(v, 9, 1);
    p.FIX = field<std::uint8_t>(v, 10, 1);
    return p;
}

// The handlers of the register table. `c` is the context a register pair
// addresses (0 for the first address, 1 for the second).
struct GSRegisterFile {
    using Handler = void (*)(GS&, unsigned c, std::uint64_t v);

    // One entry per register or register pair; a span of 2 makes buildDispatch fill address and
    // address+1 with contexts 0 and 1.
    struct Row {
        std::uint8_t address;
        std::uint8_t span;           // 2 for context pairs
        bool vertexAttribute;        // leaves drawStateGeneration alone
        Handler handler;
    };

    // c comes from Slot::context, which buildDispatch sets only to 0 or 1, or is a literal 0 from
    // packedSt.
    static GSContext& ctx(GS& gs, unsigned c) { return gs.regs.contexts[c]; }

    // Goes through writePrim, so besides storing the fields it also resets both vertex counters.
    static void prim(GS& gs, unsigned, std::uint64_t v) { gs.writePrim(decodePrimRegister(v)); }
    // R, G, B and A are the four low bytes; Q is the high 32 bits, with a zero of either sign read
    // as 1.0.
    static void rgbaq(GS& gs, unsigned, std::uint64_t v) {
        GSVertexAttributes& a = gs.regs.attr;
        a.r = field<std::uint8_t>(v, 0, 8);
        a.g = field<std::uint8_t>(v, 8, 8);
        a.b = field<std::uint8_t>(v, 16, 8);
        a.a = field<std::uint8_t>(v, 24, 8);
        a.q = qFromBits(static_cast<std::uint32_t>(v >> 32));
    }
    // S and T are raw IEEE bit patterns in the low and high words, with no zero rule as Q has.
    static void st(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.attr.s = std::bit_cast<float>(static_cast<std::uint32_t>(v));
        gs.regs.attr.t = std::bit_cast<float>(static_cast<std::uint32_t>(v >> 32));
    }
    // Each coordinate is 14 bits, so 0-16383; bits 14-15 and 30-63 are ignored.
    static void uv(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.attr.u = field<std::uint16_t>(v, 0, 14);
        gs.regs.attr.v = field<std::uint16_t>(v, 16, 14);
    }
    // X and Y are 16-bit values in sixteenths, so 0x0018 gives 1.5; Z is 24 bits from bit 32 and
    // fog is the top byte of the data.
    static void xyzfRegister(GS& gs, std::uint64_t v, bool draw) {
        gs.queueVertex(field<std::uint16_t>(v, 0, 16) / 16.0f, field<std::uint16_t>(v, 16, 16) / 16.0f,
                       static_cast<double>(bits(v, 32, 24)), field<std::uint8_t>(v, 56, 8));
        gs.vertexKick(draw);
    }
    // Same X and Y decoding, but Z takes all 32 upper bits and fog comes from the last FOG write
    // rather than from the data.
    static void xyzRegister(GS& gs, std::uint64_t v, bool draw) {
        gs.queueVertex(field<std::uint16_t>(v, 0, 16) / 16.0f, field<std::uint16_t>(v, 16, 16) / 16.0f,
                       static_cast<double>(v >> 32), gs.regs.attr.fog);
        gs.vertexKick(draw);
    }
    // The 2 and 3 variants differ only in the draw flag passed to vertexKick.
    static void xyzf2(GS& gs, unsigned, std::uint64_t v) { xyzfRegister(gs, v, true); }
    static void xyz2(GS& gs, unsigned, std::uint64_t v) { xyzRegister(gs, v, true); }
    static void xyzf3(GS& gs, unsigned, std::uint64_t v) { xyzfRegister(gs, v, false); }
    static void xyz3(GS& gs, unsigned, std::uint64_t v) { xyzRegister(gs, v, false); }
    // Uses the TEXCLUT values already latched; the load is skipped with no backend.
    static void loadClut(GS& gs, unsigned c) {
        if (gs.backend) gs.backend->LoadClut(ctx(gs, c).tex0, gs.regs.texClut);
    }
    // Replaces every TEX0 field of the addressed context before loading the CLUT, so TEXCLUT must
    // be written first for the load to see its values.
    static void tex0(GS& gs, unsigned c, std::uint64_t v) {
        ctx(gs, c).tex0 = decodeTex0(v);
        loadClut(gs, c);
    }
    static void clamp(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).CLAMP = v; }
    static void fog(GS& gs, unsigned, std::uint64_t v) { gs.regs.attr.fog = field<std::uint8_t>(v, 56, 8); }
    static void tex1(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).TEX1 = v; }
    // Takes only PSM and the CLUT fields from a value in the TEX0 layout and keeps TBP0, TBW, TW,
    // TH, TCC and TFX, then reloads the CLUT as tex0 does.
    static void tex2(GS& gs, unsigned c, std::uint64_t v) {
        GSTex0Reg& t = ctx(gs, c).tex0;
        const GSTex0Reg d = decodeTex0(v);
        t.PSM = d.PSM;
        t.CBP = d.CBP;
        t.CPSM = d.CPSM;
        t.CSM = d.CSM;
        t.CSA = d.CSA;
        t.CLD = d.CLD;
        loadClut(gs, c);
    }
    static void xyoffset(GS& gs, unsigned c, std::uint64_t v) {
        ctx(gs, c).OFX = field<std::uint16_t>(v, 0, 16);
        ctx(gs, c).OFY = field<std::uint16_t>(v, 32, 16);
    }
    // Bit 0 chooses whether activePrim's flags follow PRIM (1) or PRMODE (0); in both cases the
    // primitive type stays that of the last PRIM write.
    static void prmodecont(GS& gs, unsigned, std::uint64_t v) {
        GSRegisterState& r = gs.regs;
        r.prmodeCont = field<std::uint8_t>(v, 0, 1);
        r.activePrim = r.prmodeCont == 1 ? r.primReg : r.prmodeReg;
        r.activePrim.prim = r.primReg.prim;
    }
    // Always stored, but it changes activePrim only while prmodeCont is 0, again keeping PRIM's
    // type.
    static void prmode(GS& gs, unsigned, std::uint64_t v) {
        GSRegisterState& r = gs.regs;
        r.prmodeReg = decodePrimRegister(v);
        if (r.prmodeCont == 0) {
            r.activePrim = r.prmodeReg;
            r.activePrim.prim = r.primReg.prim;
        }
    }
    static void texclut(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.texClut.CBW = field<std::uint8_t>(v, 0, 6);
        gs.regs.texClut.COU = field<std::uint8_t>(v, 6, 6);
        gs.regs.texClut.COV = field<std::uint16_t>(v, 12, 10);
    }
    static void scanmsk(GS& gs, unsigned, std::uint64_t v) { gs.regs.SCANMSK = v; }
    static void miptbp1(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).MIPTBP1 = v; }
    static void miptbp2(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).MIPTBP2 = v; }
    // TA0 is the low byte, AEM bit 15 and TA1 the byte at bit 32; other bits are dropped.
    static void texa(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.TA0 = field<std::uint8_t>(v, 0, 8);
        gs.regs.AEM = field<std::uint8_t>(v, 15, 1);
        gs.regs.TA1 = field<std::uint8_t>(v, 32, 8);
    }
    static void fogcol(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.FCR = field<std::uint8_t>(v, 0, 8);
        gs.regs.FCG = field<std::uint8_t>(v, 8, 8);
        gs.regs.FCB = field<std::uint8_t>(v, 16, 8);
    }
    // The data is ignored; only the backend flush matters.
    static void texflush(GS& gs, unsigned, std::uint64_t) {
        if (gs.backend) gs.backend->TextureFlush();
    }
    // Four 11-bit coordinates, each in its own 16-bit lane, so each ranges 0-2047.
    static void scissor(GS& gs, unsigned c, std::uint64_t v) {
        ctx(gs, c).SCAX0 = field<std::uint16_t>(v, 0, 11);
        ctx(gs, c).SCAX1 = field<std::uint16_t>(v, 16, 11);
        ctx(gs, c).SCAY0 = field<std::uint16_t>(v, 32, 11);
        ctx(gs, c).SCAY1 = field<std::uint16_t>(v, 48, 11);
    }
    static void alpha(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).ALPHA = v; }
    static void dimx(GS& gs, unsigned, std::uint64_t v) { gs.regs.DIMX = v; }
    static void dthe(GS& gs, unsigned, std::uint64_t v) { gs.regs.DTHE = v; }
    static void colclamp(GS& gs, unsigned, std::uint64_t v) { gs.regs.COLCLAMP = v; }
    static void test(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).TEST = v; }
    static void pabe(GS& gs, unsigned, std::uint64_t v) { gs.regs.PABE = field<std::uint8_t>(v, 0, 1); }
    static void fba(GS& gs, unsigned c, std::uint64_t v) { ctx(gs, c).FBA = v; }
    static void frame(GS& gs, unsigned c, std::uint64_t v) {
        ctx(gs, c).FBP = field<std::uint32_t>(v, 0, 9);
        ctx(gs, c).FBW = field<std::uint32_t>(v, 16, 6);
        ctx(gs, c).PSM = field<std::uint8_t>(v, 24, 6);
        ctx(gs, c).FBMSK = field<std::uint32_t>(v, 32, 32);
    }
    // ORs 0x30 into the 4-bit field, so a field value of 2 is stored as 0x32.
    static void zbuf(GS& gs, unsigned c, std::uint64_t v) {
        ctx(gs, c).ZBP = field<std::uint32_t>(v, 0, 9);
        ctx(gs, c).ZPSM = static_cast<std::uint8_t>(field<std::uint8_t>(v, 24, 4) | 0x30);
        ctx(gs, c).ZMSK = field<std::uint8_t>(v, 32, 1);
    }
    static void bitbltbuf(GS& gs, unsigned, std::uint64_t v) {
        GSTransferCommand& t = gs.regs.transfer;
        t.SBP = field<std::uint32_t>(v, 0, 14);
        t.SBW = field<std::uint8_t>(v, 16, 6);
        t.SPSM = field<std::uint8_t>(v, 24, 6);
        t.DBP = field<std::uint32_t>(v, 32, 14);
        t.DBW = field<std::uint8_t>(v, 48, 6);
        t.DPSM = field<std::uint8_t>(v, 56, 6);
    }
    // Four 11-bit positions in 16-bit lanes, plus a 2-bit DIR at bit 59.
    static void trxpos(GS& gs, unsigned, std::uint64_t v) {
        GSTransferCommand& t = gs.regs.transfer;
        t.SSAX = field<std::uint16_t>(v, 0, 11);
        t.SSAY = field<std::uint16_t>(v, 16, 11);
        t.DSAX = field<std::uint16_t>(v, 32, 11);
        t.DSAY = field<std::uint16_t>(v, 48, 11);
        t.DIR = field<std::uint8_t>(v, 59, 2);
    }
    static void trxreg(GS& gs, unsigned, std::uint64_t v) {
        gs.regs.transfer.RRW = field<std::uint16_t>(v, 0, 12);
        gs.regs.transfer.RRH = field<std::uint16_t>(v, 32, 12);
    }
    // Starts a transfer with what BITBLTBUF, TRXPOS and TRXREG have already latched, so those come
    // first. With XDIR 0 the budget is RRW × RRH × bits per pixel of DPSM: 16 × 8 at 32 bits gives
    // 4096 bits, or 64 HWREG writes. Any other XDIR sets it to 0. The debug event uses this
    // register's own address, 0x53.
    static void trxdir(GS& gs, unsigned, std::uint64_t v) {
        GSTransferCommand& t = gs.regs.transfer;
        t.XDIR = field<std::uint32_t>(v, 0, 2);
        gs.regs.transferBitsLeft =
            t.XDIR == 0 ? std::uint64_t{t.RRW} * t.RRH * gsTransferBitsPerPixel(t.DPSM) : 0;
        if (gs.backend) gs.backend->BeginTransfer(t);
        gs.recordDebugEvent(GSDebugEventKind::Transfer, 0x53, v);
        gs.surveyTransfer();
    }
    // Each write takes 64 bits off the budget and stops at 0 instead of wrapping; the eight bytes
    // are copied in host byte order and uploaded whatever the remaining count.
    static void hwreg(GS& gs, unsigned, std::uint64_t v) {
        std::uint64_t& left = gs.regs.transferBitsLeft;
        left = left > 64 ? left - 64 : 0;
        if (gs.backend) {
            std::uint8_t bytes[8];
            std::memcpy(bytes, &v, sizeof bytes);
            gs.backend->UploadImage(bytes, sizeof bytes);
        }
    }
    // Word picks the privRegs slot; the store uses release ordering and is dropped when privRegs
    // is null.
    template <std::uint32_t Word>
    static void privileged(GS& gs, unsigned, std::uint64_t v) {
        if (gs.privRegs) std::atomic_ref<std::uint64_t>(gs.privRegs[Word]).store(v, std::memory_order_release);
    }
    // Replaces the bits IDMSK selects of the low (SIGID) or high (LBLID) half
    // of SIGLBLID with those of ID.
    static void mergeSiglblid(GS& gs, std::uint64_t v, unsigned shift) {
        // Dereferences privRegs unconditionally, so callers check it first. Example: ID 0x0F and
        // IDMSK 0x03 over a half of 0xF0 give 0xF3.
        std::atomic_ref<std::uint64_t> word(gs.privRegs[kPrivSiglblid]);
        const std::uint64_t id = v & 0xFFFFFFFF;
        const std::uint64_t mask = v >> 32;
        const std::uint64_t old = word.load(std::memory_order_acquire);
        const std::uint64_t half = (old >> shift) & 0xFFFFFFFF;
        const std::uint64_t merged = (half & ~mask) | (id & mask);
        word.store((old & ~(std::uint64_t{0xFFFFFFFF} << shift)) | (merged << shift),
                   std::memory_order_release);
    }
    // With no privRegs nothing happens, not even the CSR bit; otherwise it merges the low half and
    // then ORs 1 into the CSR.
    static void signal(GS& gs, unsigned, std::uint64_t v) {
        if (!gs.privRegs) return;
        mergeSiglblid(gs, v, 0);
        gs.orCsr(1);
    }
    // ORs 2 into the CSR whether or not a backend is present; the backend is flushed before it
    // syncs.
    static void finish(GS& gs, unsigned, std::uint64_t) {
        if (gs.backend) {
            gs.backend->Flush();
            gs.backend->Sync(GSSyncReason::Finish);
        }
        gs.orCsr(2);
    }
    // Merges the high half only and leaves the CSR alone.
    static void label(GS& gs, unsigned, std::uint64_t v) {
        if (gs.privRegs) mergeSiglblid(gs, v, 32);
    }

    // Addresses not listed keep an empty slot, so writes to them only bump the generation and
    // record a debug event; RGBAQ, ST, UV, FOG and the four XYZ registers are the only vertex
    // attributes.
    static constexpr Row kRows[] = {
        {0x00, 1, false, prim},       {0x01, 1, true, rgbaq},         {0x02, 1, true, st},
        {0x03, 1, true, uv},          {0x04, 1, true, xyzf2},         {0x05, 1, true, xyz2},
        {0x06, 2, false, tex0},       {0x08, 2, false, clamp},        {0x0A, 1, true, fog},
        {0x0C, 1, true, xyzf3},       {0x0D, 1, true, xyz3},          {0x14, 2, false, tex1},
        {0x16, 2, false, tex2},       {0x18, 2, false, xyoffset},     {0x1A, 1, false, prmodecont},
        {0x1B, 1, false, prmode},     {0x1C, 1, false, texclut},      {0x22, 1, false, scanmsk},
        {0x34, 2, false, miptbp1},    {0x36, 2, false, miptbp2},      {0x3B, 1, false, texa},
        {0x3D, 1, false, fogcol},     {0x3F, 1, false, texflush},     {0x40, 2, false, scissor},
        {0x42, 2, false, alpha},      {0x44, 1, false, dimx},         {0x45, 1, false, dthe},
        {0x46, 1, false, colclamp},   {0x47, 2, false, test},         {0x49, 1, false, pabe},
        {0x4A, 2, false, fba},        {0x4C, 2, false, frame},        {0x4E, 2, false, zbuf},
        {0x50, 1, false, bitbltbuf},  {0x51, 1, false, trxpos},       {0x52, 1, false, trxreg},
        {0x53, 1, false, trxdir},     {0x54, 1, false, hwreg},
        {0x59, 1, false, privileged<kPrivDispfb1>},  {0x5A, 1, false, privileged<kPrivDisplay1>},
        {0x5B, 1, false, privileged<kPrivDispfb2>},  {0x5C, 1, false, privileged<kPrivDisplay2>},
        {0x5F, 1, false, privileged<kPrivBgcolor>},  {0x60, 1, false, signal},
        {0x61, 1, false, finish},     {0x62, 1, false, label},
    };

    // The defaults describe an unmapped address: no handler, context 0, counted as draw state.
    struct Slot {
        Handler handler = nullptr;
        std::uint8_t context = 0;
        bool vertexAttribute = false;
    };

    // Runs at compile time. A pair row fills two slots, e.g. TEX0 at 0x06 puts context 0 at 0x06
    // and context 1 at 0x07. No rows overlap, so no slot is written twice.
    static constexpr std::array<Slot, 256> buildDispatch() {
        std::array<Slot, 256> table{};
        for (const Row& row : kRows)
            for (unsigned i = 0; i < row.span; ++i)
                table[row.address + i] = {row.handler, static_cast<std::uint8_t>(i), row.vertexAttribute};
        return table;
    }

    // PACKED formats.
    using PackedHandler = void (*)(GS&, std::uint8_t desc, std::uint64_t lo, std::uint64_t hi);

    // Masks to the 11 bits that decodePrimRegister reads and takes the normal write path, so it
    // bumps the generation and is logged like an A+D write.
    static void packedPrim(GS& gs, std::uint8_t, std::uint64_t lo, std::uint64_t) {
        gs.writeRegisterUnlocked(dravo::gs::kRegPrim, lo & 0x7FF);
    }
    // Each channel sits in its own 32-bit lane. Q is left alone here because packedSt sets it.
    // Like the other vertex formats, this skips writeRegisterUnlocked, so there is no generation
    // bump or debug event.
    static void packedRgbaq(GS& gs, std::uint8_t, std::uint64_t lo, std::uint64_t hi) {
        gs.regs.attr.r = field<std::uint8_t>(lo, 0, 8);
        gs.regs.attr.g = field<std::uint8_t>(lo, 32, 8);
        gs.regs.attr.b = field<std::uint8_t>(hi, 0, 8);
        gs.regs.attr.a = field<std::uint8_t>(hi, 32, 8);
    }
    // S and T come from lo as in st; the low 32 bits of hi give Q with the same zero-to-1.0 rule.
    static void packedSt(GS& gs, std::uint8_t, std::uint64_t lo, std::uint64_t hi) {
        st(gs, 0, lo);
        gs.regs.attr.q = qFromBits(static_cast<std::uint32_t>(hi));
    }
    // U is at bit 0 and V at bit 32 of lo, each 14 bits.
    static void packedUv(GS& gs, std::uint8_t, std::uint64_t lo, std::uint64_t) {
        gs.regs.attr.u = field<std::uint16_t>(lo, 0, 14);
        gs.regs.attr.v = field<std::uint16_t>(lo, 32, 14);
    }
    // X is at bit 0 and Y at bit 32 of lo, in sixteenths; Z is 24 bits from bit 4 of hi and fog is
    // the byte at bit 36. It draws only when desc equals kRegXyzf2 and bit 47 of hi is clear.
    static void packedXyzf(GS& gs, std::uint8_t desc, std::uint64_t lo, std::uint64_t hi) {
        gs.queueVertex(field<std::uint16_t>(lo, 0, 16) / 16.0f, field<std::uint16_t>(lo, 32, 16) / 16.0f,
                       static_cast<double>(bits(hi, 4, 24)), field<std::uint8_t>(hi, 36, 8));
        gs.vertexKick(desc == dravo::gs::kRegXyzf2 && bits(hi, 47, 1) == 0);
    }
    static void packedXyz(GS& gs, std::uint8_t desc, std::uint64_t lo, std::uint64_t hi) {
        // The 32-bit Z passes through float, which holds integers exactly only up to 2^24, before
        // it widens to double.
        const float z = static_cast<float>(static_cast<std::uint32_t>(hi));
        gs.queueVertex(field<std::uint16_t>(lo, 0, 16) / 16.0f, field<std::uint16_t>(lo, 32, 16) / 16.0f,
                       static_cast<double>(z), gs.regs.attr.fog);
        gs.vertexKick(desc == dravo::gs::kRegXyz2 && bits(hi, 47, 1) == 0);
    }
    // Only the fog byte at bit 36 of hi is read.
    static void packedFog(GS& gs, std::uint8_t, std::uint64_t, std::uint64_t hi) {
        gs.regs.attr.fog = field<std::uint8_t>(hi, 36, 8);
    }
    // The masked descriptor is used as the address, so 6-9 reach TEX0 and CLAMP for either
    // context, while 0xB hits an empty slot.
    static void packedRegister(GS& gs, std::uint8_t desc, std::uint64_t lo, std::uint64_t) {
        gs.writeRegisterUnlocked(desc, lo);
    }
    // The low byte of hi names any of the 256 addresses, and lo is the data.
    static void packedAd(GS& gs, std::uint8_t, std::uint64_t lo, std::uint64_t hi) {
        gs.writeRegisterUnlocked(static_cast<std::uint8_t>(hi & 0xFF), lo);
    }
    static void packedNop(GS&, std::uint8_t, std::uint64_t, std::uint64_t) {}

    // Sixteen entries cover every 4-bit index, so masking with 0xF always stays in bounds.
    static constexpr PackedHandler kPacked[16] = {
        packedPrim,     packedRgbaq,    packedSt,       packedUv,      // 0x0-0x3
        packedXyzf,     packedXyz,      packedRegister, packedRegister, // 0x4-0x7
        packedRegister, packedRegister, packedFog,      packedRegister, // 0x8-0xB
        packedXyzf,     packedXyz,      packedAd,       packedNop,      // 0xC-0xF
    };
};

namespace {

// Register address -> handler, with the context of a pair and the generation rule.
constexpr std::array<GSRegisterFile::Slot, 256> kDispatch = GSRegisterFile::buildDispatch();

}  // namespace

// With prmodeCont 1 every field follows PRIM; otherwise only the type changes and the flags stay
// from PRMODE. Resetting both counters makes the next vertex land in queue slot 0.
void GS::writePrim(const GSPrimFields& p) {
    regs.primReg = p;
    if (regs.prmodeCont == 1)
        regs.activePrim = p;
    else
        regs.activePrim.prim = p.prim;
    regs.queuedVertices = 0;
    regs.verticesSincePrim = 0;
}

// Any 8-bit address is in range. The generation bump comes before the handler, even for empty
// slots, and the debug event comes after it.
void GS::writeRegisterUnlocked(std::uint8_t address, std::uint64_t value) {
    const GSRegisterFile::Slot& slot = kDispatch[address];
    if (!slot.vertexAttribute) regs.drawStateGeneration += 1;
    if (slot.handler) slot.handler(*this, slot.context, value);
    recordDebugEvent(GSDebugEventKind::Register, address, value);
}

void GS::writeRegisterPacked(std::uint8_t descriptor, std::uint64_t low, std::uint64_t high) {
    // Handlers receive the masked value, so desc is always 0-15.
    GSRegisterFile::kPacked[descriptor & 0xF](*this, descriptor & 0xF, low, high);
}

void GS::queueVertex(float x, float y, double z, std::uint8_t fog) {
    // Writes slot queuedVertices mod 6 but does not advance the count itself, e.g. a count of 7
    // overwrites slot 1.
    regs.queue[static_cast<std::size_t>(regs.queuedVertices % 6)] = makeVertex(regs.attr, x, y, z, fog);
}
