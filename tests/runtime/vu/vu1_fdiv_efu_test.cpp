// FDIV and EFU instructions in pairs: Q and P values with their latencies,
// the I/D status bits, the waits, MFP, and the EFU slot overflow.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/vu/vu_float.h"
#include "vu_test_machine.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;
// Returns a float's raw bits so results compare exactly, keeping -0 apart from 0 and the saturated
// 0x7f7fffff apart from ordinary values.
uint32_t B(float f) { return vu::floatBits(f); }

// One FDIV row: s and t seed VF01.x and VF02.x, q and status are what the unit holds once the
// result lands, and latency is the landing cycle for an issue at cycle 0.
struct QCase {
    const char* text;
    float s, t;
    uint32_t q;
    uint32_t status;
    unsigned latency;
};

// A nonzero divided by zero gives the largest float with the quotient's sign and status 0x820,
// while 0 / -0, a negative root operand and RSQRT by zero give status 0x410. SQRT of -4 still
// yields 2 and RSQRT of 1, -4 yields 0.5. RSQRT lands at 13, the others at 7.
TEST(FdivOps, QValuesStatusAndLatency) {
    const QCase cases[] = {
        {"DIV Q, VF01x, VF02x", 1.0f, 0.0f, 0x7f7fffff, 0x820, 7},
        {"DIV Q, VF01x, VF02x", -1.0f, 0.0f, 0xff7fffff, 0x820, 7},
        {"DIV Q, VF01x, VF02x", 0.0f, -0.0f, 0xff7fffff, 0x410, 7},
        {"DIV Q, VF01x, VF02x", 6.0f, 4.0f, B(1.5f), 0, 7},
        {"SQRT Q, VF02x", 0.0f, -4.0f, B(2.0f), 0x410, 7},
        {"SQRT Q, VF02x", 0.0f, -0.0f, 0, 0, 7},
        {"RSQRT Q, VF01x, VF02x", 1.0f, 4.0f, B(0.5f), 0, 13},
        {"RSQRT Q, VF01x, VF02x", 1.0f, -4.0f, B(0.5f), 0x410, 13},
        {"RSQRT Q, VF01x, VF02x", -0.0f, 0.0f, 0xff7fffff, 0x410, 13},
    };
    for (const QCase& c : cases) {
        // A fresh machine per row, so Q and status start from their reset values.
        VuMachine m{Unit::VU1, 16384, 16384};
        m.setVf(1, c.s, 0, 0, 0);
        m.setVf(2, c.t, 0, 0, 0);
        VuProgram p;
        p.lower(c.text);
        p.exit();
        m.load(p);
        m.step();  // issues at cycle 0
        // The pair issues at cycle 0, so the ready cycle equals the latency.
        EXPECT_EQ(m.vu.fdivPending.readyCycle, c.latency) << c.text;
        while (m.vu.cycle < c.latency - 1) m.tick();
        // One cycle short of the latency, Q still holds its reset value 1.0.
        EXPECT_EQ(B(m.vu.state.q), B(1.0f)) << c.text << ": not before its latency";
        m.tick();
        EXPECT_EQ(B(m.vu.state.q), c.q) << c.text;
        EXPECT_EQ(m.vu.state.status, c.status) << c.text;
    }
}

// The final 0x800 shows that the first DIV's divide-by-zero sticky bit survives, while the valid 2
// / 1 clears the non-sticky bit that DIV had set.
TEST(FdivOps, ALaterDivisionClearsDButKeepsDs) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.setVf(1, 1.0f, 2.0f, 0, 0);
    VuProgram p;
    p.lower("DIV Q, VF01x, VF00x");  // divide by zero
    p.lower("DIV Q, VF01y, VF01x");  // waits for the first, then 2 / 1
    p.exit();
    ASSERT_TRUE(m.execute(p));
    EXPECT_EQ(m.vu.state.q, 2.0f);
    EXPECT_EQ(m.vu.state.status, 0x800u);
    // Each DIV takes 7 cycles and the second cannot issue until the first lands, so at least 7 + 7
    // = 14 cycles pass.
    EXPECT_GE(m.vu.cycle, 14u);  // the second DIV stalled until the first landed
}

