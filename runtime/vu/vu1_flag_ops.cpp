// Flag tests and settings (status, MAC, clip), XGKICK issue, XTOP/XITOP and
// the random-number register R. Flag tests read the flags as they have
// landed; results still travelling in the flag ring are not seen.

#include "runtime/vu/vu1_execute.h"

namespace vu1 {
namespace {

using F = const LowerFields&;
using M = const LowerMemory&;

uint32_t vi16(const VU1Interpreter& vu, uint8_t index) { return viSlot(vu, index) & 0xffffu; }
const VU1State& st(const VU1Interpreter& vu) { return vu.state; }

// Status flag.
void opFsand(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, st(vu).status & f.imm12); }
void opFseq(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, (st(vu).status & 0xfff) == f.imm12 ? 1 : 0); }
void opFsor(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, (st(vu).status & 0xfff) | f.imm12); }
void opFsset(VU1Interpreter& vu, F f, M) { vu.queueFsset(static_cast<uint16_t>(f.imm12)); }

// MAC flag (VI[is] straight from the register file, no branch backup).
void opFmand(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, (st(vu).mac & 0xffff) & vi16(vu, f.is)); }
void opFmeq(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, vi16(vu, f.is) == (st(vu).mac & 0xffff) ? 1 : 0); }
void opFmor(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, vi16(vu, f.is) | st(vu).mac); }

// Clip flag; FCAND, FCEQ and FCOR always write VI1.
void opFcand(VU1Interpreter& vu, F f, M) { setVi(vu, 1, (st(vu).clip & f.imm24) != 0 ? 1 : 0); }
void opFceq(VU1Interpreter& vu, F f, M) { setVi(vu, 1, (st(vu).clip & 0xffffff) == f.imm24 ? 1 : 0); }
void opFcor(VU1Interpreter& vu, F f, M) { setVi(vu, 1, ((st(vu).clip | f.imm24) & 0xffffff) == 0xffffff ? 1 : 0); }
void opFcget(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, st(vu).clip & 0xfff); }
void opFcset(VU1Interpreter& vu, F f, M) { vu.queueFcset(f.imm24); }

void opXgkick(VU1Interpreter& vu, F f, M) { vu.startXgkick(vi16(vu, f.is)); }
void opXtop(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, st(vu).top & 0x3ff); }
void opXitop(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, st(vu).itop & 0x3ff); }

// R is 1.0 with a 23-bit random mantissa; it changes at once.
constexpr uint32_t kOne = 0x3f800000u;
uint32_t fsfLane(const VU1Interpreter& vu, F f) { return vfLaneBits(vu, f.fs, f.fsf); }
void writeR(VU1Interpreter& vu, F f) {
    const uint32_t r = st(vu).r;
    const uint32_t bits[4] = {r, r, r, r};
    writeVfLanes(vu, f.ft, f.dest, bits);
}
void opRinit(VU1Interpreter& vu, F f, M) { vu.state.r = kOne | (fsfLane(vu, f) & 0x7fffff); }
void opRxor(VU1Interpreter& vu, F f, M) { vu.state.r = kOne | ((vu.state.r ^ fsfLane(vu, f)) & 0x7fffff); }
void opRget(VU1Interpreter& vu, F f, M) { writeR(vu, f); }
void opRnext(VU1Interpreter& vu, F f, M) {
    const uint32_t r = vu.state.r;
    vu.state.r = kOne | ((r << 1) & 0x7ffffe) | (((r >> 4) ^ (r >> 22)) & 1);
    writeR(vu, f);
}

}  // namespace

LowerHandler flagXgkickRandomHandler(LowerOp op) {
    using O = LowerOp;
    switch (op) {
    case O::FSAND: return opFsand;
    case O::FSEQ: return opFseq;
    case O::FSOR: return opFsor;
    case O::FSSET: return opFsset;
    case O::FMAND: return opFmand;
    case O::FMEQ: return opFmeq;
    case O::FMOR: return opFmor;
    case O::FCAND: return opFcand;
    case O::FCEQ: return opFceq;
    case O::FCOR: return opFcor;
    case O::FCGET: return opFcget;
    case O::FCSET: return opFcset;
    case O::XGKICK: return opXgkick;
    case O::XTOP: return opXtop;
    case O::XITOP: return opXitop;
    case O::RINIT: return opRinit;
    case O::RXOR: return opRxor;
    case O::RGET: return opRget;
    case O::RNEXT: return opRnext;
    default: return nullptr;
    }
}

}  // namespace vu1
