#pragma once

// Test-only stand-in of the game runtime's VU1 native layer, which the files
// that velloc generates include as "runtime/vu/ps2_vu1_native.h". It lives
// under tests/ only: the real layer belongs to the game runtime.
//
// Both forms are backed by the project's interpreter, so generated files can
// be run against a plain interpreter run: Vu1Native::step resolves the pair's
// stall itself, counts a mismatch with the stall that the generated code
// passes, and executes the pair; the lean calls are described below.
//
// Two modes (standInMode). Immediate: every step computes MAC and status and
// every lean instruction call lands all its results at once. Fast: the stand-in
// does no more than a fast runtime must, so that generated code that relies on
// more shows: a step or lean call whose form does not ask for exact flags
// leaves MAC and status untouched; an exact one queues its flag results, which
// land four cycles after issue, at the interpreter's commit (step form) or at
// the first leanCommitFlags from then on (lean form; a run that ends or hands
// back takes the queue along); an exact lean upper call without its leanSync is
// counted; lanes that a known mask calls normalised are checked; a transfer's
// packet is delivered when it is submitted, and leanKickConflict reports a
// store into a packet in flight. A transfer still in flight when the run ends
// or hands back is finished by the interpreter, unless a store has changed its
// packet since it started: then the packet read at the start is delivered.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_float.h"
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
    // Fast mode: exact lean upper calls not preceded by leanSync, and lanes
    // called known that are infinite, NaN or denormal.
    uint32_t unsyncedFlags = 0;
    uint32_t unnormalisedKnown = 0;
    bool handedBack = false;
};
inline StandInLog standInLog;

enum class StandInMode { Immediate, Fast };
// Set by the caller before a run; beginExecute keeps it.
inline StandInMode standInMode = StandInMode::Immediate;
inline bool fastMode() { return standInMode == StandInMode::Fast; }
// The GS of the running execute call.
inline GS *standInGs = nullptr;
// Packets that the unit's sink drops: a transfer that the lean form already
// delivered and hands back to the interpreter still in flight.
inline uint32_t standInDroppedPackets = 0;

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
    standInGs = &gs;
    standInDroppedPackets = 0;
    if (vu.packetSink)
        vu.packetSink = [inner = vu.packetSink](const uint8_t *bytes, uint32_t size) {
            if (standInDroppedPackets > 0)
                --standInDroppedPackets;
            else
                inner(bytes, size);
        };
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

// Takes the MAC and status results of the pair issued at `issue` out of the
// flag ring (its clip result stays).
inline void dropFlagResults(VU1Interpreter &vu, uint64_t issue)
{
    for (uint32_t k = 0; k < vu.flagCount; ++k) {
        VU1Interpreter::FlagEntry &e = vu.flagRing[(vu.flagHead + k) % 8];
        if (e.issueCycle == issue && !e.isFsset)
            e.hasMac = e.hasStatus = false;
    }
}

