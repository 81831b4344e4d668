#pragma once

// Helpers of the MMI and VU0 macro-mode tests: encoders, translation of one
// word, and a runner of translated VU0 code on a full VU0 register state.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace codegen_test {

// MMI word: opcode 28 with the sub-function in sa.
inline uint32_t mmiWord(uint32_t function, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (28u << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}

// VU0 macro operation of the first table (function 0 to 59).
inline uint32_t vu0Word(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t function) {
    return (18u << 26) | ((16u | dest) << 21) | (ft << 16) | (fs << 11) | (fd << 6) | function;
}
// VU0 macro operation of the second table by its index (0 to 127).
inline uint32_t vu0Special2(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t index) {
    return vu0Word(dest, ft, fs, index >> 2, 60u | (index & 3));
}
// COP2 transfer (QMFC2 1, CFC2 2, QMTC2 5, CTC2 6).
inline uint32_t cop2Transfer(uint32_t format, uint32_t rt, uint32_t rd) {
    return (18u << 26) | (format << 21) | (rt << 16) | (rd << 11);
}

// The translation of one word at 0x100000 by a fresh generator.
std::string translateWord(uint32_t word);

// An encoding without a template: its reason and any text appended after the
// throwing statement.
struct UnhandledCase {
    uint32_t word;
    std::string reason;
    std::string appended;
};
// Translates each word at 0x2000 in function "guest_fn" with a reporter and
// expects the throwing statement and one unhandled-instruction event each.
void expectUnhandled(const std::vector<UnhandledCase>& cases);

// Full VU0 state next to the general registers.
struct Vu0State {
    std::array<std::array<uint32_t, 4>, 32> vf{{{0, 0, 0, 0x3F800000u}}};  // x, y, z, w bits; VF0 = (0, 0, 0, 1)
    std::array<uint16_t, 16> vi{};
    std::array<uint32_t, 4> acc{};
    std::array<uint32_t, 4> r{0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
    uint32_t q = 0, i = 0;
    uint32_t status = 0, mac = 0, clip = 0, cmsar0 = 0, cmsar1 = 0, fbrst = 0, tpc = 0, vpuStat = 0, pc = 0;
    std::array<std::array<uint64_t, 2>, 32> gpr{};
    std::vector<uint32_t> memory = std::vector<uint32_t>(1024, 0);  // VU0 data memory, 4 KiB
    std::vector<uint32_t> ram = std::vector<uint32_t>(64, 0);       // main memory from kVu0RamBase
};

inline constexpr uint32_t kVu0RamBase = 0x80000;

class Vu0Runner {
public:
    // `body` is translated code run with rdram, ctx and runtime in scope.
    size_t addCase(const std::string& body, const Vu0State& initial);
    bool run(const std::string& name);

    std::vector<Vu0State> results;
    std::string diagnostics;

private:
    std::vector<std::string> bodies_;
    std::vector<Vu0State> initial_;
};

}  // namespace codegen_test
