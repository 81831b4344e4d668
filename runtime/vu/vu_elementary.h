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

// One row per elementary-function encoding (lower extended index).
struct EfuInfo {
    uint8_t index;     // extended index of the lower word
    EfuOp op;
    uint8_t latency;   // cycles until P holds the result
    uint8_t laneMask;  // lanes of fs read (0 = the fsf lane)
    const char* name;
};

inline constexpr EfuInfo kEfuTable[] = {
    {0x70, EfuOp::Esadd, 11, 0xe, "ESADD"},   {0x71, EfuOp::Ersadd, 18, 0xe, "ERSADD"},
    {0x72, EfuOp::Eleng, 18, 0xe, "ELENG"},   {0x73, EfuOp::Erleng, 24, 0xe, "ERLENG"},
    {0x74, EfuOp::EatanXY, 54, 0xc, "EATANxy"}, {0x75, EfuOp::EatanXZ, 54, 0xa, "EATANxz"},
    {0x76, EfuOp::Esum, 12, 0xf, "ESUM"},     {0x78, EfuOp::Esqrt, 12, 0, "ESQRT"},
    {0x79, EfuOp::Ersqrt, 18, 0, "ERSQRT"},   {0x7a, EfuOp::Ercpr, 12, 0, "ERCPR"},
    {0x7c, EfuOp::Esin, 29, 0, "ESIN"},       {0x7d, EfuOp::Eatan, 54, 0, "EATAN"},
    {0x7e, EfuOp::Eexp, 44, 0, "EEXP"},
};

// The row of an extended index, or null when it is not an elementary function.
const EfuInfo* findEfu(uint32_t extendedIndex);

// Computes an elementary function on the four lanes of fs (x, y, z, w) with
// `fsf` selecting the lane of the single-operand functions.
float efuCompute(EfuOp op, const float fs[4], unsigned fsf);

// The polynomial kernels, on already clamped arguments, before the result clamp.
float sineSeries(float a);
float arctanSeries(float t);
float expSeries(float a);

}  // namespace vu
