// The one float-to-integer conversion of the rasteriser: rounds as asked,
// then saturates into [lo, hi]; NaN gives 0.
#pragma once

#include <cmath>
#include <cstdint>

enum class GSRounding { Trunc, Floor, Ceil, Nearest };  // Nearest: halves away from zero

inline std::int64_t gsSaturatingConvert(double v, std::int64_t lo, std::int64_t hi, GSRounding mode) {
    if (std::isnan(v)) return 0;
    switch (mode) {
    case GSRounding::Trunc: v = std::trunc(v); break;
    case GSRounding::Floor: v = std::floor(v); break;
    case GSRounding::Ceil: v = std::ceil(v); break;
    case GSRounding::Nearest: v = std::round(v); break;
    }
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(v);
}

// Ranges the rasteriser converts into.
inline constexpr std::int64_t kGSCoordMin = -(std::int64_t{1} << 30);  // screen and texel coordinates
inline constexpr std::int64_t kGSCoordMax = std::int64_t{1} << 30;
inline constexpr std::int64_t kGSU16Max = 0xFFFF;
inline constexpr std::int64_t kGSU32Max = 0xFFFFFFFF;

inline int gsToCoord(double v, GSRounding mode) {
    return static_cast<int>(gsSaturatingConvert(v, kGSCoordMin, kGSCoordMax, mode));
}
inline std::uint8_t gsToByte(double v, GSRounding mode = GSRounding::Trunc) {
    return static_cast<std::uint8_t>(gsSaturatingConvert(v, 0, 255, mode));
}
inline std::uint16_t gsToU16(double v, GSRounding mode = GSRounding::Trunc) {
    return static_cast<std::uint16_t>(gsSaturatingConvert(v, 0, kGSU16Max, mode));
}
inline std::uint32_t gsToU32(double v) {
    return static_cast<std::uint32_t>(gsSaturatingConvert(v, 0, kGSU32Max, GSRounding::Trunc));
}
