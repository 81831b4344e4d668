#pragma once
// FDIV (Q) and elementary-function (P) arithmetic of the vector unit: pure
// single-precision functions on raw lane values. Operands are clamped inside;
// the returned values have passed the result clamp.

#include <cstdint>

namespace vu {

// An FDIV result: the value for Q and the status I (0x10) / D (0x20) bits.
struct FdivResult {
    float value;
    uint32_t statusBits;
};

FdivResult fdivDiv(float s, float t);
FdivResult fdivSqrt(float t);
FdivResult fdivRsqrt(float s, float t);

// The elementary functions, by the operation they compute.
enum class EfuOp : uint8_t {
    Esadd, Ersadd, Eleng, Erleng, EatanXY, EatanXZ, Esum,
    Ersqrt, Esqrt, Esin, Ercpr, Eatan, Eexp,
};

// Computes an elementary function on the four lanes of fs (x, y, z, w) with
// `fsf` selecting the lane of the single-operand functions.
float efuCompute(EfuOp op, const float fs[4], unsigned fsf);

// The polynomial kernels, on already clamped arguments, before the result clamp.
float sineSeries(float a);
float arctanSeries(float t);
float expSeries(float a);

}  // namespace vu
