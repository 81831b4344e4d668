#pragma once

// The R5900 decoder's own classification rules, one row per encoding, on top
// of what the decoder library reports. Every rule of the decoder is read from
// these tables.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "recompiler/model/guest_program.h"

namespace cindral::decode_tables {

// Classification flags of an Instruction, as bits so that a row can set or
// clear several at once.
enum FlagBit : uint32_t {
    kIsBranch = 1u << 0,
    kIsJump = 1u << 1,
    kIsCall = 1u << 2,
    kIsReturn = 1u << 3,
    kHasDelaySlot = 1u << 4,
    kIsStore = 1u << 5,
    kIsLoad = 1u << 6,
    kWritesQ = 1u << 7,
    kModifiesVF = 1u << 8,
    kModifiesVI = 1u << 9,
    kWritesVIFromVF = 1u << 10,
    kModifiesMemory = 1u << 11,
    kModifiesControl = 1u << 12,
    kModifiesGPR = 1u << 13,
    kIsVU = 1u << 14,
    kIsMultimedia = 1u << 15,
};

// How a row treats `modifiesGPR` beyond its set/clear bits.
enum class GprRule : uint8_t {
    Keep,            // leave it as it is
    FromRd,          // rd != 0
    FromRtWhenSet,   // becomes true when rt != 0
};

// One rule: flags to set, then flags to clear, then the GPR rule.
struct FlagChange {
    uint32_t set = 0;
    uint32_t clear = 0;
    GprRule gpr = GprRule::Keep;
};

// Applies one rule to an instruction.
inline void applyFlagChange(Instruction& in, const FlagChange& change) {
    struct Member {
        uint32_t bit;
        bool Instruction::*field;
    };
    static constexpr Member kMembers[] = {
        {kIsBranch, &Instruction::isBranch},
        {kIsJump, &Instruction::isJump},
        {kIsCall, &Instruction::isCall},
        {kIsReturn, &Instruction::isReturn},
        {kHasDelaySlot, &Instruction::hasDelaySlot},
        {kIsStore, &Instruction::isStore},
        {kIsLoad, &Instruction::isLoad},
        {kWritesQ, &Instruction::writesQ},
        {kModifiesVF, &Instruction::modifiesVF},
        {kModifiesVI, &Instruction::modifiesVI},
        {kWritesVIFromVF, &Instruction::writesVIFromVF},
        {kModifiesMemory, &Instruction::modifiesMemory},
        {kModifiesControl, &Instruction::modifiesControl},
        {kModifiesGPR, &Instruction::modifiesGPR},
        {kIsVU, &Instruction::isVU},
        {kIsMultimedia, &Instruction::isMultimedia},
    };
    for (const Member& m : kMembers) {
        if (change.set & m.bit) in.*m.field = true;
        if (change.clear & m.bit) in.*m.field = false;
    }
    switch (change.gpr) {
        case GprRule::Keep:
            break;
        case GprRule::FromRd:
            in.modifiesGPR = in.rd != 0;
            break;
        case GprRule::FromRtWhenSet:
            if (in.rt != 0) in.modifiesGPR = true;
            break;
    }
}

template <typename Row, size_t N>
constexpr void assignRows(std::array<Row, N>& table, std::initializer_list<unsigned> keys, const Row& row) {
    for (unsigned k : keys) table[k] = row;
}

// ---------------------------------------------------------------------------
// Main opcodes with a rule of their own. COP2 (18), MMI (28) and SPECIAL (0)
// have further tables below.

inline constexpr unsigned kOpcodeSpecial = 0;
inline constexpr unsigned kOpcodeJ = 2;
inline constexpr unsigned kOpcodeJal = 3;
inline constexpr unsigned kOpcodeAddiu = 9;
inline constexpr unsigned kOpcodeSlti = 10;
inline constexpr unsigned kOpcodeSltiu = 11;
inline constexpr unsigned kOpcodeOri = 13;
inline constexpr unsigned kOpcodeLui = 15;
inline constexpr unsigned kOpcodeCop2 = 18;
inline constexpr unsigned kOpcodeMmi = 28;
inline constexpr unsigned kOpcodeLw = 35;
inline constexpr unsigned kOpcodeLwu = 39;

inline constexpr unsigned kSpecialSll = 0;
inline constexpr unsigned kSpecialJr = 8;
inline constexpr unsigned kSpecialJalr = 9;
inline constexpr unsigned kSpecialSyscall = 12;
inline constexpr unsigned kSpecialAddu = 33;

inline constexpr std::array<FlagChange, 64> kOpcodeRows = [] {
    std::array<FlagChange, 64> t{};
    // SC, SCD
    assignRows(t, {56, 60}, FlagChange{kIsStore | kModifiesControl, 0, GprRule::FromRtWhenSet});
    // LL, LLD
    assignRows(t, {48, 52}, FlagChange{kIsLoad | kModifiesControl, 0, GprRule::FromRtWhenSet});
    // LWC2, LQC2
    assignRows(t, {50, 54}, FlagChange{kIsVU | kModifiesVF, 0, GprRule::Keep});
    // SWC2, SQC2
    assignRows(t, {58, 62}, FlagChange{kIsVU | kModifiesMemory, 0, GprRule::Keep});
    // COP2
    t[18] = FlagChange{kIsVU | kIsMultimedia, 0, GprRule::Keep};
    // LQ, SQ
    assignRows(t, {30, 31}, FlagChange{kIsMultimedia, 0, GprRule::Keep});
    return t;
}();

// Opcodes that are VU (COP2) instructions.
constexpr bool isVuOpcode(unsigned opcode) {
    return opcode == 18 || opcode == 50 || opcode == 54 || opcode == 58 || opcode == 62;
}

// ---------------------------------------------------------------------------
// COP2 by its `rs` format field (below 16; 16 to 31 are VU0 macro operations).

inline constexpr std::array<FlagChange, 16> kCop2FormatRows = [] {
    std::array<FlagChange, 16> t{};
    assignRows(t, {1, 2}, FlagChange{0, 0, GprRule::FromRtWhenSet});  // QMFC2, CFC2
    t[5] = FlagChange{kModifiesVF, 0, GprRule::Keep};                  // QMTC2
    t[6] = FlagChange{kModifiesControl, 0, GprRule::Keep};             // CTC2
    t[8] = FlagChange{kIsBranch | kHasDelaySlot | kModifiesControl, 0, GprRule::Keep};  // BC2
    return t;
}();

// ---------------------------------------------------------------------------
// VU0 macro operations (COP2 with rs 16 to 31).

// Every VU0 macro operation starts from this.
inline constexpr FlagChange kVu0MacroBase{kModifiesVF | kModifiesControl, 0, GprRule::Keep};

// Special1 functions 48 to 53: the VU0 integer operations.
inline constexpr FlagChange kVu0IntegerOperation{kModifiesVI, kModifiesVF, GprRule::Keep};
constexpr bool isVu0IntegerFunction(unsigned function) { return function >= 48 && function <= 53; }

// The Special2 forms are those whose function field has bits 5..2 set.
constexpr bool isVu0Special2(unsigned function) { return (function & 0x3C) == 0x3C; }

// The operation index: for the Special2 forms, sa and the low two function
// bits; otherwise the function field itself.
constexpr unsigned vu0MacroIndex(unsigned sa, unsigned function) {
    return isVu0Special2(function) ? (((sa << 2) | (function & 3)) & 0x7F) : function;
}

// One row per operation index.
struct Vu0MacroRow {
    bool hasFsf = false;          // fsf = bits 22..21
    bool hasFtf = false;          // ftf = bits 24..23
    FlagChange secondFormChange{};  // applied to the Special2 forms only
};

inline constexpr std::array<Vu0MacroRow, 128> kVu0MacroRows = [] {
    std::array<Vu0MacroRow, 128> t{};
    for (unsigned i : {56u, 58u, 60u, 66u, 67u}) t[i].hasFsf = true;  // VDIV, VRSQRT, VMTIR, VRINIT, VRXOR
    for (unsigned i : {56u, 57u, 58u}) t[i].hasFtf = true;            // VDIV, VSQRT, VRSQRT
    t[29].secondFormChange = {0, kModifiesControl};                      // VABS
    t[31].secondFormChange = {0, kModifiesVF};                           // VCLIPw
    t[47].secondFormChange = {0, kModifiesVF | kModifiesControl};        // VNOP
    t[48].secondFormChange = {0, kModifiesControl};                      // VMOVE
    t[49].secondFormChange = {0, kModifiesControl};                      // VMR32
    for (unsigned i : {56u, 57u, 58u}) t[i].secondFormChange = {kWritesQ, 0};  // VDIV, VSQRT, VRSQRT
    t[60].secondFormChange = {kWritesVIFromVF, kModifiesVF};             // VMTIR
    t[61].secondFormChange = {0, kModifiesVI};                           // VMFIR
    t[62].secondFormChange = {kModifiesVI | kIsLoad, kModifiesVF};       // VILWR
    t[63].secondFormChange = {kIsStore | kModifiesMemory, kModifiesVF | kModifiesVI};  // VISWR
    t[64].secondFormChange = {0, kModifiesVF};                           // VRNEXT
    t[65].secondFormChange = {0, kModifiesControl};                      // VRGET
    t[66].secondFormChange = {0, kModifiesVF};                           // VRINIT
    t[67].secondFormChange = {0, kModifiesVF};                           // VRXOR
    return t;
}();

// ---------------------------------------------------------------------------
// MMI (opcode 28) by function.

enum class MmiKind : uint8_t {
    Unknown,   // not an MMI function: the decoder prints a notice
    Plain,     // its FlagChange alone
    Group0,    // MMI0: mmiType 0, mmiFunction = sa
    Group1,    // MMI1
    Group2,    // MMI2 (HI/LO writers by sa)
    Group3,    // MMI3 (HI/LO writers and PMTHI/PMTLO by sa)
    Pmfhl,     // PMFHL: pmfhlVariation = sa below 5, else 255
};

struct MmiRow {
    MmiKind kind = MmiKind::Unknown;
    FlagChange change{};
};

inline constexpr std::array<MmiRow, 64> kMmiRows = [] {
    std::array<MmiRow, 64> t{};
    // MADD, MADDU, 2, 3, MULT1, MULTU1, MADD1, MADDU1
    assignRows(t, {0, 1, 2, 3, 24, 25, 32, 33}, MmiRow{MmiKind::Plain, {kModifiesControl, 0}});
    // PLZCW, PSLLH, PSRLH, PSRAH, PSLLW, PSRLW, PSRAW
    assignRows(t, {4, 52, 54, 55, 60, 62, 63}, MmiRow{MmiKind::Plain, {}});
    t[8] = MmiRow{MmiKind::Group0, {}};
    t[9] = MmiRow{MmiKind::Group2, {}};
    // MFHI1, MFLO1
    assignRows(t, {16, 18}, MmiRow{MmiKind::Plain, {0, kModifiesControl}});
    // MTHI1, MTLO1, DIV1, DIVU1, PMTHL
    assignRows(t, {17, 19, 26, 27, 49}, MmiRow{MmiKind::Plain, {kModifiesControl, kModifiesGPR}});
    t[40] = MmiRow{MmiKind::Group1, {}};
    t[41] = MmiRow{MmiKind::Group3, {}};
    t[48] = MmiRow{MmiKind::Pmfhl, {}};
    return t;
}();

// MMI2 and MMI3 sub-functions (sa) with a rule of their own.
inline constexpr std::array<FlagChange, 32> kMmi2Rows = [] {
    std::array<FlagChange, 32> t{};
    // PMADDW, PMSUBW, PMULTW, PDIVW, PMADDH, PHMADH, PMSUBH, PHMSBH, PMULTH, PDIVBW
    assignRows(t, {0, 4, 12, 13, 16, 17, 20, 21, 28, 29}, FlagChange{kModifiesControl, 0});
    return t;
}();

inline constexpr std::array<FlagChange, 32> kMmi3Rows = [] {
    std::array<FlagChange, 32> t{};
    assignRows(t, {0, 12, 13}, FlagChange{kModifiesControl, 0});            // PMADDUW, PMULTUW, PDIVUW
    assignRows(t, {8, 9}, FlagChange{kModifiesControl, kModifiesGPR});      // PMTHI, PMTLO
    return t;
}();

inline constexpr uint8_t kPmfhlVariationCount = 5;
inline constexpr uint8_t kPmfhlInvalidVariation = 255;

// ---------------------------------------------------------------------------
// SPECIAL (opcode 0) by function.

enum class SpecialKind : uint8_t {
    Plain,   // its FlagChange alone
    Jr,      // also isReturn when rs = 31
};

struct SpecialRow {
    SpecialKind kind = SpecialKind::Plain;
    FlagChange change{0, 0, GprRule::FromRd};
};

inline constexpr std::array<SpecialRow, 64> kSpecialRows = [] {
    std::array<SpecialRow, 64> t{};  // any function not listed: modifiesGPR = rd != 0
    t[8] = SpecialRow{SpecialKind::Jr, {kIsJump | kHasDelaySlot | kModifiesControl, kModifiesGPR, GprRule::Keep}};
    t[9] = SpecialRow{SpecialKind::Plain,
                      {kIsJump | kIsCall | kHasDelaySlot | kModifiesControl, 0, GprRule::FromRd}};
    // MULT, MULTU (the R5900 also writes rd)
    assignRows(t, {24, 25}, SpecialRow{SpecialKind::Plain, {kModifiesControl, 0, GprRule::FromRd}});
    // SYSCALL, BREAK, SYNC, MTHI, MTLO, DIV, DIVU, MTSA, TGE, TGEU, TLT, TLTU, TEQ, TNE
    assignRows(t, {12, 13, 15, 17, 19, 26, 27, 41, 48, 49, 50, 51, 52, 54},
               SpecialRow{SpecialKind::Plain, {kModifiesControl, kModifiesGPR, GprRule::Keep}});
    // Not R5900 operations: nothing further.
    assignRows(t, {1, 5, 14, 21, 28, 29, 30, 31, 53, 55, 57, 61},
               SpecialRow{SpecialKind::Plain, {0, 0, GprRule::Keep}});
    return t;
}();

}  // namespace cindral::decode_tables
