// Flag tests and settings, XGKICK issue, XTOP/XITOP and the R register.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/vu/vu_float.h"
#include "vu_test_machine.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

// One flag instruction: status, mac and clip are preset, vi2 seeds VI02 for the MAC forms, and
// expected is read back from VI[reg].
struct FlagCase {
    const char* what;
    const char* lower;
    uint32_t status, mac, clip;
    int32_t vi2;
    unsigned reg;
    int32_t expected;
};

// Worked rows: FSAND gives 0xabc & 0x0f0 = 0x0b0, and FMEQ compares only the low 16 bits, so
// 0xffff8000 matches a MAC of 0x8000. FCOR gives 1 only when clip | mask sets all 24 bits, and
// 0x000ffe | 0xfff000 = 0xfffffe misses bit 0. FCGET keeps the low 12 bits, turning 0xabcdef into
// 0xdef.
TEST(FlagOps, TestsReadTheLandedFlags) {
    const FlagCase cases[] = {
        {"FSAND all", "FSAND VI01, 0xfff", 0xabc, 0, 0, 0, 1, 0xabc},
        {"FSAND some", "FSAND VI01, 0x0f0", 0xabc, 0, 0, 0, 1, 0x0b0},
        {"FSEQ zero", "FSEQ VI01, 0", 0, 0, 0, 0, 1, 1},
        {"FSEQ zero with a flag", "FSEQ VI01, 0", 0x040, 0, 0, 0, 1, 0},
        {"FSOR", "FSOR VI01, 0x800", 0x003, 0, 0, 0, 1, 0x803},
        {"FMAND", "FMAND VI01, VI02", 0, 0x00ff, 0, 0x0f0f, 1, 0x000f},
        {"FMEQ equal low 16", "FMEQ VI01, VI02", 0, 0x8000, 0, int32_t(0xffff8000), 1, 1},
        {"FMEQ differ", "FMEQ VI01, VI02", 0, 0x8001, 0, int32_t(0xffff8000), 1, 0},
        {"FMOR", "FMOR VI01, VI02", 0, 0x00f0, 0, 0x0f00, 1, 0x0ff0},
        {"FCAND zero mask", "FCAND VI01, 0", 0, 0, 0xffffff, 0, 1, 0},
        {"FCAND hit", "FCAND VI01, 0x000002", 0, 0, 0x000003, 0, 1, 1},
        {"FCEQ zero", "FCEQ VI01, 0", 0, 0, 0, 0, 1, 1},
        {"FCEQ nonzero clip", "FCEQ VI01, 0", 0, 0, 1, 0, 1, 0},
        {"FCOR all ones", "FCOR VI01, 0xffffff", 0, 0, 0, 0, 1, 1},
        {"FCOR partial", "FCOR VI01, 0xfff000", 0, 0, 0x000ffe, 0, 1, 0},
        {"FCGET 12 bits", "FCGET VI03", 0, 0, 0xabcdef, 0, 3, 0xdef},
    };
    for (const FlagCase& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        m.vu.state.status = c.status;
        m.vu.state.mac = c.mac;
        m.vu.state.clip = c.clip;
        m.vu.state.vi[2] = c.vi2;
        VuProgram p;
        p.lower(c.lower);
        p.exit();
        ASSERT_TRUE(m.execute(p)) << c.what;
        EXPECT_EQ(m.vu.state.vi[c.reg], c.expected) << c.what;
    }
}

TEST(FlagOps, MacTestsAndXgkickReadTheFreshViNotTheBranchBackup) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // VI02 starts at 1, so a read through the backup would give 1 instead of the fresh 5.
    m.vu.state.vi[2] = 1;
    VuProgram p;
    p.lower("IADDI VI02, VI00, 5");  // the backup keeps 1 for one pair
    p.lower("FMOR VI01, VI02");
    p.lower("IADDI VI03, VI00, 7");
    p.lower("XGKICK VI03");
    p.exit();
    ASSERT_TRUE(m.execute(p));
    EXPECT_EQ(m.vu.state.vi[1], 5);
    // XGKICK takes a quadword address, so VI03 = 7 starts the transfer at byte 7 * 16 = 112.
    EXPECT_EQ(m.vu.xgkickStart, 7u * 16);
}

