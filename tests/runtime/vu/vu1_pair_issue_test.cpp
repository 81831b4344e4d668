// Issue timing of dependent pairs driven through the executor: the cycle at
// which the second pair issues after the first issued at cycle 0.

#include <gtest/gtest.h>

#include "runtime/vu/vu_test_machine.h"

namespace {

// One pair of dependent pairs and the cycle at which the second one must issue; 1 means it does
// not stall.
struct IssueCase {
    const char* what;
    const char* upper1;
    const char* lower1;
    const char* upper2;
    const char* lower2;
    uint64_t issue;  // cycle at which the second pair issues
};

// A stalled read waits until the result lands (FMAC 4, ILW 4, DIV 7, RSQRT 13, ESIN 29 for WAITP).
// A write to a register that still has a result pending, a read of another lane, a read of the LQI
// pointer and a read of Q all issue at once. A second EFU op waits only until the unit is free,
// one cycle less than the first op's latency (ESIN 29 gives 28).
const IssueCase kCases[] = {
    {"VF result read by the next upper", "ADD.x VF01, VF02, VF03", "NOP", "MUL.x VF04, VF01, VF01", "NOP", 4},
    {"other lanes are not waited for", "ADD.x VF01, VF02, VF03", "NOP", "MUL.y VF04, VF01, VF01", "NOP", 1},
    {"writing a pending register", "ADD.x VF01, VF02, VF03", "NOP", "ADD.x VF01, VF02, VF03", "NOP", 1},
    {"integer result", "NOP", "IADDIU VI01, VI00, 5", "NOP", "IADD VI02, VI01, VI01", 1},
    {"integer load", "NOP", "ILW.x VI01, 0(VI00)", "NOP", "IADD VI02, VI01, VI00", 4},
    {"LQI pointer", "NOP", "LQI.xyzw VF01, (VI02++)", "NOP", "IADD VI03, VI02, VI00", 1},
    {"LQI data", "NOP", "LQI.xyzw VF01, (VI02++)", "NOP", "MOVE.xyzw VF05, VF01", 4},
    {"MOVE result", "NOP", "MOVE.xyzw VF01, VF02", "ADD.w VF04, VF01, VF00", "NOP", 4},
    {"ACC result", "ADDA.x ACC, VF02, VF03", "NOP", "MADD.x VF04, VF02, VF03", "NOP", 1},
    {"FDIV busy", "NOP", "DIV Q, VF00w, VF00w", "NOP", "SQRT Q, VF00w", 7},
    {"RSQRT busy", "NOP", "RSQRT Q, VF00w, VF00w", "NOP", "WAITQ", 13},
    {"WAITQ", "NOP", "DIV Q, VF00w, VF00w", "NOP", "WAITQ", 7},
    {"Q readers do not wait", "NOP", "DIV Q, VF00w, VF00w", "MULq.x VF01, VF00, Q", "NOP", 1},
    {"EFU busy", "NOP", "ESIN P, VF00w", "NOP", "EATAN P, VF00w", 28},
    {"WAITP", "NOP", "ESIN P, VF00w", "NOP", "WAITP", 29},
    {"EFU after a short EFU", "NOP", "ERCPR P, VF00w", "NOP", "ESQRT P, VF00w", 11},
    {"XGKICK while a transfer runs", "NOP", "XGKICK VI00", "NOP", "XGKICK VI00", 5},
    {"other lower beside a transfer", "NOP", "XGKICK VI00", "NOP", "IADDIU VI01, VI00, 1", 1},
};

TEST(VuPairIssue, SecondPairIssueCycle)
{
    for (const IssueCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh machine per case keeps queues and timing from carrying over.
        vutest::VuMachine m(VU1Interpreter::Unit::VU1, 16384, 16384);
        // Quadword 0: a GIF tag with IMAGE data of 2 quadwords and EOP (3 quadwords).
        m.setDataWord(0, 2u | 0x8000u);
        m.setDataWord(4, 0x08000000u);
        vutest::VuProgram p;
        p.pair(c.upper1, c.lower1);
        p.pair(c.upper2, c.lower2);
        p.exit();
        m.load(p);
        // Gives the LQI rows a pointer register to step.
        m.vu.state.vi[2] = 4;
        // step returns false while the program has not exited; after the first pair the cycle is
        // 1, so after the second, cycle - 1 is that pair's issue cycle.
        ASSERT_FALSE(m.step());
        ASSERT_EQ(m.vu.cycle, 1u);
        ASSERT_FALSE(m.step());
        EXPECT_EQ(m.vu.cycle - 1, c.issue);
        // Both the program and any pending transfer must finish within 1000 cycles.
        EXPECT_TRUE(m.run(1000));
        EXPECT_TRUE(m.drain(1000));
    }
}

} // namespace
