// Every upper and lower index: the decoder's reserved flag and the
// executor's reserved report agree, and the registers the executor changes
// are the ones the decoder's usage names.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "vu_test_machine.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

struct Word {
    uint32_t value;
    bool upper;
};

std::vector<Word> everyIndex() {
    std::vector<Word> words;
    for (uint32_t funct = 0; funct < 0x40; ++funct) words.push_back({funct, true});
    for (uint32_t index = 0; index < 0x80; ++index)
        words.push_back({((index >> 2) << 6) | 0x3c | (index & 3), true});
    // Lower words keep register fields at 1 so that no operation is a NOP word.
    for (uint32_t opcode = 0; opcode < 0x80; ++opcode)
        if (opcode != 0x40) words.push_back({opcode << 25 | 1u << 16 | 1u << 11, false});
    for (uint32_t funct = 0; funct < 0x3c; ++funct) words.push_back({0x80000000u | 1u << 16 | 1u << 11 | funct, false});
    for (uint32_t index = 0; index < 0x80; ++index)
        words.push_back({0x80000000u | 1u << 16 | 1u << 11 | ((index >> 2) << 6) | 0x3c | (index & 3), false});
    return words;
}

// Decodes and runs the word alone; returns {decoder reserved, executor reported}.
// On the way, checks that no register outside the usage changed: VF results
// are still queued after one pair, VI results of latency 1 have landed.
std::pair<bool, bool> classify(Unit unit, const Word& w) {
    auto m = std::make_unique<VuMachine>(unit, 16384, 16384);
    for (unsigned r = 1; r < 16; ++r) m->vu.state.vi[r] = int32_t(r * 3);
    for (unsigned r = 1; r < 32; ++r) m->setVf(r, float(r), -float(r), 0.5f, 2.0f);
    const VU1State before = m->vu.state;
    const uint32_t lower = w.upper ? kLowerFill : w.value;
    const uint32_t upper = w.upper ? w.value : kUpperNop;
    std::memcpy(m->code.data(), &lower, 4);
    std::memcpy(m->code.data() + 4, &upper, 4);
    const auto pair = m->vu.decodeInstructionPair(m->code.data(), 0);
    const bool decoded = w.upper ? pair.upperUsage.reserved : pair.lowerUsage.reserved;
    testing::internal::CaptureStderr();
    m->vu.executePair(pair, m->data.data(), 16384, unusedGs(), nullptr, 16384);
    testing::internal::GetCapturedStderr();
    const VU1State& after = m->vu.state;
    EXPECT_EQ(std::memcmp(before.vf, after.vf, sizeof before.vf), 0) << std::hex << w.value;
    for (unsigned r = 1; r < 16; ++r)
        if (before.vi[r] != after.vi[r]) {
            EXPECT_TRUE(pair.lowerUsage.viWriteMask & (1u << r)) << std::hex << w.value;
        }
    return {decoded, m->vu.reservedReported != 0};
}

TEST(DecodeCoverage, DecoderAndExecutorAgreeOnVu1) {
    unsigned reservedUpper = 0, reservedLower = 0;
    for (const Word& w : everyIndex()) {
        const auto [decoded, reported] = classify(Unit::VU1, w);
        EXPECT_EQ(decoded, reported) << (w.upper ? "upper " : "lower ") << std::hex << w.value;
        (w.upper ? reservedUpper : reservedLower) += decoded;
    }
    // Upper: funct 0x30-0x3b and index 0x2b, 0x31-0x7f.
    EXPECT_EQ(reservedUpper, 12u + 1u + 79u);
    // Lower: 127 opcodes minus the 28 listed; funct 0x00-0x2f, 0x33, 0x36-0x3b;
    // indices below 0x30, 0x32, 0x33, 0x44-0x63, 0x65-0x67, 0x6a, 0x6b, 0x6d-0x6f, 0x77, 0x7f.
    EXPECT_EQ(reservedLower, (127u - 28u) + (48u + 1u + 6u) + (48u + 2u + 32u + 3u + 2u + 3u + 1u + 1u));
}

TEST(DecodeCoverage, Vu0ReservesOnlyTheVu1Operations) {
    // The executor runs EFU, WAITP, MFP and XGKICK on any unit; the decoder
    // reserves them on VU0. Nothing else depends on the unit.
    const std::set<uint32_t> vu1Only = {0x64, 0x6c, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
                                        0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e};
    for (const Word& w : everyIndex()) {
        const auto [decoded, reported] = classify(Unit::VU0, w);
        const bool extended = !w.upper && (w.value >> 25) == 0x40 && (w.value & 0x3c) == 0x3c;
        const uint32_t index = ((w.value >> 6) & 31) * 4 + (w.value & 3);
        if (extended && vu1Only.count(index)) {
            EXPECT_TRUE(decoded && !reported) << std::hex << w.value;
        } else {
            EXPECT_EQ(decoded, reported) << (w.upper ? "upper " : "lower ") << std::hex << w.value;
        }
    }
}

}  // namespace
}  // namespace vutest