TEST(FlagOps, FmacFlagsAreNotSeenBeforeTheyLand) {
    VuMachine m{Unit::VU1, 16384, 16384};
    VuProgram p;
    p.upper("SUB.x VF01, VF00, VF00");  // Z lands four cycles later
    p.lower("FSAND VI01, 1");           // one cycle later: old status
    p.lower("NOP");
    p.lower("FSAND VI03, 1");           // three cycles later: still the old status
    p.lower("FSAND VI02, 1");           // four cycles later: landed
    p.exit();
    ASSERT_TRUE(m.execute(p));
    // VI01 and VI03 both read bit 0 of the status from before the SUB; only the read four cycles
    // after issue sees it set.
    EXPECT_EQ(m.vu.state.vi[1], 0);
    EXPECT_EQ(m.vu.state.vi[3], 0);
    EXPECT_EQ(m.vu.state.vi[2], 1);
}

TEST(FlagOps, FssetReplacesStickyBitsAndOverridesTheSamePairStatus) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.vu.state.status = 0xc30;  // IS, DS and I, D set
    VuProgram p;
    p.pair("SUB.x VF01, VF00, VF00", "FSSET 0x3c0");
    p.exit();
    ASSERT_TRUE(m.execute(p));
    EXPECT_EQ(m.vu.state.mac, 0x0008u);           // the MAC result still lands
    EXPECT_EQ(m.vu.state.status, 0x3c0u | 0x30u);  // sticky from FSSET; Z never lands
    // FSSET 0 clears the FDIV sticky bits too.
    VuProgram q;
    q.lower("FSSET 0");
    q.exit();
    ASSERT_TRUE(m.execute(q));
    // FSSET 0 drops every sticky bit, including those set before this program, but leaves the 0x30
    // bits that FSSET does not write.
    EXPECT_EQ(m.vu.state.status, 0x30u);
}

// Each CLIP shifts the 24-bit clip flag left by six and puts its own six bits at the bottom. The
// FCSET in the first pair replaces that CLIP's result with 0xfff. The second CLIP then shifts it
// and adds 0x01 because x = 2 exceeds w = 1.
TEST(FlagOps, FcsetCancelsTheSamePairClipAndSeedsTheNext) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.setVf(1, 2.0f, 0, 0, 0);
    m.setVf(2, 0, 0, 0, 1.0f);
    VuProgram p;
    p.pair("CLIPw.xyz VF01, VF02", "FCSET 0x000fff");
    p.upper("CLIPw.xyz VF01, VF02");
    p.exit();
    ASSERT_TRUE(m.execute(p));
    EXPECT_EQ(m.vu.state.clip, ((0x000fffu << 6) | 0x01u) & 0xffffff);
}

TEST(FlagOps, XgkickStartsAtTheWrappedQuadword) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // 0x400 quadwords is 16384 bytes, the whole VU1 data memory, so the start address wraps to 0.
    m.vu.state.vi[3] = 0x0400;
    VuProgram p;
    p.lower("XGKICK VI03");
    p.exit();
    m.load(p);
    m.step();
    EXPECT_EQ(m.vu.xgkickStart, 0u);
    EXPECT_EQ(m.vu.xgkickStartCycle, 0u);

    // On VU0 the same XGKICK starts no transfer.
    VuMachine v0{Unit::VU0, 4096, 4096};
    v0.vu.state.vi[3] = 2;
    v0.load(p);
    v0.step();
    EXPECT_EQ(v0.vu.xgkickActive, 0);
}

