// Lower step of a pair: field decoding, the dispatch over the lower
// operations, and the integer, move, load/store and branch operations.
//
// Every VI or VF result is written straight into the register file; the
// pair frame then moves it into its delayed-write queue.

#include <array>
#include <cstddef>
#include <cstring>

#include "runtime/vu/vu1_execute.h"

namespace vu1 {
namespace {

// Flips the sign bit and subtracts it, so the top bit of a `bits`-wide field spreads upward. For
// example, with bits 5, value 0x1f gives (0x0f - 0x10) = -1, and value 0x0f gives (0x1f - 0x10) =
// 15. `bits` must be 1 to 32.
int32_t signExtend(uint32_t value, unsigned bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}


// A VI register as a branch reads it: the value from before the integer
// operation of the previous pair when that pair overwrote it.
uint32_t branchVi(const VU1Interpreter& vu, uint8_t index) {
    // VI0 always reads as zero here, whatever its slot holds.
    if (index == 0) return 0;
    // The backup is used only while it is marked valid and names this very register; any other
    // register reads its current slot.
    if (vu.viBackupValid == 1 && vu.viBackupIndex == index) return static_cast<uint32_t>(vu.viBackupValue);
    return viSlot(vu, index);
}

// Only records the branch; pc is left alone, so the pair in the delay slot still runs from the
// current address.
void takeBranch(VU1Interpreter& vu, uint32_t target) {
    vu.state.branchPending = 1;
    vu.state.branchTarget = target;
    vu.state.branchDelay = 1;
}

// The offset counts 8-byte pairs from the next pair. For example, pc 0x100 and imm11 -2 give 0x100
// + 8 - 16 = 0xf8. The unsigned cast wraps negative offsets before the code mask trims the result.
uint32_t relativeTarget(const VU1Interpreter& vu, const LowerFields& f) {
    return (vu.state.pc + 8 + static_cast<uint32_t>(f.imm11) * 8) & vu.codeAddressMask();
}

// Stores the address of the pair after the delay slot, in pair units. For example, pc 0x40 gives
// (0x40 + 16) / 8 = 10.
void link(VU1Interpreter& vu, const LowerFields& f) { setVi(vu, f.it, (vu.state.pc + 16) / 8); }

// Byte addresses of loads and stores, wrapped by the data size of the call.
uint32_t immediateAddress(uint32_t base, const LowerFields& f, const LowerMemory& m) {
    // The base and offset count quadwords, so the sum is scaled by 16. The AND wraps only when
    // m.size is a power of two. For example, size 0x4000, base 0x3ff and imm11 2 give 0x4010 &
    // 0x3fff = 0x10.
    return ((base + static_cast<uint32_t>(f.imm11)) * 16) & (m.size - 1);
}
// The extra 0xffff0 mask keeps the address 16-aligned and below 0x100000, on top of the wrap by
// m.size.
uint32_t registerAddress(uint32_t base, const LowerMemory& m) { return (base * 16) & (m.size - 1) & 0xffff0u; }
bool fits(uint32_t address, const LowerMemory& m) {
    // The sum is widened to 64 bits, so an address near 2^32 cannot wrap past the size check.
    return m.size >= 16 && uint64_t(address) + 16 <= m.size;
}

void loadQuad(VU1Interpreter& vu, const LowerFields& f, uint32_t address, const LowerMemory& m) {
    // Without data memory, or when the quadword would run past the end, the load does nothing and
    // the destination keeps its old value.
    if (!m.data || !fits(address, m)) return;
    uint32_t bits[4];
    std::memcpy(bits, m.data + address, 16);
    writeVfLanes(vu, f.ft, f.dest, bits);
}

void loadInteger(VU1Interpreter& vu, const LowerFields& f, uint32_t address, const LowerMemory& m) {
    // A VI0 destination skips the load entirely. The lane read is the first set dest bit from x,
    // and an empty dest falls through to w at offset 12.
    if (f.it == 0 || !m.data || !fits(address, m)) return;
    unsigned offset = 12;
    if (f.dest & 8) offset = 0;
    else if (f.dest & 4) offset = 4;
    else if (f.dest & 2) offset = 8;
    uint16_t half;
    std::memcpy(&half, m.data + address + offset, 2);
    // The 16-bit half is sign-extended to 32 bits before it is stored. For example, 0xffff becomes
    // 0xffffffff.
    setVi(vu, f.it, static_cast<uint32_t>(static_cast<int16_t>(half)));
}

// Queues a store of four raw lanes (or writes it at once in relaxed timing).
void store(VU1Interpreter& vu, uint32_t address, const uint32_t lanes[4], uint8_t mask, const LowerMemory& m) {
    // The check uses the call's memory description (m), but the relaxed path below writes to
    // vu.dataMemory and checks vu.dataSize again.
    if (!fits(address, m)) return;
    // Only bit 0 of relaxedTiming selects the immediate write.
    if (vu.relaxedTiming & 1) {
        if (!vu.dataMemory || uint64_t(address) + 16 > vu.dataSize) return;
        for (unsigned l = 0; l < 4; ++l)
            if (mask & (8u >> l)) std::memcpy(vu.dataMemory + address + 4 * l, &lanes[l], 4);
        return;
    }
    for (VU1Interpreter::StoreSlot& slot : vu.storeQueue) {
        if (slot.busy) continue;
        slot.busy = true;
        ++vu.storeCount;
        slot.readyCycle = vu.cycle + 1;
        // The commit step returns early while the clock is below nextCommitCycle. Without lowering
        // it here, this store could wait past its ready cycle.
        if (slot.readyCycle < vu.nextCommitCycle) vu.nextCommitCycle = slot.readyCycle;
        slot.address = address;
        std::memcpy(slot.data, lanes, 16);
        slot.mask = mask;
        return;
    }
    // When every slot is busy the store is lost; only this report records it.
    vu.reportReservedInstruction(false, static_cast<uint32_t>(VU1Interpreter::kStoreQueueFull));
}

void storeVf(VU1Interpreter& vu, const LowerFields& f, uint32_t address, const LowerMemory& m) {
    uint32_t lanes[4];
    // All four lanes are read; `dest` alone decides which of them reach memory.
    for (unsigned l = 0; l < 4; ++l) lanes[l] = vfLaneBits(vu, f.fs, l);
    store(vu, address, lanes, f.dest, m);
}

void storeVi(VU1Interpreter& vu, const LowerFields& f, uint32_t address, const LowerMemory& m) {
    // The 16-bit value is zero-extended and copied into every lane; `dest` picks the words that
    // are written.
    const uint32_t value = viSlot(vu, f.it) & 0xffffu;
    const uint32_t lanes[4] = {value, value, value, value};
    store(vu, address, lanes, f.dest, m);
}

using H = LowerHandler;
using F = const LowerFields&;
using M = const LowerMemory&;

// Integer operations: 32-bit arithmetic on the slots; the low 16 bits land.
void opIadd(VU1Interpreter& vu, F f, M) { setVi(vu, f.id, viSlot(vu, f.is) + viSlot(vu, f.it)); }
// Like IADD, this subtracts the full 32-bit slots and lets setVi keep the result.
void opIsub(VU1Interpreter& vu, F f, M) { setVi(vu, f.id, viSlot(vu, f.is) - viSlot(vu, f.it)); }
// imm5 is already sign-extended, so IADDI can also subtract, for example by -16 at most.
void opIaddi(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, viSlot(vu, f.is) + static_cast<uint32_t>(f.imm5)); }
void opIand(VU1Interpreter& vu, F f, M) { setVi(vu, f.id, viSlot(vu, f.is) & viSlot(vu, f.it)); }
void opIor(VU1Interpreter& vu, F f, M) { setVi(vu, f.id, viSlot(vu, f.is) | viSlot(vu, f.it)); }
// imm15 is assembled from two fields and not sign-extended, so these two only ever add or subtract
// 0 to 32767.
void opIaddiu(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, viSlot(vu, f.is) + f.imm15); }
void opIsubiu(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, viSlot(vu, f.is) - f.imm15); }