// Each row runs one EFU instruction, waits with WAITP, then copies P to VF02. For example, ESADD
// of (1, 2, 2) is 1 + 4 + 4 = 9, and ELENG of (3, 4) is 5.
TEST(EfuOps, PValuesThroughWaitpAndMfp) {
    const struct {
        const char* text;
        float x, y, z, w;
        uint32_t p;
    } cases[] = {
        {"ESADD P, VF01", 1, 2, 2, 0, B(9.0f)},
        {"ERSADD P, VF01", 1, 1, 0, 0, B(0.5f)},
        {"ELENG P, VF01", 3, 4, 0, 0, B(5.0f)},
        {"ERLENG P, VF01", 3, 4, 0, 0, 0x3e4ccccd},
        {"ESUM P, VF01", 1, 2, 3, 4, B(10.0f)},
        {"ESQRT P, VF01w", 0, 0, 0, 16, B(4.0f)},
        {"ERSQRT P, VF01x", 4, 0, 0, 0, B(0.5f)},
        {"ERCPR P, VF01y", 0, 4, 0, 0, B(0.25f)},
        {"EEXP P, VF01x", 0, 0, 0, 0, B(1.0f)},
        {"ESIN P, VF01x", 0, 0, 0, 0, 0},
        {"EATAN P, VF01z", 0, 0, 1, 0, 0x3f490fdb},
        {"EATANxy P, VF01", 4, 3, 0, 0, 0x3f24bc7d},
        {"EATANxz P, VF01", 4, 0, 3, 0, 0x3f24bc7d},
    };
    for (const auto& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        m.setVf(1, c.x, c.y, c.z, c.w);
        VuProgram p;
        p.lower(c.text);
        p.lower("WAITP");
        p.lower("MFP.xyzw VF02, P");
        p.exit();
        ASSERT_TRUE(m.execute(p));
        EXPECT_EQ(B(m.vu.state.p), c.p) << c.text;
        // MFP.xyzw writes P to every lane, and lanes 0 and 3 check both ends.
        EXPECT_EQ(m.vfBits(2, 0), c.p) << c.text;
        EXPECT_EQ(m.vfBits(2, 3), c.p) << c.text;
    }
}

TEST(EfuOps, LatencyBusyCycleAndSlotOverflow) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // Starting at cycle 100 makes the offsets visible: EATAN keeps the unit busy until 153 and
    // lands its result at 154, one cycle after the busy window.
    m.vu.cycle = 100;
    m.setVf(1, 1, 0, 0, 0);
    VuProgram p;
    p.lower("EATAN P, VF01x");
    p.exit();
    m.load(p);
    m.step();
    EXPECT_EQ(m.vu.efuBusyUntil, 153u);
    EXPECT_EQ(m.vu.efuPending[0].readyCycle, 154u);

    // Two results in flight: a third is reported and lost.
    VuMachine full{Unit::VU1, 16384, 16384};
    // Both pending slots hold results due at cycle 1000, so the ESUM finds no free slot.
    full.vu.efuPending[0] = {1000, 1, 0, true};
    full.vu.efuPending[1] = {1000, 2, 0, true};
    full.vu.efuPendingCount = 2;
    full.vu.nextCommitCycle = 1000;
    VuProgram q;
    q.lower("ESUM P, VF00");
    q.exit();
    full.load(q);
    testing::internal::CaptureStderr();
    full.step();
    // The overflow is reported on stderr in the reserved-lower form, with the pair's cycle, PC and
    // instruction word.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffff9\n");
    // The rejected ESUM neither marks the unit busy nor adds a third pending entry.
    EXPECT_EQ(full.vu.efuBusyUntil, 0u);
    EXPECT_EQ(full.vu.efuPendingCount, 2u);
}

TEST(EfuOps, WaitsWithNothingPendingChangeNothing) {
    VuMachine m{Unit::VU1, 16384, 16384};
    VuProgram p;
    p.lower("WAITQ");
    p.lower("WAITP");
    p.exit();
    m.load(p);
    ASSERT_TRUE(m.run());
    // Cycle 4, with Q and P still at their reset values 1.0 and 0, shows that neither wait
    // stalled.
    EXPECT_EQ(m.vu.cycle, 4u);
    EXPECT_EQ(B(m.vu.state.q), B(1.0f));
    EXPECT_EQ(B(m.vu.state.p), 0u);
}

}  // namespace
}  // namespace vutest
