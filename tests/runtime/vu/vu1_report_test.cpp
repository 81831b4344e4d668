// Report lines of reserved instructions, queue overflows and transfer failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

using Unit = VU1Interpreter::Unit;

// Fills the flag ring with eight clip entries issued now.
void fillFlagRing(VU1Interpreter& vu)
{
    for (int k = 0; k < 8; ++k)
        vu.queueClip(1);
}

// Marks every slot busy with one ready cycle and sets the count to N, so the next entry finds no
// free slot.
template <typename Slot, size_t N>
void fillSlots(Slot (&slots)[N], uint32_t& count, uint64_t readyCycle)
{
    for (Slot& s : slots) {
        s.busy = true;
        s.readyCycle = readyCycle;
    }
    count = N;
}

// code is the value printed as the instruction, cast to uint32_t (-1 prints as 0xffffffff); side
// is the half named in the line.
struct OverflowCase {
    int32_t code;
    const char* side;
    std::function<void(vutest::AttachedVu&)> trigger;
};

// Each trigger overflows one queue or fails one transfer once, for example a third P result while
// both EFU slots are taken, or 17 VF writes pending at once.
std::vector<OverflowCase> overflowCases()
{
    using A = vutest::AttachedVu;
    auto run = [](A& a, const char* upper, const char* lower) {
        a.run(vutest::assembleLower(lower), vutest::assembleUpper(upper));
    };
    return {
        {-1, "upper", [run](A& a) { fillFlagRing(*a.vu); run(a, "ADD.x VF01, VF02, VF03", "NOP"); }},
        {-2, "lower", [](A& a) { fillFlagRing(*a.vu); a.vu->queueFsset(0xfc0); }},
        {-3, "upper", [](A& a) { fillFlagRing(*a.vu); a.vu->queueClip(1); }},
        {-4, "lower", [run](A& a) {
             fillSlots(a.vu->storeQueue, a.vu->storeCount, a.vu->cycle + 1);
             run(a, "NOP", "SQ.xyzw VF01, 0(VI00)");
         }},
        {-5, "lower", [](A& a) {
             // IMAGE tag with NLOOP 4096: 65,536 bytes of data behind a tag.
             a.data[0] = 0x00;
             a.data[1] = 0x10;
             a.data[7] = 0x08;  // FLG 2
             a.vu->startXgkick(0);
             a.vu->progressXgkick(1);
         }},
        {-6, "lower", [](A& a) { fillFlagRing(*a.vu); a.vu->queueFcset(0x3f); }},
        {-7, "lower", [](A& a) {
             a.vu->queueP(1.0f, 10);
             a.vu->queueP(2.0f, 10);
             a.vu->queueP(3.0f, 10);
         }},
        {-8, "lower", [](A& a) {
             a.data[7] = 0x0c;  // FLG 3
             a.vu->startXgkick(0);
             a.vu->progressXgkick(1);
         }},
        {-9, "lower", [](A& a) {
             const float v[4] = {1, 2, 3, 4};
             for (int k = 0; k < 17; ++k)
                 a.vu->queueVfWrite(uint8_t(1 + k % 31), 0xF, v, 4);
         }},
        {-10, "lower", [run](A& a) {
             fillSlots(a.vu->viWriteQueue, a.vu->viWriteCount, a.vu->cycle + 1);
             run(a, "NOP", "IADDIU VI03, VI00, 7");
         }},
        {-11, "upper", [run](A& a) {
             fillSlots(a.vu->accWriteQueue, a.vu->accWriteCount, a.vu->cycle + 1);
             run(a, "ADDA.xyzw ACC, VF01, VF02", "NOP");
         }},
    };
}

TEST(VuReport, OverflowCodesPrintTheirLinesToStderrAndTheLog)
{
    for (const OverflowCase& c : overflowCases()) {
        SCOPED_TRACE(c.code);
        vutest::AttachedVu a;
        // Set so the cycle and pc fields of the line are checked against known values.
        a.vu->cycle = 1234;
        a.vu->state.pc = 0x1a8;
        char expected[128];
        std::snprintf(expected, sizeof expected, "[VU1 reserved %s] cycle=1234 pc=0x1a8 instruction=0x%x\n", c.side,
                      static_cast<uint32_t>(c.code));
        vutest::ReportCapture capture;
        c.trigger(a);
        const auto r = capture.finish();
        EXPECT_EQ(r.stderrText, expected);
        ASSERT_EQ(r.logLines.size(), 1u);
        EXPECT_EQ(r.logLines[0], expected);
        // Each trigger produces exactly one report.
        EXPECT_EQ(a.vu->reservedReported, 1);
    }
}

TEST(VuReport, ReservedInstructionLines)
{
    {
        vutest::AttachedVu a;
        a.vu->cycle = 5;
        a.vu->state.pc = 0x10;
        vutest::ReportCapture capture;
        // Opcode 0x43 in bits 25-31, which validLowerOpcode leaves out.
        a.run(0x86000000u, vutest::kUpperNop);
        EXPECT_EQ(capture.finish().stderrText, "[VU1 reserved lower] cycle=5 pc=0x10 instruction=0x86000000\n");
    }
    {
        // A unit with no setup prints cycle 0 and pc 0, and its name comes from the unit (VU0);
        // true selects "upper".
        auto vu0 = std::make_unique<VU1Interpreter>(Unit::VU0);
        vutest::ReportCapture capture;
        vu0->reportReservedInstruction(true, 0x3c);
        const auto r = capture.finish();
        EXPECT_EQ(r.stderrText, "[VU0 reserved upper] cycle=0 pc=0x0 instruction=0x3c\n");
        EXPECT_EQ(r.logLines, std::vector<std::string>{r.stderrText});
    }
}

// Both halves of one pair are reported, upper first, yet reservedReported counts the pair once.
TEST(VuReport, TwoReportsInOnePair)
{
    vutest::AttachedVu a;
    vutest::ReportCapture capture;
    // Reserved upper opcode 0x30 and reserved lower opcode 0x43.
    a.run(0x86000000u, 0x00000030u);
    const auto r = capture.finish();
    EXPECT_EQ(r.logLines.size(), 2u);
    EXPECT_EQ(r.stderrText, "[VU1 reserved upper] cycle=0 pc=0x0 instruction=0x30\n"
                            "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0x86000000\n");
    EXPECT_EQ(a.vu->reservedReported, 1);
}

TEST(VuReport, PausedLogStillReachesStderr)
{
    auto vu = std::make_unique<VU1Interpreter>(Unit::VU1);
    vutest::ReportCapture capture;
    // Pausing the runtime log holds back only the log line; the stderr line still appears.
    ps2_log::set_runtime_log_paused(true);
    vu->reportReservedInstruction(false, 0xfffffff9u);
    ps2_log::set_runtime_log_paused(false);
    const auto r = capture.finish();
    EXPECT_EQ(r.stderrText, "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffff9\n");
    EXPECT_TRUE(r.logLines.empty());
}

} // namespace
