#pragma once

// Forward dataflow over the explored node graph for the lean output form:
// which register lanes hold values that are already normalised (finite and
// not denormal) at every pc, and how many cycles at least separate a pair
// from the most recent clip-flag write. Also the classification of a pair's
// lower instruction that the lean writers share.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

// Known (normalised) lanes: masks x = 8, y = 4, z = 2, w = 1.
struct Known {
    std::array<uint8_t, 32> vfLanes{};
    uint8_t accLanes = 0;
    uint8_t qKnown = 0;
    uint8_t iKnown = 0;

    bool operator==(const Known&) const = default;

    static Known all();     // every lane, Q and I known
    static Known entry();   // only VF0 known
};

// Classes of a pair's lower instruction.
enum LowerKind : int {
    kLowerNone = 0,      // I bit, the lower NOP word or the zero word
    kLowerOrdinary = 1,  // loads, integer ops, moves, random numbers, reserved codes
    kLowerBranch = 2,    // B, BAL, JR, JALR, IBEQ ... IBGEZ
    kLowerXgkick = 3,
    kLowerFdiv = 4,      // DIV, SQRT, RSQRT
    kLowerEfu = 5,       // elementary functions
    kLowerWait = 6,      // WAITQ, WAITP
    kLowerClipWrite = 7, // FCSET
    kLowerClipRead = 8,  // FCEQ, FCAND, FCOR, FCGET
    kLowerFlags = 9,     // FSEQ FSSET FSAND FSOR FMEQ FMAND FMOR
    kLowerStore = 10,    // SQ, ISW, SQI, SQD, ISWR
};

int lowerKind(const VU1Interpreter::DecodedInstructionPair& pair);

// Instruction word fields shared by the lean writers.
namespace leanword {
inline uint32_t fd(uint32_t w) { return (w >> 6) & 0x1fu; }
inline uint32_t fs(uint32_t w) { return (w >> 11) & 0x1fu; }
inline uint32_t ft(uint32_t w) { return (w >> 16) & 0x1fu; }
inline uint32_t dest(uint32_t w) { return (w >> 21) & 0xfu; }
inline uint32_t opcode(uint32_t lower) { return lower >> 25; }
inline bool special(uint32_t w) { return (w & 0x3cu) == 0x3cu; }
inline uint32_t specialCode(uint32_t w) { return ((w >> 6) & 0x1fu) * 4u + (w & 3u); }
inline bool upperIsClip(uint32_t upper) { return special(upper) && specialCode(upper) == 0x1f; }
inline bool lowerSpecial2(uint32_t lower) { return opcode(lower) == 0x40 && special(lower); }
} // namespace leanword

// The lower word is an instruction (no I bit, not the NOP word, not zero).
bool lowerNamesInstruction(const VU1Interpreter::DecodedInstructionPair& pair);
// The lower word (of kind 1 or 10) has a register-cache form: LQ, SQ, ILW,
// ISW, IADDIU, ISUBIU, IADD, ISUB, IADDI, IAND, IOR, MOVE, MR32, LQI, SQI,
// LQD, SQD, MTIR, MFIR, ILWR, ISWR. Those that write no VF register leave
// every known lane as it is.
bool lowerHasRegisterCacheForm(uint32_t lower);
// The upper instruction writes VF0.
bool upperWritesVf0(uint32_t upper);
// The lower instruction writes VF0 (false when it names no instruction).
bool lowerWritesVf0(const VU1Interpreter::DecodedInstructionPair& pair);

// What the passes read.
struct LeanFlowInput {
    const std::vector<Node>& nodes;
    const std::vector<uint64_t>& entryNodes;
    const std::vector<uint8_t>& image;
    const VU1Interpreter& decoder;
    const std::set<uint32_t>& exactPcs;
    bool exact = false;
};

// The known lanes after the pair at `pc` (after its upper half alone when
// `upperOnly`).
Known transferKnown(const LeanFlowInput& input, uint32_t pc, const Known& in, bool upperOnly);

struct KnownFields {
    std::vector<Known> perNode;
    std::vector<bool> reached;
    std::map<uint32_t, Known> byPc;
};

// Known lanes of every node from the entries, and their meet per pc.
KnownFields knownFieldPass(const LeanFlowInput& input);

struct ClipAges {
    std::vector<uint8_t> perNode;
    std::map<uint32_t, uint32_t> byPc;   // smallest stall + age of the pc's supported nodes
};

// Fewest cycles from the last clip-flag write to each node's entry (255: none seen).
ClipAges clipAgePass(const LeanFlowInput& input);

// Known lanes of the upper fs (bits 0-3), ft (4-7), ACC (8-11), Q (12), I (13).
uint32_t upperKnownMask(const LeanFlowInput& input, const std::map<uint32_t, Known>& knownByPc, uint32_t pc);
// Known lanes of the lower fs (bits 0-3) and ft (4-7) as the lower half reads them.
uint32_t fdivKnownMask(const LeanFlowInput& input, const std::map<uint32_t, Known>& knownByPc, uint32_t pc);