// Moves of raw lane bits.
void opMove(VU1Interpreter& vu, F f, M) {
    uint32_t bits[4];
    for (unsigned l = 0; l < 4; ++l) bits[l] = vfLaneBits(vu, f.fs, l);
    writeVfLanes(vu, f.ft, f.dest, bits);
}
void opMr32(VU1Interpreter& vu, F f, M) {
    uint32_t bits[4];
    // Lane l takes source lane l + 1, and lane 3 wraps to lane 0.
    for (unsigned l = 0; l < 4; ++l) bits[l] = vfLaneBits(vu, f.fs, (l + 1) & 3);
    writeVfLanes(vu, f.ft, f.dest, bits);
}
void opMfir(VU1Interpreter& vu, F f, M) {
    // The low 16 bits are sign-extended and copied as raw bits; they are not converted to a float.
    const uint32_t value = static_cast<uint32_t>(static_cast<int16_t>(viSlot(vu, f.is) & 0xffffu));
    const uint32_t bits[4] = {value, value, value, value};
    writeVfLanes(vu, f.ft, f.dest, bits);
}
// fsf picks one lane; only its low 16 raw bits reach the VI register.
void opMtir(VU1Interpreter& vu, F f, M) { setVi(vu, f.it, vfLaneBits(vu, f.fs, f.fsf) & 0xffffu); }

