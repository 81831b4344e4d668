#pragma once

// Small helpers shared by the fuzz targets of this library.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace cindral::fuzz {

// Sends std::cerr nowhere, so that the decoder's notices about unknown MMI
// functions do not flood the fuzzer's output.
inline void silenceStandardError() {
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return c; }
    };
    static NullBuffer sink;
    std::cerr.rdbuf(&sink);
}

// Stops the fuzzer on a broken invariant.
inline void check(bool condition) {
    if (!condition) std::abort();
}

inline uint32_t wordAt(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace cindral::fuzz