template <bool exact, bool notExact, bool plain>
StepResult step(VU1Interpreter &vu, const Frame &f, const Pair &pair, uint32_t stall, uint32_t pc)
{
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
    const uint64_t issue = vu.cycle;
    const bool ended = vu.executePair(decoded, f.vuData, f.dataSize, *f.gs, f.memory, 0x4000u);
    if (fastMode() && !exact)
        dropFlagResults(vu, issue);
    return ended ? Ended : Continue;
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

// ---- lean form --------------------------------------------------------------
//
// Every instruction call runs at once: the instruction executes on a scratch
// interpreter and its register results land before the call returns. The
// generated code's own timing (its stalls, the Q and P commits it replays, the
// clip age and the cycle counter) then decides what the program sees. MAC and
// status results land at once too in immediate mode, so a lean run can be
// compared with the interpreter there wherever no MAC/status flag is read
// within four cycles of its write; fast mode times them (see the top). Results
// still in flight when the run ends or hands back are put back into the
// interpreter's queues and scoreboard from the node's timing row.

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
    // Stand-in state: the FDIV result held until the code commits it, and
    // the clip writes of the last cycles.
    float q = 0.0f;
    uint32_t qStatus = 0;
    bool qPending = false;
    uint32_t clipBase = 0;
    uint8_t *kickMem = nullptr;
    uint32_t kickSize = 0;
    uint32_t kickVi = 0;
    uint64_t kickStart = 0;
    uint64_t clipAt[8] = {};
    uint32_t clipValue[8] = {};
    int clipCount = 0;
    // Fast mode: where the packet of the transfer in flight lies (its start and
    // the bytes it reads) and data memory as the transfer started, from which
    // leanSubmitKick delivers the packet.
    uint32_t kickAddress = 0;
    uint32_t kickBytes = 0;
    std::vector<uint8_t> kickImage;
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
inline void leanLoadRegs(LeanR &R, VU1State &s)
{
    for (int r = 0; r < 32; ++r)
        R.v[r] = rLoad(s.vf[r]);
    std::memcpy(R.vi, s.vi, sizeof R.vi);
    R.acc = rLoad(s.acc);
    R.i = s.i;
}
// Fast mode: the queued MAC/status results in issue order, the cycle of the
// last leanSync or leanCommitFlags (the issue cycle of the results queued
// next), and whether an exact upper call's leanSync has run.
inline std::vector<VU1Interpreter::FlagEntry> standInFlagQueue;
inline uint64_t standInFlagCycle = 0;
inline bool standInUpperSynced = false;

inline void leanBegin(VU1Interpreter &vu, LeanCtx &c)
{
    c = LeanCtx{};
    c.wclip = c.clipBase = vu.state.clip;
    standInFlagQueue.clear();
    standInUpperSynced = false;
}

// What a lean instruction call does with its MAC and status results (an
// FSSET's included): land them at once (immediate mode), queue them (fast
// mode, exact forms) or leave MAC and status untouched (fast mode).
enum class FlagUse { Land, Queue, Drop };
inline FlagUse flagUse(bool exact)
{
    return !fastMode() ? FlagUse::Land : exact ? FlagUse::Queue : FlagUse::Drop;
}

// Queues one flag result of the pair issued at standInFlagCycle. An FSSET
// takes the status update away from the same pair's upper result, as in the
// interpreter.
inline void queueFlagResult(const VU1Interpreter::FlagEntry &result)
{
    if (result.isFsset)
        for (VU1Interpreter::FlagEntry &e : standInFlagQueue)
            if (e.issueCycle == standInFlagCycle)
                e.hasStatus = false;
    VU1Interpreter::FlagEntry e = result;
    e.hasClip = false;
    e.issueCycle = standInFlagCycle;
    e.readyCycle = standInFlagCycle + 4;
    standInFlagQueue.push_back(e);
}

// The queued results due by cycle `cyc` land in `vu`'s MAC and status, one
// at a time through its flag ring.
inline void landFlags(VU1Interpreter &vu, uint64_t cyc)
{
    vu.cycle = cyc;
    vu.state.cycleMirror = cyc;
    size_t landed = 0;
    for (; landed < standInFlagQueue.size() && standInFlagQueue[landed].readyCycle <= cyc; ++landed) {
        VU1Interpreter::FlagEntry *e = vu.allocFlagEntry();
        if (e == nullptr)
            break;
        *e = standInFlagQueue[landed];
        e->busy = true;
        vu.nextCommitCycle = 0;
        vu.commitReadyPipelines();
    }
    standInFlagQueue.erase(standInFlagQueue.begin(), standInFlagQueue.begin() + long(landed));
}

// Runs the pair (lower, upper) on a scratch interpreter from `s`, lets every
// result land and writes the registers back; MAC and status as `use` says.
inline void runNow(VU1State &s, uint8_t *mem, uint32_t lower, uint32_t upper, FlagUse use)
{
    static VU1Interpreter t(VU1Interpreter::Unit::VU1);
    t.resetScheduler();
    t.state = s;
    t.state.pc = 0;
    t.state.branchPending = 0;
    t.state.branchDelay = 0;
    t.state.eBitSeen = 0;
    t.state.stopAfterDelaySlot = 0;
    t.state.dBitEnabled = 0;
    t.state.tBitEnabled = 0;
    t.clipShadow = s.clip;
    t.dataMemory = mem;
    t.dataSize = mem ? 0x4000u : 0u;
    t.gs = standInGs;
    uint8_t code[8];
    std::memcpy(code, &lower, 4);
    std::memcpy(code + 4, &upper, 4);
    const auto pair = t.decodeInstructionPair(code, 0);
    t.executePair(pair, mem, mem ? 0x4000u : 0u, *standInGs, nullptr, 0x4000u);
    std::vector<VU1Interpreter::FlagEntry> results;
    if (use != FlagUse::Land)
        for (uint32_t k = 0; k < t.flagCount; ++k) {
            VU1Interpreter::FlagEntry &e = t.flagRing[(t.flagHead + k) % 8];
            if (e.hasMac || e.hasStatus || e.isFsset) {
                results.push_back(e);
                e.hasMac = e.hasStatus = e.isFsset = false;
            }
        }
    for (int k = 0; k < 80; ++k) {
        ++t.cycle;
        if (t.cycle >= t.nextCommitCycle)
            t.commitReadyPipelines();
    }
    std::memcpy(s.vf, t.state.vf, sizeof s.vf);
    std::memcpy(s.vi, t.state.vi, sizeof s.vi);
    std::memcpy(s.acc, t.state.acc, sizeof s.acc);
    s.q = t.state.q;
    s.p = t.state.p;
    s.i = t.state.i;
    s.r = t.state.r;
    // An FDIV's I and D bits are no MAC/status result: they come with its Q.
    constexpr uint32_t kFdivBits = 0xc30u;
    if (use == FlagUse::Land) {
        s.mac = t.state.mac;
        s.status = t.state.status;
    } else {
        s.status = (s.status & ~kFdivBits) | (t.state.status & kFdivBits);
    }
    if (use == FlagUse::Queue)
        for (const VU1Interpreter::FlagEntry &e : results)
            queueFlagResult(e);
}

constexpr uint32_t kLowerNop = 0x8000033cu;
constexpr uint32_t kUpperNop = 0x000002ffu;

// Fast mode: counts the lanes of `lanes` (x = 8 ... w = 1) that a known mask
// calls normalised but that hold an infinity, a NaN or a denormal. `values`
// holds the lanes up to the last one named.
inline void checkKnown(const float *values, uint32_t lanes)
{
    if (!fastMode())
        return;
    for (int l = 0; l < 4; ++l) {
        if ((lanes & (8u >> l)) == 0)
            continue;
        uint32_t bits;
        std::memcpy(&bits, &values[l], 4);
        const uint32_t exponent = (bits >> 23) & 0xffu;
        if (exponent == 0xffu || (exponent == 0 && (bits & 0x7fffffu) != 0))
            ++standInLog.unnormalisedKnown;
    }
}
template <uint32_t upper, uint32_t known> void checkUpperKnown(const LeanR &R, const VU1State &s)
{
    checkKnown(R.v[(upper >> 11) & 31].v, known & 15);
    checkKnown(R.v[(upper >> 16) & 31].v, (known >> 4) & 15);
    checkKnown(R.acc.v, (known >> 8) & 15);
    checkKnown(&s.q, (known >> 9) & 8);
    checkKnown(&R.i, (known >> 10) & 8);
}

template <uint32_t upper, bool exactFlags, bool notExact> void leanUpper(VU1Interpreter &vu)
{
    if (fastMode() && exactFlags) {
        if (!standInUpperSynced)
            ++standInLog.unsyncedFlags;
        standInUpperSynced = false;
    }
    runNow(vu.state, vu.dataMemory, kLowerNop, upper, flagUse(exactFlags));
}
template <uint32_t upper, uint32_t known> void leanUpperR(LeanR &R, VU1State &s)
{
    checkUpperKnown<upper, known>(R, s);
    runNow(s, nullptr, kLowerNop, upper, flagUse(false));
    leanLoadRegs(R, s);
}
template <uint32_t upper, uint32_t known> void leanUpperExactR(VU1Interpreter &, LeanR &R, VU1State &s)
{
    checkUpperKnown<upper, known>(R, s);
    runNow(s, nullptr, kLowerNop, upper, flagUse(false));
    leanLoadRegs(R, s);
}
// Of the lower instructions only FSSET has a flag result; it always counts as exact.
template <uint32_t lower, uint32_t upper> void leanLower(VU1Interpreter &vu, uint8_t *mem)
{
    runNow(vu.state, mem, lower, kUpperNop, flagUse(true));
}
template <uint32_t lower> void leanLowerR(LeanR &R, VU1State &s, uint8_t *mem)
{
    runNow(s, mem, lower, kUpperNop, flagUse(true));
    leanLoadRegs(R, s);
}
template <uint32_t lower> void leanFdiv(VU1Interpreter &vu, LeanCtx &c)
{
    VU1State &s = vu.state;
    const float q = s.q;
    const uint32_t status = s.status;
    runNow(s, vu.dataMemory, lower, kUpperNop, flagUse(true));
    c.q = s.q;
    c.qStatus = s.status & 0x30u;
    c.qPending = true;
    s.q = q;
    s.status = status;
}
template <uint32_t lower, uint32_t known> void leanFdivR(VU1Interpreter &vu, LeanCtx &c, LeanR &R)
{
    checkKnown(R.v[(lower >> 11) & 31].v, known & 15);
    checkKnown(R.v[(lower >> 16) & 31].v, (known >> 4) & 15);
    leanFdiv<lower>(vu, c);
}
template <uint32_t lower> void leanEfu(VU1Interpreter &vu, LeanCtx &c)
{
    const float p = vu.state.p;
    runNow(vu.state, vu.dataMemory, lower, kUpperNop, flagUse(true));
    c.pNew = vu.state.p;
    vu.state.p = p;
}
inline void leanCommitQR(VU1Interpreter &vu, LeanCtx &c, LeanR &, uint64_t)
{
    if (!c.qPending)
        return;
    vu.state.q = c.q;
    vu.state.status = (vu.state.status & 0xfcfu) | c.qStatus | (c.qStatus << 6);
    c.qPending = false;
}

// Clip writes land four cycles after their issue.
inline void clipWrite(LeanCtx &c, uint64_t cyc, uint32_t value)
{
    int keep = 0;
    for (int k = 0; k < c.clipCount; ++k) {
        if (c.clipAt[k] + 4 <= cyc)
            c.clipBase = c.clipValue[k];
        else if (c.clipAt[k] != cyc) {
            c.clipAt[keep] = c.clipAt[k];
            c.clipValue[keep++] = c.clipValue[k];
        }
    }
    c.clipCount = keep;
    if (c.clipCount < 8) {
        c.clipAt[c.clipCount] = cyc;
        c.clipValue[c.clipCount++] = value;
    }
    c.wclip = value;
}
inline uint32_t leanClipAt(const LeanCtx &c, uint64_t cyc)
{
    uint32_t value = c.clipBase;
    for (int k = 0; k < c.clipCount; ++k)
        if (c.clipAt[k] + 4 <= cyc)
            value = c.clipValue[k];
    return value;
}
inline void leanClipR(LeanCtx &c, const f4 &fs, const f4 &ft, uint64_t cyc)
{
    uint32_t b[4];
    std::memcpy(b, fs.v, 12);
    std::memcpy(&b[3], &ft.v[3], 4);
    const uint32_t judgement = ::vu::clipJudgement(b[0], b[1], b[2], b[3]);
    clipWrite(c, cyc, ((c.wclip << 6) | (judgement & 0x3fu)) & 0xffffffu);
}
inline void leanClip(VU1Interpreter &vu, LeanCtx &c, uint32_t fs, uint32_t ft, uint64_t cyc)
{
    leanClipR(c, rLoad(vu.state.vf[fs & 31]), rLoad(vu.state.vf[ft & 31]), cyc);
}
inline void leanFcset(LeanCtx &c, uint32_t value, uint64_t cyc) { clipWrite(c, cyc, value & 0xffffffu); }
// Fast mode: only the commit lands queued results; leanSync names the cycle
// at which the next exact upper issues.
inline void leanCommitFlags(VU1Interpreter &vu, uint64_t cyc)
{
    if (fastMode()) {
        standInFlagCycle = cyc;
        landFlags(vu, cyc);
    }
}
inline void leanSync(VU1Interpreter &, uint64_t cyc)
{
    if (fastMode()) {
        standInFlagCycle = cyc;
        standInUpperSynced = true;
    }
}
inline bool leanStress() { return false; }

// The transfer runs at once on a scratch copy; its end cycle is kept. In
// immediate mode its packet is delivered now; in fast mode the scratch copy
// reads a copy of data memory, which leanSubmitKick delivers.
inline bool leanKick(VU1Interpreter &vu, LeanCtx &c, uint8_t *mem, uint32_t size, int32_t vi, uint64_t cyc)
{
    static VU1Interpreter t(VU1Interpreter::Unit::VU1);
    t.resetScheduler();
    t.dataMemory = mem;
    t.dataSize = size;
    t.gs = vu.gs;
    t.memory = nullptr;
    t.packetSink = vu.packetSink;
    if (fastMode()) {
        c.kickImage.assign(mem, mem + size);
        t.dataMemory = c.kickImage.data();
        t.packetSink = [](const uint8_t *, uint32_t) {};
    }
    t.cycle = cyc;
    t.startXgkick(uint32_t(vi) & 0xffffu);
    while (t.xgkickActive == 1) {
        ++t.cycle;
        t.progressXgkick(1);
    }
    c.kickPending = true;
    c.kickEnd = t.cycle;
    c.kickMem = mem;
    c.kickSize = size;
    c.kickVi = uint32_t(vi) & 0xffffu;
    c.kickStart = cyc;
    c.kickAddress = t.xgkickStart;
    c.kickBytes = t.xgkickOffset;
    return true;
}

// Fast mode: the held transfer delivers its packet to the unit's receivers.
inline void deliverKick(VU1Interpreter &vu, LeanCtx &c)
{
    if (c.kickImage.empty())
        return;
    static VU1Interpreter t(VU1Interpreter::Unit::VU1);
    t.resetScheduler();
    t.dataMemory = c.kickImage.data();
    t.dataSize = c.kickSize;
    t.gs = vu.gs;
    t.memory = vu.memory;
    t.packetSink = vu.packetSink;
    t.startXgkick(c.kickVi);
    while (t.xgkickActive == 1)
        t.progressXgkick(2);
    c.kickImage.clear();
}
// Fast mode: whether data memory differs, within the packet of the transfer
// in flight, from what it held when the transfer started. Only native code
// has run since, so a difference is a store that no check handed back.
inline bool kickPacketChanged(const LeanCtx &c)
{
    if (c.kickMem == nullptr || c.kickSize == 0 || c.kickImage.size() != c.kickSize)
        return false;
    const uint32_t bytes = std::min(c.kickBytes, c.kickSize);
    for (uint32_t k = 0; k < bytes; ++k) {
        const uint32_t at = (c.kickAddress + k) & (c.kickSize - 1);
        if (c.kickMem[at] != c.kickImage[at])
            return true;
    }
    return false;
}
inline void leanSubmitKick(VU1Interpreter &vu, LeanCtx &c)
{
    if (fastMode())
        deliverKick(vu, c);
    c.kickPending = false;
}
// Fast mode: a store issued at `cyc`, before the transfer ends, into a
// quadword of its packet.
inline bool leanKickConflict(const LeanCtx &c, uint32_t address, uint64_t cyc, uint32_t size)
{
    return fastMode() && c.kickPending && cyc < c.kickEnd && ((address - c.kickAddress) & (size - 1)) < c.kickBytes;
}
// Byte address of the quadword that the store `lower` writes.
inline uint32_t leanStoreAddrR(const LeanR &R, uint32_t lower, uint32_t size)
{
    const uint32_t is = uint32_t(R.vi[(lower >> 11) & 15]);
    const uint32_t it = uint32_t(R.vi[(lower >> 16) & 15]);
    const uint32_t imm = uint32_t(int32_t(lower << 21) >> 21);
    switch (lower >> 25) {
    case 0x01: return ((it + imm) * 16u) & (size - 1);   // SQ
    case 0x05: return ((is + imm) * 16u) & (size - 1);   // ISW
    default: break;
    }
    switch (((lower >> 6) & 31u) * 4 + (lower & 3u)) {
    case 0x35: return (it * 16u) & (size - 1);           // SQI
    case 0x37: return ((it - 1) * 16u) & (size - 1);     // SQD
    default: return (is * 16u) & (size - 1);            // ISWR
    }
}

// Puts the timing of a node entry (or exit) back into the interpreter.
inline void restoreTiming(VU1Interpreter &vu, LeanCtx &c, uint64_t cyc, unsigned qDue, const unsigned pDue[2])
{
    // Queued MAC/status results (fast mode) due by now land; the rest stay
    // queued, in issue order with the clip results below.
    landFlags(vu, cyc);
    std::vector<VU1Interpreter::FlagEntry> ring;
    ring.swap(standInFlagQueue);
    vu.resetScheduler();
    vu.cycle = cyc;
    vu.state.cycleMirror = cyc;
    if (c.qPending) {
        vu.fdivPending.busy = true;
        vu.fdivPending.readyCycle = cyc + qDue;
        std::memcpy(&vu.fdivPending.value, &c.q, 4);
        vu.fdivPending.statusBits = c.qStatus;
    }
    for (int k = 0; k < 2; ++k)
        if (pDue[k] != 0) {
            vu.efuPending[k].busy = true;
            vu.efuPending[k].readyCycle = cyc + pDue[k];
            std::memcpy(&vu.efuPending[k].value, &c.p[k], 4);
            ++vu.efuPendingCount;
        }
    vu.state.clip = leanClipAt(c, cyc);
    vu.clipShadow = c.wclip;
    for (int k = 0; k < c.clipCount; ++k)
        if (c.clipAt[k] + 4 > cyc) {
            VU1Interpreter::FlagEntry e;
            e.busy = e.hasClip = true;
            e.issueCycle = c.clipAt[k];
            e.readyCycle = c.clipAt[k] + 4;
            e.clip = c.clipValue[k];
            ring.push_back(e);
        }
    std::stable_sort(ring.begin(), ring.end(),
                     [](const auto &a, const auto &b) { return a.issueCycle < b.issueCycle; });
    for (const VU1Interpreter::FlagEntry &e : ring)
        if (vu.flagCount < 8)
            vu.flagRing[(vu.flagHead + vu.flagCount++) % 8] = e;
    vu.nextCommitCycle = 0;
    if (c.kickPending && cyc < c.kickEnd) {
        // The transfer as far as it has come; its packet is delivered already.
        static VU1Interpreter t(VU1Interpreter::Unit::VU1);
        t.resetScheduler();
        t.dataMemory = c.kickMem;
        t.dataSize = c.kickSize;
        t.cycle = c.kickStart;
        t.startXgkick(c.kickVi);
        while (t.cycle < cyc) {
            ++t.cycle;
            t.progressXgkick(1);
        }
        vu.xgkickBuffer = t.xgkickBuffer;
        vu.xgkickStart = t.xgkickStart;
        vu.xgkickPacketSize = t.xgkickPacketSize;
        vu.xgkickOffset = t.xgkickOffset;
        vu.xgkickTagEnd = t.xgkickTagEnd;
        vu.xgkickCredit = t.xgkickCredit;
        vu.xgkickStartCycle = t.xgkickStartCycle;
        vu.xgkickActive = t.xgkickActive;
        vu.xgkickEop = t.xgkickEop;
        // Immediate mode delivered the packet already. In fast mode the
        // interpreter delivers it, unless a store has changed the packet
        // since the transfer started: then the packet is the one the transfer
        // read at its start, and the interpreter's is dropped.
        if (!fastMode()) {
            ++standInDroppedPackets;
        } else if (kickPacketChanged(c)) {
            deliverKick(vu, c);
            ++standInDroppedPackets;
        } else {
            c.kickImage.clear();
        }
    } else if (c.kickPending) {
        deliverKick(vu, c);
    }
}

inline void leanEnd(VU1Interpreter &vu, const Frame &, LeanCtx &c, uint64_t cyc, int qDue, int p0, int p1)
{
    const unsigned pDue[2] = {unsigned(p0), unsigned(p1)};
    restoreTiming(vu, c, cyc, unsigned(qDue), pDue);
}

inline int leanDeopt(VU1Interpreter &vu, const Frame &f, LeanCtx &c, uint64_t cyc, const LeanNode &node,
                     const uint8_t *timing, int reason, uint8_t *vuCode)
{
    const unsigned pDue[2] = {node.pDue[0], node.pDue[1]};
    restoreTiming(vu, c, cyc, node.qDue, pDue);
    VU1State &s = vu.state;
    s.pc = node.pc;
    s.branchPending = node.flags & 1;
    s.eBitSeen = (node.flags >> 1) & 1;
    s.stopAfterDelaySlot = (node.flags >> 2) & 1;
    s.branchTarget = node.branchTarget;
    s.branchDelay = node.branchDelay;
    if (node.viBackup != 255) {
        vu.viBackupValid = 1;
        vu.viBackupIndex = node.viBackup;
        vu.viBackupValue = c.viBackup;
    }
    vu.efuBusyUntil = cyc + node.efuBusy;
    // Writes in flight already hold their values; only their ready cycles return.
    for (uint32_t k = 0; k < node.timingCount; ++k) {
        const uint8_t index = timing[node.timingOffset + 2 * k];
        const uint64_t ready = cyc + timing[node.timingOffset + 2 * k + 1];
        if (index < 128)
            vu.vfReadyCycle[index / 4][index % 4] = ready;
        else if (index < 0x90)
            vu.viReadyCycle[index & 15] = ready;
        else
            vu.accReadyCycle[index & 3] = ready;
    }
    noteDeopt(vu, reason);
    return continueInInterpreter(vu, f, vuCode);
}

} // namespace Vu1Native
