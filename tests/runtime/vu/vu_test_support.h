#pragma once

// Helpers shared by the interpreter tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/support/ps2_log.h"
#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_machine.h"

namespace vutest {

// Decodes the two words as a pair at offset 8 of a small code buffer.
inline VU1Interpreter::DecodedInstructionPair decodeWords(const VU1Interpreter& vu, uint32_t lower, uint32_t upper)
{
    uint8_t code[24] = {};
    for (int k = 0; k < 4; ++k) {
        code[8 + k] = uint8_t(lower >> (8 * k));
        code[12 + k] = uint8_t(upper >> (8 * k));
    }
    return vu.decodeInstructionPair(code, 8);
}

// Collects the report lines written to standard error and to the runtime log
// between construction and finish().
class ReportCapture {
public:
    ReportCapture()
    {
        ps2_log::set_runtime_log_paused(false);
        ps2_log::clear_runtime_log();
        testing::internal::CaptureStderr();
    }
    struct Result {
        std::string stderrText;
        std::vector<std::string> logLines;
    };
    Result finish()
    {
        Result r;
        r.stderrText = testing::internal::GetCapturedStderr();
        for (const ps2_log::RuntimeLogEntry& e : ps2_log::runtime_log_snapshot())
            r.logLines.push_back(e.text);
        return r;
    }
};

} // namespace vutest

namespace vutest {

// An interpreter with its own zeroed data memory attached.
struct AttachedVu {
    explicit AttachedVu(VU1Interpreter::Unit unit = VU1Interpreter::Unit::VU1, uint32_t size = 16384)
        : data(size, 0), vu(std::make_unique<VU1Interpreter>(unit))
    {
        vu->dataMemory = data.data();
        vu->dataSize = size;
        vu->resetScheduler();
    }
    // Executes the pair of the two words at the current pc.
    bool run(uint32_t lower, uint32_t upper, uint32_t codeSize = 16384)
    {
        const auto pair = decodeWords(*vu, lower, upper);
        return vu->executePair(pair, data.data(), uint32_t(data.size()), unusedGs(), nullptr, codeSize);
    }
    // Advances the clock one cycle at a time (committing and moving XGKICK)
    // until `target`.
    void advanceTo(uint64_t target)
    {
        while (vu->cycle < target) {
            ++vu->cycle;
            vu->state.cycleMirror = vu->cycle;
            vu->commitReadyPipelines();
            if (vu->xgkickActive)
                vu->progressXgkick(1);
        }
    }
    std::vector<uint8_t> data;
    std::unique_ptr<VU1Interpreter> vu;
};

} // namespace vutest

namespace vutest {

// Architectural registers equal bit for bit (the cycle mirror is left out).
inline bool sameRegisters(const VU1State& a, const VU1State& b)
{
    return std::memcmp(a.vf, b.vf, sizeof a.vf) == 0 && std::memcmp(a.vi, b.vi, sizeof a.vi) == 0 &&
           std::memcmp(a.acc, b.acc, sizeof a.acc) == 0 && std::memcmp(&a.q, &b.q, 4) == 0 &&
           std::memcmp(&a.p, &b.p, 4) == 0 && std::memcmp(&a.i, &b.i, 4) == 0 && a.r == b.r && a.pc == b.pc &&
           a.mac == b.mac && a.clip == b.clip && a.status == b.status && a.eBitSeen == b.eBitSeen &&
           a.stopAfterDelaySlot == b.stopAfterDelaySlot && a.dBitEnabled == b.dBitEnabled &&
           a.tBitEnabled == b.tBitEnabled && a.dHalt == b.dHalt && a.tHalt == b.tHalt && a.top == b.top &&
           a.itop == b.itop && a.branchPending == b.branchPending && a.branchTarget == b.branchTarget &&
           a.branchDelay == b.branchDelay;
}

} // namespace vutest
