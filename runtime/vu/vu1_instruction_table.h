#pragma once

// One table of every VU instruction. The pair decoder and the pair executor
// both identify an instruction word through identifyUpper / identifyLower, so
// the two never disagree about which encodings exist.

#include <cstdint>
#include <string_view>

#include "runtime/vu/vu1_native_pipeline.h"

namespace vu1 {

// Upper (FMAC) operations. The broadcast forms (…bc) take their lane from
// bits 1-0 of the word; ITOF/FTOI variants are separate operations.
enum class UpperOp : uint8_t {
    ADDbc, SUBbc, MADDbc, MSUBbc, MAXbc, MINIbc, MULbc,
    MULq, MAXi, MULi, MINIi, ADDq, MADDq, ADDi, MADDi, SUBq, MSUBq, SUBi, MSUBi,
    ADD, MADD, MUL, MAX, SUB, MSUB, OPMSUB, MINI,
    ADDAbc, SUBAbc, MADDAbc, MSUBAbc,
    ITOF0, ITOF4, ITOF12, ITOF15, FTOI0, FTOI4, FTOI12, FTOI15,
    MULAbc, MULAq, ABS, MULAi, CLIP,
    ADDAq, MADDAq, ADDAi, MADDAi, SUBAq, MSUBAq, SUBAi, MSUBAi,
    ADDA, MADDA, MULA, SUBA, MSUBA, OPMULA,
    NOP,
    Reserved,
    Count
};

// Lower operations.
enum class LowerOp : uint8_t {
    LQ, SQ, ILW, ISW, IADDIU, ISUBIU,
    FCEQ, FCSET, FCAND, FCOR, FSEQ, FSSET, FSAND, FSOR, FMEQ, FMAND, FMOR, FCGET,
    B, BAL, JR, JALR, IBEQ, IBNE, IBLTZ, IBGTZ, IBLEZ, IBGEZ,
    IADD, ISUB, IADDI, IAND, IOR,
    MOVE, MR32, LQI, SQI, LQD, SQD, DIV, SQRT, RSQRT, WAITQ, MTIR, MFIR, ILWR, ISWR,
    RNEXT, RGET, RINIT, RXOR, MFP, XTOP, XITOP, XGKICK,
    ESADD, ERSADD, ELENG, ERLENG, EATANxy, EATANxz, ESUM, ESQRT, ERSQRT, ERCPR, WAITP,
    ESIN, EATAN, EEXP,
    Reserved,
    Count
};

// Operand shape of an upper arithmetic operation (how its sources are read).
enum class UpperShape : uint8_t {
    None,       // NOP, reserved
    Broadcast,  // fs with dest, ft with the bc lane
    Scalar,     // fs with dest; Q or I operand
    Vector,     // fs and ft with dest
    Outer,      // fs with dest, ft with xyz
    Convert,    // ITOF, FTOI, ABS: fs with dest, result in ft
    Clip,       // fs xyz, ft w
};

// Where an encoding lives: the upper opcode (bits 5-0), the upper index
// (opcodes 0x3C-0x3F: bits 10-6 times 4 plus bits 1-0), the lower opcode
// (bits 31-25), the lower function of opcode 0x40 (bits 5-0) or the lower
// index (opcode 0x40, functions 0x3C-0x3F).
enum class Space : uint8_t { UpperOpcode, UpperIndex, LowerOpcode, LowerFunction, LowerIndex, None };

struct UpperInfo {
    std::string_view name;
    Space space;
    uint8_t code;     // first code of the operation in its space
    uint8_t count;    // consecutive codes (4 for the broadcast forms)
    UpperShape shape;
    bool writesAcc;   // result goes to ACC instead of a VF register
    bool readsAcc;    // multiply-add / multiply-subtract forms
};

// How a lower instruction names one operand.
enum class VfField : uint8_t { None, FsDest, FsFsf, FtFtf, FsXyzw, FtDest, FsXyz, FsXy, FsXz };
enum class ViField : uint8_t { None, Is, It, Id, Vi1 };

struct LowerInfo {
    std::string_view name;
    Space space;
    uint8_t code;
    VfField vfRead0;
    VfField vfRead1;
    VfField vfWrite;     // FtDest or None
    ViField viRead0;
    ViField viRead1;
    ViField viWrite;
    uint8_t latency;
    uint8_t viLatency;
    Vu1Native::Pipeline pipeline;
    bool integerOp;
    bool readsClip;
    bool writesClip;
    bool waitQ;
    bool waitP;
    bool vu1Only;        // reserved on VU0
};

// Identifies the upper instruction of a word (bits 31-27 are ignored).
UpperOp identifyUpper(uint32_t word);
// Identifies the lower instruction of a word. The lower NOP word 0x8000033c
// identifies as MOVE (with dest 0); the unit is not considered here.
LowerOp identifyLower(uint32_t word);

const UpperInfo& upperInfo(UpperOp op);
const LowerInfo& lowerInfo(LowerOp op);

// Broadcast lane of an upper word (x = 0 … w = 3) and as a lane mask.
inline uint32_t upperBc(uint32_t word) { return word & 3u; }
inline uint8_t laneMaskOf(uint32_t lane) { return static_cast<uint8_t>(8u >> (lane & 3u)); }

} // namespace vu1
