// The test drivers stop at their cycle budget and report failure instead of
// running on: a program that never ends, a transfer that can never finish,
// and a run plus drain that together take longer than one budget.

#include <gtest/gtest.h>

#include "vu_hardware_runner.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

TEST(VuTestDrivers, EndlessProgramFailsAtTheBudget)
{
    HardwareRunner r(Unit::VU0, 4096);
    r.label("spin");
    r.branch("NOP", "B spin");
    const uint64_t start = r.machine().vu.cycle;
    EXPECT_FALSE(r.execute());
    EXPECT_LE(r.machine().vu.cycle - start, 100000u + 8u);
}

TEST(VuTestDrivers, TransferThatCannotMoveFailsTheDrainButDoesNotStallIssue)
{
    VuMachine m(Unit::VU1, 16384, 16384);
    VuProgram p;
    p.lower("XGKICK VI00");
    p.lower("XGKICK VI00");
    p.exit();
    m.load(p);
    m.setDataWord(0, 0x8000u | 100u);  // IMAGE, EOP, 100 quadwords of data
    m.setDataWord(4, 0x08000000u);
    ASSERT_FALSE(m.step());
    ASSERT_TRUE(m.vu.xgkickActive);
    // The holder takes the data memory away: the transfer stays active and
    // never moves, and a second XGKICK is not held back by it.
    m.vu.dataMemory = nullptr;
    const uint64_t before = m.vu.cycle;
    EXPECT_NO_THROW(m.step());
    EXPECT_EQ(m.vu.cycle, before + 1);
    EXPECT_TRUE(m.run(100));
    EXPECT_FALSE(m.drain(1000));
    EXPECT_TRUE(m.vu.xgkickActive);
}

TEST(VuTestDrivers, RunAndDrainShareOneBudget)
{
    // About 98,300 cycles of loop, then a packet of 4,001 quadwords that
    // takes 8,002 more cycles to move: each part fits the budget alone, the
    // two together do not.
    HardwareRunner r(Unit::VU1, 16384);
    r.setConstant(0x3000, {0x8000u | 4000u, 0x08000000u, 0, 0});  // IMAGE, EOP, NLOOP 4000
    r.setInteger(3, 0x300);
    r.setInteger(1, 0x7fff);
    r.label("spin");
    r.lower("ISUBIU VI01, VI01, 1");
    r.branch("NOP", "IBNE VI01, VI00, spin");
    r.lower("XGKICK VI03");
    EXPECT_FALSE(r.execute());

    // The same without the loop finishes well inside the budget.
    HardwareRunner quick(Unit::VU1, 16384);
    quick.setConstant(0x3000, {0x8000u | 4000u, 0x08000000u, 0, 0});
    quick.setInteger(3, 0x300);
    quick.lower("XGKICK VI03");
    EXPECT_TRUE(quick.execute());
}

}  // namespace
}  // namespace vutest
