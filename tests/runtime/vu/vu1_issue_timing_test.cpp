// The issue-cycle query over the scoreboard and the busy units.

#include <gtest/gtest.h>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

using Unit = VU1Interpreter::Unit;

class VuIssueTiming : public testing::Test {
protected:
    VuIssueTiming() : vu(std::make_unique<VU1Interpreter>(Unit::VU1))
    {
        vu->cycle = 100;
        vu->dataMemory = data;
        vu->dataSize = sizeof data;
    }
    uint64_t ready(const char* upper, const char* lower, uint32_t upperFlags = 0)
    {
        return vu->calculatePairReadyCycle(
            vutest::decodeWords(*vu, vutest::assembleLower(lower), vutest::assembleUpper(upper) | upperFlags));
    }
    uint8_t data[64] = {};
    std::unique_ptr<VU1Interpreter> vu;
};

TEST_F(VuIssueTiming, NothingPendingIssuesNow)
{
    vu->vfReadyCycle[5][0] = 50;  // long since landed
    EXPECT_EQ(ready("ADD.xyzw VF01, VF05, VF05", "NOP"), 100u);
}

TEST_F(VuIssueTiming, WaitsOnlyForTheLanesRead)
{
    vu->vfReadyCycle[5][1] = 103;  // VF5.y
    vu->vfReadyCycle[5][0] = 10;
    EXPECT_EQ(ready("ADD.y VF01, VF05, VF00", "NOP"), 103u);
    EXPECT_EQ(ready("ADD.x VF01, VF05, VF00", "NOP"), 100u);
    // The broadcast lane of ft counts even with dest 0.
    EXPECT_EQ(ready("ADDy VF01, VF00, VF05", "NOP"), 103u);
    // Lower sources count as well.
    EXPECT_EQ(ready("NOP", "MOVE.y VF02, VF05"), 103u);
    EXPECT_EQ(ready("NOP", "DIV Q, VF05y, VF00x"), 103u);
}

TEST_F(VuIssueTiming, ViAndAccSources)
{
    vu->viReadyCycle[3] = 107;
    vu->viReadyCycle[0] = 500;  // VI0 is never consulted
    vu->accReadyCycle[3] = 104;  // ACC.w
    EXPECT_EQ(ready("NOP", "IADD VI01, VI03, VI00"), 107u);
    EXPECT_EQ(ready("NOP", "IADD VI01, VI00, VI00"), 100u);
    EXPECT_EQ(ready("MADD.w VF01, VF02, VF03", "NOP"), 104u);
    EXPECT_EQ(ready("MADD.x VF01, VF02, VF03", "NOP"), 100u);
}

TEST_F(VuIssueTiming, DestinationsDoNotStall)
{
    vu->vfReadyCycle[1][0] = 120;
    vu->viReadyCycle[4] = 120;
    EXPECT_EQ(ready("ADD.x VF01, VF02, VF03", "IADDIU VI04, VI00, 1"), 100u);
}

TEST_F(VuIssueTiming, FdivUnit)
{
    vu->fdivPending.busy = true;
    vu->fdivPending.readyCycle = 105;
    EXPECT_EQ(ready("NOP", "DIV Q, VF01x, VF02x"), 105u);
    EXPECT_EQ(ready("NOP", "WAITQ"), 105u);
    EXPECT_EQ(ready("NOP", "IADD VI01, VI00, VI00"), 100u);
    // An I-bit pair has no lower instruction, whatever its lower word says.
    EXPECT_EQ(vu->calculatePairReadyCycle(vutest::decodeWords(*vu, vutest::assembleLower("DIV Q, VF01x, VF02x"),
                                                              vutest::kUpperNop | vutest::kIBit)),
              100u);
    // A stale ready cycle of an idle unit does not delay.
    vu->fdivPending.busy = false;
    vu->fdivPending.readyCycle = 130;
    EXPECT_EQ(ready("NOP", "DIV Q, VF01x, VF02x"), 100u);
    EXPECT_EQ(ready("NOP", "WAITQ"), 100u);
}

TEST_F(VuIssueTiming, EfuUnit)
{
    vu->efuBusyUntil = 112;
    EXPECT_EQ(ready("NOP", "ESIN P, VF01x"), 112u);  // both slots idle
    EXPECT_EQ(ready("NOP", "WAITP"), 112u);
    EXPECT_EQ(ready("NOP", "MFP.x VF01, P"), 100u);
    vu->efuBusyUntil = 90;
    EXPECT_EQ(ready("NOP", "ESIN P, VF01x"), 100u);
    vu->efuPending[0] = {110, 0, 0, true};
    vu->efuPending[1] = {120, 0, 0, true};
    EXPECT_EQ(ready("NOP", "WAITP"), 120u);
    EXPECT_EQ(ready("NOP", "ESIN P, VF01x"), 100u);
    vu->efuPending[1].busy = false;
    EXPECT_EQ(ready("NOP", "WAITP"), 110u);
    vu->efuPending[0].busy = false;
    EXPECT_EQ(ready("NOP", "WAITP"), 100u);
}

TEST_F(VuIssueTiming, XgkickWaitsForAMovingTransfer)
{
    EXPECT_EQ(ready("NOP", "XGKICK VI01"), 100u);
    vu->xgkickActive = 1;
    EXPECT_EQ(ready("NOP", "XGKICK VI01"), 101u);
    vu->viReadyCycle[1] = 106;
    EXPECT_EQ(ready("NOP", "XGKICK VI01"), 106u);
    vu->viReadyCycle[1] = 0;
    // Other lower instructions are not held back by the transfer.
    EXPECT_EQ(ready("NOP", "IADD VI01, VI00, VI00"), 100u);
    // A transfer that cannot move (no data memory) never ends; it must not
    // hold the next XGKICK back forever.
    vu->dataMemory = nullptr;
    EXPECT_EQ(ready("NOP", "XGKICK VI01"), 100u);
    vu->dataMemory = data;
    vu->dataSize = 8;
    EXPECT_EQ(ready("NOP", "XGKICK VI01"), 100u);
}

TEST_F(VuIssueTiming, QueryChangesNothing)
{
    vu->vfReadyCycle[5][1] = 103;
    const auto before = std::make_unique<VU1Interpreter>(*vu);
    ready("ADD.y VF01, VF05, VF00", "NOP");
    EXPECT_EQ(vu->cycle, before->cycle);
    EXPECT_EQ(vu->nextCommitCycle, before->nextCommitCycle);
}

} // namespace