// Loads and stores.
void opLq(VU1Interpreter& vu, F f, M m) { loadQuad(vu, f, immediateAddress(viSlot(vu, f.is), f, m), m); }
// LQI loads from the address before the increment, while LQD below decrements first and loads from
// the new value.
void opLqi(VU1Interpreter& vu, F f, M m) {
    loadQuad(vu, f, registerAddress(viSlot(vu, f.is), m), m);
    setVi(vu, f.is, viSlot(vu, f.is) + 1);
}
void opLqd(VU1Interpreter& vu, F f, M m) {
    setVi(vu, f.is, viSlot(vu, f.is) - 1);
    loadQuad(vu, f, registerAddress(viSlot(vu, f.is), m), m);
}
// ILW and ILWR load into `it` through loadInteger, which picks the lane from `dest`.
void opIlw(VU1Interpreter& vu, F f, M m) { loadInteger(vu, f, immediateAddress(viSlot(vu, f.is), f, m), m); }
void opIlwr(VU1Interpreter& vu, F f, M m) { loadInteger(vu, f, registerAddress(viSlot(vu, f.is), m), m); }
// Stores take their base from `it`, unlike loads, which use `is`.
void opSq(VU1Interpreter& vu, F f, M m) { storeVf(vu, f, immediateAddress(viSlot(vu, f.it), f, m), m); }
void opSqi(VU1Interpreter& vu, F f, M m) {
    storeVf(vu, f, registerAddress(viSlot(vu, f.it), m), m);
    setVi(vu, f.it, viSlot(vu, f.it) + 1);
}
void opSqd(VU1Interpreter& vu, F f, M m) {
    setVi(vu, f.it, viSlot(vu, f.it) - 1);
    storeVf(vu, f, registerAddress(viSlot(vu, f.it), m), m);
}
// ISW and ISWR use `is` as the base and store the value of `it`.
void opIsw(VU1Interpreter& vu, F f, M m) { storeVi(vu, f, immediateAddress(viSlot(vu, f.is), f, m), m); }
void opIswr(VU1Interpreter& vu, F f, M m) { storeVi(vu, f, registerAddress(viSlot(vu, f.is), m), m); }

// Branches: a taken branch takes effect after the next pair (its delay slot).
void opB(VU1Interpreter& vu, F f, M) { takeBranch(vu, relativeTarget(vu, f)); }
void opBal(VU1Interpreter& vu, F f, M) {
    takeBranch(vu, relativeTarget(vu, f));
    link(vu, f);
}
// The register value counts pairs, so it is scaled by 8 and trimmed by the code mask.
void opJr(VU1Interpreter& vu, F f, M) { takeBranch(vu, (branchVi(vu, f.is) * 8) & vu.codeAddressMask()); }
void opJalr(VU1Interpreter& vu, F f, M) {
    takeBranch(vu, (branchVi(vu, f.is) * 8) & vu.codeAddressMask());
    link(vu, f);
}

template <bool (*Taken)(uint32_t is, uint32_t it)>
void conditional(VU1Interpreter& vu, F f, M) {
    // Both operands go through branchVi. The one-operand tests ignore their second argument.
    if (Taken(branchVi(vu, f.is), branchVi(vu, f.it))) takeBranch(vu, relativeTarget(vu, f));
}
bool equal16(uint32_t a, uint32_t b) { return (a & 0xffff) == (b & 0xffff); }
bool differ16(uint32_t a, uint32_t b) { return (a & 0xffff) != (b & 0xffff); }
bool negative16(uint32_t a, uint32_t) { return (a & 0x8000) != 0; }
bool nonNegative16(uint32_t a, uint32_t) { return (a & 0x8000) == 0; }
// Compares as a signed 16-bit value, so 0x8000 (-32768) counts as not positive.
bool positive16(uint32_t a, uint32_t) { return static_cast<int16_t>(a & 0xffff) >= 1; }
bool nonPositive16(uint32_t a, uint32_t) { return static_cast<int16_t>(a & 0xffff) <= 0; }

// Reports the whole lower word; the instruction has no other effect.
void reserved(VU1Interpreter& vu, F f, M) { vu.reportReservedInstruction(false, f.word); }

constexpr size_t idx(LowerOp op) { return static_cast<size_t>(op); }