TEST(FlagOps, XgkickPairDeliversThroughThePacketSink) {
    struct Case {
        const char* what;
        uint64_t tag;
        uint32_t size;
        uint64_t deliveredAt;  // the clock step that completes the packet
    } cases[] = {
        {"one quadword", 1ull << 15, 16, 1},
        {"PACKED NLOOP 2 NREG 3", 2 | 1ull << 15 | 3ull << 60, 112, 13},
    };
    for (const Case& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        // The tag goes at byte 0x20, the quadword that VI03 = 2 names.
        std::memcpy(m.data.data() + 0x20, &c.tag, 8);
        std::vector<std::pair<uint32_t, uint64_t>> packets;
        // The sink records each packet's size and the cycle on which it arrives.
        m.vu.packetSink = [&](const uint8_t*, uint32_t size) { packets.push_back({size, m.vu.cycle}); };
        m.vu.state.vi[3] = 2;
        VuProgram p;
        p.lower("XGKICK VI03");
        // Twenty NOPs keep the program running until the transfer completes before exit.
        for (int k = 0; k < 20; ++k) p.lower("NOP");
        p.exit();
        m.load(p);
        ASSERT_TRUE(m.run()) << c.what;
        ASSERT_EQ(packets.size(), 1u) << c.what;
        // The bare tag makes a 16-byte packet. The PACKED tag with NLOOP 2 and NREG 3 carries 2 *
        // 3 = 6 quadwords after itself, so its packet is 7 * 16 = 112 bytes.
        EXPECT_EQ(packets[0].first, c.size) << c.what;
        EXPECT_EQ(packets[0].second, c.deliveredAt) << c.what;
    }
}

// XTOP and XITOP keep only the low ten bits, so 0xfff reads as 0x3ff and 0x401 as 0x001.
TEST(FlagOps, XtopAndXitopReadTenBits) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.vu.state.top = 0xfff;
    m.vu.state.itop = 0x401;
    VuProgram p;
    p.lower("XTOP VI04");
    p.lower("XITOP VI05");
    p.exit();
    ASSERT_TRUE(m.execute(p));
    EXPECT_EQ(m.vu.state.vi[4], 0x3ff);
    EXPECT_EQ(m.vu.state.vi[5], 0x001);
}

// R keeps the bits 0x3f800000 fixed and works on the 23 mantissa bits. RINIT and RXOR take only
// the low 23 bits of the lane, so 0xffffffff turns 0x3f800000 into 0x3fffffff and back. RNEXT
// shifts the mantissa left one place, dropping bit 22, and shifts in a bit 0 that is 1 when bit 22
// or bit 4 alone is set. A zero mantissa stays zero.
TEST(FlagOps, RandomRegister) {
    struct Case {
        const char* what;
        uint32_t r, lane;
        const char* lower;
        uint32_t expected;
    } cases[] = {
        {"RNEXT shifts in bit 22", 0x3fc00000, 0, "RNEXT.x VF03, R", 0x3f800001},
        {"RNEXT shifts in bit 4", 0x3f800010, 0, "RNEXT.x VF03, R", 0x3f800021},
        {"RNEXT fixed point", 0x3f800000, 0, "RNEXT.x VF03, R", 0x3f800000},
        {"RINIT", 0x3f800000, 0xffffffff, "RINIT R, VF01x", 0x3fffffff},
        {"RXOR", 0x3fffffff, 0xffffffff, "RXOR R, VF01x", 0x3f800000},
        {"RGET", 0x3f812345, 0, "RGET.x VF03, R", 0x3f812345},
    };
    for (const Case& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        m.vu.state.r = c.r;
        m.setVfBits(1, c.lane, 0, 0, 0);
        VuProgram p;
        p.lower(c.lower);
        p.exit();
        ASSERT_TRUE(m.execute(p));
        EXPECT_EQ(m.vu.state.r, c.expected) << c.what;
        // The second character picks out RNEXT and RGET, the only rows that also write VF03.x.
        if (c.lower[1] == 'N' || c.lower[1] == 'G') {
            EXPECT_EQ(m.vfBits(3, 0), c.expected) << c.what;
        }
    }
}

TEST(FlagOps, RgetWritesOnlyItsLanesAfterFourCycles) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.vu.state.r = 0x3f812345;
    VuProgram p;
    p.lower("RGET.xw VF03, R");
    p.exit();
    m.load(p);
    m.step();
    // Right after issue VF03 is untouched. By cycle 4 the write has landed in x and w and skipped
    // y.
    EXPECT_EQ(m.vfBits(3, 0), 0u);
    while (m.vu.cycle < 4) m.tick();
    EXPECT_EQ(m.vfBits(3, 0), 0x3f812345u);
    EXPECT_EQ(m.vfBits(3, 1), 0u);
    EXPECT_EQ(m.vfBits(3, 3), 0x3f812345u);
}

}  // namespace
}  // namespace vutest
