// Upper (FMAC) step of a pair: one row per upper operation says what the
// operation computes, where its second operand comes from and where the
// result goes; one routine executes every row.

#include <array>
#include <cstddef>

#include "runtime/vu/vu1_execute.h"
#include "runtime/vu/vu_float.h"

namespace vu1 {
namespace {

// The order matters: producesFlags treats every kind up to OuterMul as flag-producing, so a new
// flag-producing kind must go before Max.
enum class Kind : uint8_t {
    Add, Sub, Mul, Madd, Msub,  // lane rule with MAC/status flags
    OuterMsub, OuterMul,        // OPMSUB, OPMULA
    Max, Mini,                  // no flags
    Itof, Ftoi, Abs,            // no flags, result in vf[ft]
    Clip, Nop, Reserved,
};

enum class Second : uint8_t { None, Broadcast, Q, I, Vector };
enum class Target : uint8_t { None, Fd, Ft, Acc };

// A row left default-constructed is Reserved, so any UpperOp without a set() entry below is
// reported as a reserved instruction.
struct Row {
    Kind kind = Kind::Reserved;
    Second second = Second::None;
    Target target = Target::None;
    uint8_t fractionBits = 0;  // ITOF/FTOI scale
};

constexpr size_t idx(UpperOp op) { return static_cast<size_t>(op); }

// Built at compile time and indexed by UpperOp. The A-suffixed forms differ from their plain forms
// only by targeting the accumulator, and the ITOF/FTOI rows carry their fraction count, so ITOF12
// scales by 2^-12.
constexpr auto kRows = [] {
    std::array<Row, idx(UpperOp::Count)> t{};
    using O = UpperOp;
    using K = Kind;
    using S = Second;
    const auto set = [&t](O op, K kind, S second, Target target, uint8_t bits = 0) {
        t[idx(op)] = Row{kind, second, target, bits};
    };
    set(O::ADDbc, K::Add, S::Broadcast, Target::Fd);
    set(O::SUBbc, K::Sub, S::Broadcast, Target::Fd);
    set(O::MADDbc, K::Madd, S::Broadcast, Target::Fd);
    set(O::MSUBbc, K::Msub, S::Broadcast, Target::Fd);
    set(O::MAXbc, K::Max, S::Broadcast, Target::Fd);
    set(O::MINIbc, K::Mini, S::Broadcast, Target::Fd);
    set(O::MULbc, K::Mul, S::Broadcast, Target::Fd);
    set(O::MULq, K::Mul, S::Q, Target::Fd);
    set(O::MAXi, K::Max, S::I, Target::Fd);
    set(O::MULi, K::Mul, S::I, Target::Fd);
    set(O::MINIi, K::Mini, S::I, Target::Fd);
    set(O::ADDq, K::Add, S::Q, Target::Fd);
    set(O::MADDq, K::Madd, S::Q, Target::Fd);
    set(O::ADDi, K::Add, S::I, Target::Fd);
    set(O::MADDi, K::Madd, S::I, Target::Fd);
    set(O::SUBq, K::Sub, S::Q, Target::Fd);
    set(O::MSUBq, K::Msub, S::Q, Target::Fd);
    set(O::SUBi, K::Sub, S::I, Target::Fd);
    set(O::MSUBi, K::Msub, S::I, Target::Fd);
    set(O::ADD, K::Add, S::Vector, Target::Fd);
    set(O::MADD, K::Madd, S::Vector, Target::Fd);
    set(O::MUL, K::Mul, S::Vector, Target::Fd);
    set(O::MAX, K::Max, S::Vector, Target::Fd);
    set(O::SUB, K::Sub, S::Vector, Target::Fd);
    set(O::MSUB, K::Msub, S::Vector, Target::Fd);
    set(O::OPMSUB, K::OuterMsub, S::Vector, Target::Fd);
    set(O::MINI, K::Mini, S::Vector, Target::Fd);
    set(O::ADDAbc, K::Add, S::Broadcast, Target::Acc);
    set(O::SUBAbc, K::Sub, S::Broadcast, Target::Acc);
    set(O::MADDAbc, K::Madd, S::Broadcast, Target::Acc);
    set(O::MSUBAbc, K::Msub, S::Broadcast, Target::Acc);
    set(O::ITOF0, K::Itof, S::None, Target::Ft, 0);
    set(O::ITOF4, K::Itof, S::None, Target::Ft, 4);
    set(O::ITOF12, K::Itof, S::None, Target::Ft, 12);
    set(O::ITOF15, K::Itof, S::None, Target::Ft, 15);
    set(O::FTOI0, K::Ftoi, S::None, Target::Ft, 0);
    set(O::FTOI4, K::Ftoi, S::None, Target::Ft, 4);
    set(O::FTOI12, K::Ftoi, S::None, Target::Ft, 12);
    set(O::FTOI15, K::Ftoi, S::None, Target::Ft, 15);
    set(O::MULAbc, K::Mul, S::Broadcast, Target::Acc);
    set(O::MULAq, K::Mul, S::Q, Target::Acc);
    set(O::ABS, K::Abs, S::None, Target::Ft);
    set(O::MULAi, K::Mul, S::I, Target::Acc);
    set(O::CLIP, K::Clip, S::Vector, Target::None);
    set(O::ADDAq, K::Add, S::Q, Target::Acc);
    set(O::MADDAq, K::Madd, S::Q, Target::Acc);
    set(O::ADDAi, K::Add, S::I, Target::Acc);
    set(O::MADDAi, K::Madd, S::I, Target::Acc);
    set(O::SUBAq, K::Sub, S::Q, Target::Acc);
    set(O::MSUBAq, K::Msub, S::Q, Target::Acc);
    set(O::SUBAi, K::Sub, S::I, Target::Acc);
    set(O::MSUBAi, K::Msub, S::I, Target::Acc);
    set(O::ADDA, K::Add, S::Vector, Target::Acc);
    set(O::MADDA, K::Madd, S::Vector, Target::Acc);
    set(O::MULA, K::Mul, S::Vector, Target::Acc);
    set(O::SUBA, K::Sub, S::Vector, Target::Acc);
    set(O::MSUBA, K::Msub, S::Vector, Target::Acc);
    set(O::OPMULA, K::OuterMul, S::Vector, Target::Acc);
    set(O::NOP, K::Nop, S::None, Target::None);
    set(O::Reserved, K::Reserved, S::None, Target::None);
    return t;
}();

bool producesFlags(Kind k) { return k <= Kind::OuterMul; }
// Only the multiply-add and multiply-subtract forms feed the product's own flags into the sticky
// status bits.
bool hasProductFlags(Kind k) { return k == Kind::Madd || k == Kind::Msub || k == Kind::OuterMsub; }

// One lane of a flag-producing operation.
vu::LaneResult arithmeticLane(Kind kind, float acc, float a, float b) {
    switch (kind) {
    case Kind::Add: return vu::fmacAdd(a, b);
    case Kind::Sub: return vu::fmacSub(a, b);
    // OPMULA is an ordinary product here; executeUpper permutes its lane operands before the call.
    case Kind::Mul:
    case Kind::OuterMul: return vu::fmacMul(a, b);
    case Kind::Madd: return vu::fmacMadd(acc, a, b);
    default: return vu::fmacMsub(acc, a, b);  // Msub, OuterMsub
    }
}

// Flags of an executed flag-producing operation, queued 4 cycles ahead.
void queueFmacFlags(VU1Interpreter& vu, uint32_t mac, uint32_t status, uint32_t extraSticky) {
    // When the flag ring has no free entry, this operation's flags are dropped and the upper unit
    // reports the ring-full code instead.
    VU1Interpreter::FlagEntry* entry = vu.allocFlagEntry();
    if (!entry) {
        vu.reportReservedInstruction(true, static_cast<uint32_t>(VU1Interpreter::kFlagRingFullUpper));
        return;
    }
    // The entry becomes visible four cycles after issue; while bit 0 of relaxedTiming is clear,
    // nextCommitCycle is pulled down so that it never lies after this entry's ready cycle.
    entry->readyCycle = vu.cycle + 4;
    entry->issueCycle = vu.cycle;
    entry->mac = mac;
    entry->status = status;
    entry->extraSticky = extraSticky;
    entry->clip = 0;
    entry->busy = true;
    entry->hasMac = true;
    entry->hasStatus = true;
    entry->isFsset = false;
    entry->hasClip = false;
    if (!(vu.relaxedTiming & 1) && entry->readyCycle < vu.nextCommitCycle) vu.nextCommitCycle = entry->readyCycle;
}

// Target::None yields null; the kinds with that target (Clip, Nop and Reserved) all return in
// executeUpper before this is called.
float* targetLanes(VU1Interpreter& vu, Target target, uint32_t fd, uint32_t ft) {
    switch (target) {
    case Target::Fd: return vu.state.vf[fd];
    case Target::Ft: return vu.state.vf[ft];
    case Target::Acc: return vu.state.acc;
    default: return nullptr;
    }
}

}  // namespace

void executeUpper(VU1Interpreter& vu, uint32_t word) {
    const UpperOp op = identifyUpper(word);
    const Row& row = kRows[idx(op)];
    if (row.kind == Kind::Reserved) {
        vu.reportReservedInstruction(true, word);
        return;
    }
    if (row.kind == Kind::Nop) return;

    // Field layout: the dest mask sits in bits 21-24 with x as its top bit, ft in 16-20, fs in
    // 11-15 and fd in 6-10.
    const uint32_t dest = (word >> 21) & 0xf;
    const uint32_t ft = (word >> 16) & 0x1f;
    const uint32_t fs = (word >> 11) & 0x1f;
    const uint32_t fd = (word >> 6) & 0x1f;
    const VU1State& s = vu.state;

    // Every source is taken before any lane is written.
    float a[4], b[4], acc[4];
    // Copying first means that an fd equal to fs or ft, or an accumulator target, still reads the
    // values from before the instruction in every lane.
    for (unsigned l = 0; l < 4; ++l) {
        a[l] = s.vf[fs][l];
        acc[l] = s.acc[l];
        switch (row.second) {
        // Broadcast gives every lane the same ft element, the one chosen by upperBc.
        case Second::Broadcast: b[l] = s.vf[ft][upperBc(word)]; break;
        case Second::Q: b[l] = s.q; break;
        case Second::I: b[l] = s.i; break;
        default: b[l] = s.vf[ft][l]; break;
        }
    }

    // CLIP compares fs.x, fs.y and fs.z with ft.w; it writes no register, and its judgement goes
    // to the clip queue.
    if (row.kind == Kind::Clip) {
        vu.queueClip(vu::clipJudgement(vu::floatBits(a[0]), vu::floatBits(a[1]), vu::floatBits(a[2]),
                                       vu::floatBits(b[3])));
        return;
    }

    float* out = targetLanes(vu, row.target, fd, ft);
    if (!producesFlags(row.kind)) {
        for (unsigned l = 0; l < 4; ++l) {
            // Lane l is written only when dest bit (8 >> l) is set: dest 0b1001 writes x and w and
            // leaves y and z unchanged.
            if (!(dest & (8u >> l))) continue;
            switch (row.kind) {
            case Kind::Max: out[l] = vu::vuMax(a[l], b[l]); break;
            case Kind::Mini: out[l] = vu::vuMini(a[l], b[l]); break;
            case Kind::Abs: out[l] = vu::vuAbs(a[l]); break;
            // ITOF and FTOI read fs and write ft lane for lane, converting the raw bit pattern;
            // FTOI4 of 1.5, for example, stores the integer 24.
            case Kind::Itof: out[l] = vu::bitsFloat(vu::fixedToFloat(vu::floatBits(a[l]), row.fractionBits)); break;
            default: out[l] = vu::bitsFloat(vu::floatToFixed(vu::floatBits(a[l]), row.fractionBits)); break;
            }
        }
        return;
    }

    const bool outer = row.kind == Kind::OuterMsub || row.kind == Kind::OuterMul;
    uint32_t mac = 0, status = 0, product = 0;
    // MAC and status gather flags only from the written lanes; a lane outside dest contributes
    // nothing.
    for (unsigned l = 0; l < 4; ++l) {
        if (!(dest & (8u >> l))) continue;
        float x = a[l], y = b[l];
        // With this permutation, lane 0 takes a[1] and b[2], lane 1 takes a[2] and b[0], and lane
        // 2 takes a[0] and b[1]; OPMSUB then subtracts that product from acc in the same lane.
        if (outer) {
            // x: fs.y * ft.z, y: fs.z * ft.x, z: fs.x * ft.y; w: +0.
            x = a[(l + 1) % 3];
            y = b[(l + 2) % 3];
        }
        // The default is +0 with the Z flag, which is what the w lane of an outer product keeps.
        vu::LaneResult r{0.0f, vu::kFlagZ};
        if (!outer || l < 3) r = arithmeticLane(row.kind, acc[l], x, y);
        out[l] = r.value;
        mac |= vu::macBitsForLane(l, r.flags);
        // status is the OR of the lane nibbles, so a Z on any written lane sets Z in status.
        status |= r.flags;
        if (hasProductFlags(row.kind)) product |= outer && l == 3 ? vu::productFlags(a[3], b[3]) : vu::productFlags(x, y);
    }
    // A dest of 0 writes nothing and queues no flag entry, so MAC and status are left unchanged.
    if (dest != 0) queueFmacFlags(vu, mac, status, product);
}

}  // namespace vu1