// The handlers of this file; other groups fill the rest of the dispatch.
constexpr auto kOwnHandlers = [] {
    // Entries for operations this file does not handle stay null, and dispatch() uses that null as
    // the cue to ask the other groups.
    std::array<H, idx(LowerOp::Count)> t{};
    using O = LowerOp;
    t[idx(O::IADD)] = opIadd;     t[idx(O::ISUB)] = opIsub;     t[idx(O::IADDI)] = opIaddi;
    t[idx(O::IAND)] = opIand;     t[idx(O::IOR)] = opIor;       t[idx(O::IADDIU)] = opIaddiu;
    t[idx(O::ISUBIU)] = opIsubiu; t[idx(O::MOVE)] = opMove;     t[idx(O::MR32)] = opMr32;
    t[idx(O::MFIR)] = opMfir;     t[idx(O::MTIR)] = opMtir;     t[idx(O::LQ)] = opLq;
    t[idx(O::LQI)] = opLqi;       t[idx(O::LQD)] = opLqd;       t[idx(O::ILW)] = opIlw;
    t[idx(O::ILWR)] = opIlwr;     t[idx(O::SQ)] = opSq;         t[idx(O::SQI)] = opSqi;
    t[idx(O::SQD)] = opSqd;       t[idx(O::ISW)] = opIsw;       t[idx(O::ISWR)] = opIswr;
    t[idx(O::B)] = opB;           t[idx(O::BAL)] = opBal;       t[idx(O::JR)] = opJr;
    t[idx(O::JALR)] = opJalr;
    t[idx(O::IBEQ)] = conditional<equal16>;
    t[idx(O::IBNE)] = conditional<differ16>;
    t[idx(O::IBLTZ)] = conditional<negative16>;
    t[idx(O::IBGEZ)] = conditional<nonNegative16>;
    t[idx(O::IBGTZ)] = conditional<positive16>;
    t[idx(O::IBLEZ)] = conditional<nonPositive16>;
    return t;
}();

// Full dispatch over every lower operation, built once from the groups.
const std::array<H, idx(LowerOp::Count)>& dispatch() {
    // Built once, on the first call. The lookup order is this file's handler, then the FDIV/EFU
    // group, then the flag/XGKICK/random group. Any operation no group claims gets `reserved`, so
    // no entry is ever null.
    static const auto table = [] {
        std::array<H, idx(LowerOp::Count)> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const auto op = static_cast<LowerOp>(i);
            H h = kOwnHandlers[i];
            if (!h) h = fdivEfuHandler(op);
            if (!h) h = flagXgkickRandomHandler(op);
            t[i] = h ? h : reserved;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Returns only this file's table entry, which is null for operations handled elsewhere.
LowerHandler integerMoveMemoryBranchHandler(LowerOp op) { return kOwnHandlers[idx(op)]; }

LowerFields decodeLowerFields(uint32_t word) {
    // Every field is taken from the same word whether or not the operation uses it, and several
    // fields overlap. For example, `it` and `ft` share bits 16 upward, and fsf shares bits 21-22
    // with `dest`.
    LowerFields f{};
    f.word = word;
    f.dest = static_cast<uint8_t>((word >> 21) & 0xf);
    f.ft = static_cast<uint8_t>((word >> 16) & 0x1f);
    f.fs = static_cast<uint8_t>((word >> 11) & 0x1f);
    f.it = static_cast<uint8_t>((word >> 16) & 0xf);
    f.is = static_cast<uint8_t>((word >> 11) & 0xf);
    f.id = static_cast<uint8_t>((word >> 6) & 0xf);
    f.fsf = static_cast<uint8_t>((word >> 21) & 3);
    f.ftf = static_cast<uint8_t>((word >> 23) & 3);
    f.imm5 = signExtend((word >> 6) & 0x1f, 5);
    f.imm11 = signExtend(word & 0x7ff, 11);
    // imm12 takes bit 21 as its bit 11; imm15 takes bits 21-24 as its top four bits. Neither is
    // sign-extended.
    f.imm12 = (((word >> 21) & 1) << 11) | (word & 0x7ff);
    f.imm15 = (((word >> 21) & 0xf) << 11) | (word & 0x7ff);
    f.imm24 = word & 0xffffff;
    return f;
}

void executeLower(VU1Interpreter& vu, uint32_t word, const LowerMemory& memory) {
    // Decodes the fields and calls the handler for the identified operation. Every table entry is
    // non-null, so no check is needed.
    dispatch()[idx(identifyLower(word))](vu, decodeLowerFields(word), memory);
}

}  // namespace vu1
