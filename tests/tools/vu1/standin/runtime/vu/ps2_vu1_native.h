#pragma once

// Test-only stand-in of the game runtime's VU1 native layer, which the files
// that velloc generates include as "runtime/vu/ps2_vu1_native.h". It lives
// under tests/ only: the real layer belongs to the game runtime.
//
// The step form is backed by the project's interpreter: Vu1Native::step
// resolves the pair's stall itself, counts a mismatch with the stall that the
// generated code passes, and executes the pair, so a generated step-form file
// can be run against a plain interpreter run. The lean form's calls only
// compile and link here; they do nothing.

#include <array>
#include <cstdint>
#include <cstring>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_timing.h"

namespace Vu1Native {

enum ExecuteResult : int { NotHandled = 0, Handled = 1 };
enum StepResult : int { Continue = 0, Ended = 1, Failed = 2 };
enum DeoptReason : int {
    DeoptNone = 0,
    DeoptStep,
    DeoptExit,
    DeoptXgkickBusy,
    DeoptHaltBit,
    DeoptDispatch,
    DeoptKickPacket,
    DeoptKickWrite,
};

// What the stand-in observed, for the tests that run generated code.
struct StandInLog {
    int lastDeopt = DeoptNone;
    uint32_t deopts = 0;
    uint32_t nativeSteps = 0;
    uint32_t stallMismatches = 0;
    uint32_t pcMismatches = 0;
    bool handedBack = false;
};
inline StandInLog standInLog;

// ---- step form -------------------------------------------------------------

struct Usage {
    std::array<VU1Interpreter::VfOperand, 2> vfReads;
    VU1Interpreter::VfOperand vfWrite;
    uint8_t vfReadCount;
    uint16_t viReadMask;
    uint16_t viWriteMask;
    uint8_t accReadMask;
    uint8_t accWriteMask;
    uint8_t latency;
    uint8_t vfLatency;
    uint8_t viLatency;
    Pipeline pipeline;
    bool waitQ;
    bool waitP;
    bool readsClip;
    bool writesClip;
    bool integerOp;
    bool reserved;
};

struct Pair {
    uint32_t lower;
    uint32_t upper;
    Usage lowerUsage;
    Usage upperUsage;
    bool iBit;
    bool eBit;
    bool mBit;
    bool dBit;
    bool tBit;
    uint8_t hazardReg;
    uint8_t dualWriteReg;
};

struct Frame {
    uint64_t budgetEnd = 0;
    uint8_t *vuData = nullptr;
    uint32_t dataSize = 0;
    GS *gs = nullptr;
    PS2Memory *memory = nullptr;
    bool notExact = true;
};

inline VU1Interpreter::InstructionUsage toUsage(const Usage &u)
{
    VU1Interpreter::InstructionUsage r;
    r.vfReads[0] = u.vfReads[0];
    r.vfReads[1] = u.vfReads[1];
    r.vfWrite = u.vfWrite;
    r.vfReadCount = u.vfReadCount;
    r.viReadMask = u.viReadMask;
    r.viWriteMask = u.viWriteMask;
    r.accReadMask = u.accReadMask;
    r.accWriteMask = u.accWriteMask;
    r.latency = u.latency;
    r.vfLatency = u.vfLatency;
    r.viLatency = u.viLatency;
    r.pipeline = u.pipeline;
    r.waitQ = u.waitQ;
    r.waitP = u.waitP;
    r.readsClip = u.readsClip;
    r.writesClip = u.writesClip;
    r.integerOp = u.integerOp;
    r.reserved = u.reserved;
    return r;
}

inline VU1Interpreter::DecodedInstructionPair toDecoded(const Pair &p)
{
    VU1Interpreter::DecodedInstructionPair d;
    d.lower = p.lower;
    d.upper = p.upper;
    d.lowerUsage = toUsage(p.lowerUsage);
    d.upperUsage = toUsage(p.upperUsage);
    d.iBit = p.iBit;
    d.eBit = p.eBit;
    d.mBit = p.mBit;
    d.dBit = p.dBit;
    d.tBit = p.tBit;
    d.hazardReg = p.hazardReg;
    d.dualWriteReg = p.dualWriteReg;
    return d;
}

inline void pointAt(VU1Interpreter &vu, const Frame &f)
{
    vu.dataMemory = f.vuData;
    vu.dataSize = f.dataSize;
    vu.gs = f.gs;
    vu.memory = f.memory;
}

inline Frame beginExecute(VU1Interpreter &vu, uint32_t, uint8_t *vuData, uint32_t dataSize, GS &gs,
                          PS2Memory *memory, uint32_t startPC, uint32_t top, uint32_t itop, uint32_t maxCycles,
                          bool notExact)
{
    Frame f;
    f.budgetEnd = vu.cycle + maxCycles;
    f.vuData = vuData;
    f.dataSize = dataSize;
    f.gs = &gs;
    f.memory = memory;
    f.notExact = notExact;
    vu.state.pc = startPC;
    vu.state.top = top;
    vu.state.itop = itop;
    pointAt(vu, f);
    standInLog = StandInLog{};
    return f;
}

// One pair at the unit's pc, as the interpreter runs it. True when the program ended.
inline bool interpretOne(VU1Interpreter &vu, const Frame &f, const VU1Interpreter::DecodedInstructionPair &pair)
{
    Vu1Native::resolveStall(vu, pair);
    pointAt(vu, f);
    return vu.executePair(pair, f.vuData, f.dataSize, *f.gs, f.memory, 0x4000u);
}

template <bool exact, bool notExact, bool plain>
StepResult step(VU1Interpreter &vu, const Frame &f, const Pair &pair, uint32_t stall, uint32_t pc)
{
    (void)exact;
    (void)plain;
    if (vu.state.pc != pc)
        ++standInLog.pcMismatches;
    if (!notExact && vu.cycle >= f.budgetEnd)
        return Failed;
    const VU1Interpreter::DecodedInstructionPair decoded = toDecoded(pair);
    const uint64_t before = vu.cycle;
    const uint32_t resolved = Vu1Native::resolveStall(vu, decoded);
    if (resolved != stall || vu.cycle != before + stall)
        ++standInLog.stallMismatches;
    pointAt(vu, f);
    ++standInLog.nativeSteps;
    return vu.executePair(decoded, f.vuData, f.dataSize, *f.gs, f.memory, 0x4000u) ? Ended : Continue;
}

inline void endRun(VU1Interpreter &, const Frame &) {}

// Runs the interpreter from the unit's pc until the program ends (at most
// 4M pairs, against programs that never end). The budget only bounds the
// native part of a run; the interpreter always finishes the program.
inline void runInterpreter(VU1Interpreter &vu, const Frame &f, uint8_t *vuCode)
{
    for (uint32_t n = 0; n < (1u << 22); ++n) {
        const auto pair = vu.decodeInstructionPair(vuCode, vu.state.pc & 0x3ff8u);
        if (interpretOne(vu, f, pair))
            break;
    }
}

inline int continueInInterpreter(VU1Interpreter &vu, const Frame &f, uint8_t *vuCode)
{
    standInLog.handedBack = true;
    runInterpreter(vu, f, vuCode);
    return Handled;
}

inline void noteDeopt(VU1Interpreter &, int reason)
{
    standInLog.lastDeopt = reason;
    ++standInLog.deopts;
}
inline void setPc(VU1Interpreter &vu, uint32_t pc) { vu.state.pc = pc; }
inline uint32_t pc(const VU1Interpreter &vu) { return vu.state.pc; }
inline bool branchPending(const VU1Interpreter &vu) { return vu.state.branchPending == 1; }
inline uint32_t branchTarget(const VU1Interpreter &vu) { return vu.state.branchTarget; }
inline bool overBudget(const VU1Interpreter &vu, const Frame &f) { return vu.cycle >= f.budgetEnd; }
inline bool xgkickActive(const VU1Interpreter &vu) { return vu.xgkickActive == 1; }
inline void waitXgkick(VU1Interpreter &vu)
{
    while (vu.xgkickActive == 1) {
        ++vu.cycle;
        vu.state.cycleMirror = vu.cycle;
        if (vu.cycle >= vu.nextCommitCycle)
            vu.commitReadyPipelines();
        vu.progressXgkick(1);
    }
}
inline bool dBitEnabled(const VU1Interpreter &vu) { return (vu.state.dBitEnabled & 1) != 0; }
inline bool tBitEnabled(const VU1Interpreter &vu) { return (vu.state.tBitEnabled & 1) != 0; }
inline bool stopRequested(const VU1Interpreter &) { return false; }

// ---- lean form (compiles and links; does nothing) --------------------------

struct f4 {
    float v[4];
};

struct LeanR {
    f4 v[32];
    int32_t vi[16];
    f4 acc;
    float i;
};

struct LeanCtx {
    bool kickPending = false;
    uint64_t kickEnd = 0;
    float p[2] = {0.0f, 0.0f};
    float pNew = 0.0f;
    int32_t viBackup = 0;
    uint32_t wclip = 0;
};

struct LeanNode {
    uint16_t pc;
    uint16_t branchTarget;
    uint8_t flags;
    uint8_t branchDelay;
    uint8_t viBackup;
    uint8_t qDue;
    uint8_t pDue[2];
    uint8_t efuBusy;
    uint32_t timingCount;
    uint32_t timingOffset;
};

inline VU1State &state(VU1Interpreter &vu) { return vu.state; }
inline uint64_t cycle(const VU1Interpreter &vu) { return vu.cycle; }
inline f4 rLoad(const float (&lanes)[4])
{
    f4 r;
    std::memcpy(r.v, lanes, 16);
    return r;
}
inline void rPut(float (&lanes)[4], const f4 &value) { std::memcpy(lanes, value.v, 16); }
inline void rSetVi(LeanR &R, VU1State &s, uint32_t reg, int32_t value)
{
    R.vi[reg & 15] = value;
    s.vi[reg & 15] = value;
}
inline void leanBegin(VU1Interpreter &, LeanCtx &c) { c = LeanCtx{}; }
inline void leanLoadRegs(LeanR &R, VU1State &s)
{
    for (int r = 0; r < 32; ++r)
        R.v[r] = rLoad(s.vf[r]);
    std::memcpy(R.vi, s.vi, sizeof R.vi);
    R.acc = rLoad(s.acc);
    R.i = s.i;
}

template <uint32_t upper, bool exactFlags, bool notExact> void leanUpper(VU1Interpreter &) {}
template <uint32_t upper, uint32_t known> void leanUpperR(LeanR &, VU1State &) {}
template <uint32_t upper, uint32_t known> void leanUpperExactR(VU1Interpreter &, LeanR &, VU1State &) {}
template <uint32_t lower, uint32_t upper> void leanLower(VU1Interpreter &, uint8_t *) {}
template <uint32_t lower> void leanLowerR(LeanR &, VU1State &, uint8_t *) {}
template <uint32_t lower, uint32_t known> void leanFdivR(VU1Interpreter &, LeanCtx &, LeanR &) {}
template <uint32_t lower> void leanFdiv(VU1Interpreter &, LeanCtx &) {}
template <uint32_t lower> void leanEfu(VU1Interpreter &, LeanCtx &) {}
inline void leanClipR(LeanCtx &, const f4 &, const f4 &, uint64_t) {}
inline void leanClip(VU1Interpreter &, LeanCtx &, uint32_t, uint32_t, uint64_t) {}
inline uint32_t leanClipAt(const LeanCtx &c, uint64_t) { return c.wclip; }
inline void leanFcset(LeanCtx &c, uint32_t value, uint64_t) { c.wclip = value; }
inline void leanCommitFlags(VU1Interpreter &, uint64_t) {}
inline void leanSync(VU1Interpreter &, uint64_t) {}
inline bool leanStress() { return false; }
inline bool leanKick(VU1Interpreter &, LeanCtx &, uint8_t *, uint32_t, int32_t, uint64_t) { return true; }
inline void leanSubmitKick(VU1Interpreter &, LeanCtx &c) { c.kickPending = false; }
inline bool leanKickConflict(const LeanCtx &, uint32_t, uint64_t, uint32_t) { return false; }
inline uint32_t leanStoreAddrR(const LeanR &, uint32_t, uint32_t) { return 0; }
inline void leanCommitQR(VU1Interpreter &, LeanCtx &, LeanR &, uint64_t) {}
inline void leanEnd(VU1Interpreter &vu, const Frame &, LeanCtx &, uint64_t cyc, int, int, int) { vu.cycle = cyc; }
inline int leanDeopt(VU1Interpreter &vu, const Frame &f, LeanCtx &, uint64_t cyc, const LeanNode &node,
                     const uint8_t *, int reason, uint8_t *vuCode)
{
    vu.cycle = cyc;
    vu.state.pc = node.pc;
    noteDeopt(vu, reason);
    return continueInInterpreter(vu, f, vuCode);
}

} // namespace Vu1Native
