// FDIV operations (Q), elementary functions (P), their waits and MFP.
// Results are computed at once and queued with the latency of the
// instruction table; the commit moves them into Q or P when due.

#include "runtime/vu/vu1_execute.h"
#include "runtime/vu/vu_elementary.h"
#include "runtime/vu/vu_float.h"

namespace vu1 {
namespace {

using F = const LowerFields&;
using M = const LowerMemory&;

// The l & 3 keeps any selector inside the vector's four lanes.
float lane(const VU1Interpreter& vu, uint8_t reg, unsigned l) { return vu.state.vf[reg][l & 3]; }
// The latency comes from the instruction table entry for the op, not from the decoded word.
uint32_t latencyOf(LowerOp op) { return lowerInfo(op).latency; }

// Q gets fs.fsf divided as fdivDiv defines. The value and its status bits go to queueQ in one
// call, with DIV's table latency.
void opDiv(VU1Interpreter& vu, F f, M) {
    const vu::FdivResult r = vu::fdivDiv(lane(vu, f.fs, f.fsf), lane(vu, f.ft, f.ftf));
    vu.queueQ(r.value, latencyOf(LowerOp::DIV), r.statusBits);
}
// Only ft.ftf is read; the fs field plays no part.
void opSqrt(VU1Interpreter& vu, F f, M) {
    const vu::FdivResult r = vu::fdivSqrt(lane(vu, f.ft, f.ftf));
    vu.queueQ(r.value, latencyOf(LowerOp::SQRT), r.statusBits);
}
// The fs.fsf lane is passed first and the ft.ftf lane second, the same order as DIV.
void opRsqrt(VU1Interpreter& vu, F f, M) {
    const vu::FdivResult r = vu::fdivRsqrt(lane(vu, f.fs, f.fsf), lane(vu, f.ft, f.ftf));
    vu.queueQ(r.value, latencyOf(LowerOp::RSQRT), r.statusBits);
}
// The waits are resolved before the pair issues.
void opWait(VU1Interpreter&, F, M) {}

// One instantiation per EFU op: Op selects the table latency and Efu the function. efuCompute
// receives the whole fs vector and fsf and picks its own lanes.
template <LowerOp Op, vu::EfuOp Efu>
void efu(VU1Interpreter& vu, F f, M) {
    vu.queueP(vu::efuCompute(Efu, vu.state.vf[f.fs], f.fsf), latencyOf(Op));
}

// Reads P as it stands now, so a result still queued for P is not seen. The same bits go to every
// lane named by dest.
void opMfp(VU1Interpreter& vu, F f, M) {
    const uint32_t p = vu::floatBits(vu.state.p);
    const uint32_t bits[4] = {p, p, p, p};
    writeVfLanes(vu, f.ft, f.dest, bits);
}

}  // namespace

// Returns this group's handler for op. Any op outside the group gets nullptr.
LowerHandler fdivEfuHandler(LowerOp op) {
    using O = LowerOp;
    using E = vu::EfuOp;
    switch (op) {
    case O::DIV: return opDiv;
    case O::SQRT: return opSqrt;
    case O::RSQRT: return opRsqrt;
    // WAITQ and WAITP share the empty handler.
    case O::WAITQ: return opWait;
    case O::WAITP: return opWait;
    case O::MFP: return opMfp;
    case O::ESADD: return efu<O::ESADD, E::Esadd>;
    case O::ERSADD: return efu<O::ERSADD, E::Ersadd>;
    case O::ELENG: return efu<O::ELENG, E::Eleng>;
    case O::ERLENG: return efu<O::ERLENG, E::Erleng>;
    case O::EATANxy: return efu<O::EATANxy, E::EatanXY>;
    case O::EATANxz: return efu<O::EATANxz, E::EatanXZ>;
    case O::ESUM: return efu<O::ESUM, E::Esum>;
    case O::ESQRT: return efu<O::ESQRT, E::Esqrt>;
    case O::ERSQRT: return efu<O::ERSQRT, E::Ersqrt>;
    case O::ERCPR: return efu<O::ERCPR, E::Ercpr>;
    case O::ESIN: return efu<O::ESIN, E::Esin>;
    case O::EATAN: return efu<O::EATAN, E::Eatan>;
    case O::EEXP: return efu<O::EEXP, E::Eexp>;
    default: return nullptr;
    }
}

}  // namespace vu1
