#pragma once
// The five FMAC lane operations as one enumeration, and the interpreter's
// float function for each, for the tests that compare it with an oracle.

#include <cstdint>

#include "runtime/vu/vu_float.h"

namespace vutest {

enum class FmacOp { Add, Sub, Mul, Madd, Msub };

inline const char* fmacOpName(FmacOp op) {
    static const char* const names[] = {"ADD", "SUB", "MUL", "MADD", "MSUB"};
    return names[int(op)];
}

// The interpreter's lane result on raw operand bits (acc is used by the
// multiply-add forms only).
inline vu::LaneResult fmacModel(FmacOp op, uint32_t acc, uint32_t a, uint32_t b) {
    const float fa = vu::bitsFloat(a), fb = vu::bitsFloat(b), fc = vu::bitsFloat(acc);
    switch (op) {
    case FmacOp::Add: return vu::fmacAdd(fa, fb);
    case FmacOp::Sub: return vu::fmacSub(fa, fb);
    case FmacOp::Mul: return vu::fmacMul(fa, fb);
    case FmacOp::Madd: return vu::fmacMadd(fc, fa, fb);
    case FmacOp::Msub: return vu::fmacMsub(fc, fa, fb);
    }
    return {};
}

}  // namespace vutest
