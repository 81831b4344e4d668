#pragma once

#include <cstdint>

namespace Vu1Native {

// The unit that executes one VU instruction. The recompiler prints these
// values into generated code, so the numbering is fixed.
enum class Pipeline : uint8_t {
    None = 0,       // no lower instruction (NOP word, zero word, I-bit pair, reserved)
    Fmac = 1,       // every upper instruction; lower MOVE, MR32, MFIR, MFP, RNEXT, RGET, FCSET, FSSET
    LoadStore = 2,  // LQ, SQ, LQI, LQD, SQI, SQD, ILW, ISW, ILWR, ISWR
    Fdiv = 3,       // DIV, SQRT, RSQRT, WAITQ
    Efu = 4,        // elementary functions and WAITP
    Integer = 5,    // integer arithmetic, flag tests, MTIR, RINIT, RXOR, XTOP, XITOP
    Branch = 6,     // B, BAL, JR, JALR, IBEQ, IBNE, IBLTZ, IBGTZ, IBLEZ, IBGEZ
    Xgkick = 7,     // XGKICK
};

} // namespace Vu1Native
