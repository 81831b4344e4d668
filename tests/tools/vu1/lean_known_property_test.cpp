// Property of the known-field pass: in runs of the interpreter from random
// register bits (NaNs, infinities and denormals included), every input lane
// that the printed masks call known holds a finite, non-denormal value when
// the pair issues.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "output_test_support.h"
#include "runtime/gs/gs_frontend.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/lean_dataflow.h"
#include "tools/vu1/vu1_timing.h"
#include "velloc_test_support.h"

using namespace outputTest;

namespace {

// Rejects an all-ones exponent (infinity or NaN) and an all-zero exponent with a non-zero fraction
// (a denormal); zero passes. memcpy reads the bits without breaking aliasing rules.
bool normalised(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t exponent = (bits >> 23) & 0xff;
    return exponent != 0xff && (exponent != 0 || (bits & 0x7fffff) == 0);
}

// About one draw in three is replaced by one of six fixed bit patterns. This makes the special
// values come up far more often than uniform random bits would.
float randomBits(std::mt19937& rng)
{
    static const uint32_t specials[] = {0x7f800000u, 0xff800000u, 0x7fc00000u, 0x00000001u, 0x807fffffu, 0x0u};
    uint32_t bits = rng();
    if (rng() % 3 == 0)
        bits = specials[rng() % 6];
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void program(vutest::VuProgram& p)
{
    p.pair("ITOF0.xyzw VF05, VF01", "IADDIU VI01, VI00, 3");
    p.upper("ADD.xyzw VF06, VF05, VF05");
    p.immediateFloat("MULi.xy VF07, VF06, I", 2.0f);
    p.pair("MUL.xyzw VF08, VF06, VF05", "MOVE.xyzw VF09, VF06");
    p.pair("ADD.xyzw VF10, VF09, VF08", "MR32.xyzw VF11, VF07");
    p.pair("ADDAx.xyzw ACC, VF05, VF06", "DIV Q, VF06x, VF05y");
    p.lower("WAITQ");
    p.label("loop");
    p.pair("MADD.xyzw VF12, VF11, VF06", "ISUBIU VI01, VI01, 1");
    p.pair("MULq.xyzw VF13, VF12, Q", "LQ.xyzw VF05, 0(VI00)");
    p.pair("MAXx.xyzw VF14, VF13, VF07", "NOP");
    p.pair("FTOI0.xyzw VF06, VF14", "NOP");
    p.pair("ADD.xyzw VF15, VF14, VF12", "IBNE VI01, VI00, loop");
    p.pair("MINIi.xyzw VF16, VF15, I", "NOP");
    p.upper("OPMULA.xyz ACC, VF15, VF14");
    p.upper("OPMSUB.xyz VF17, VF15, VF14");
    p.exit();
}

bool qForm(uint32_t upper)
{
    const uint32_t op = leanword::special(upper) ? leanword::specialCode(upper) : (upper & 0x3f);
    return op == 0x1c || op == 0x20 || op == 0x21 || op == 0x24 || op == 0x25;
}

bool iForm(uint32_t upper)
{
    const uint32_t op = leanword::special(upper) ? leanword::specialCode(upper) : (upper & 0x3f);
    return op == 0x1d || op == 0x1e || op == 0x1f || op == 0x22 || op == 0x23 || op == 0x26 || op == 0x27;
}

} // namespace

TEST(LeanKnownProperty, KnownInputsAreNormalisedInRandomRuns)
{
    vutest::VuProgram code;
    program(code);
    // The graph is explored once from pc 0 and reused for both settings of the --exact switch.
    const Graph graph = explored(vellocTest::imageOf(code), {0});
    for (bool exact : {false, true}) {
        const LeanFlowInput flow{graph.nodes, graph.entryNodes, graph.image, graph.decoder, graph.flags.exactPcs, exact};
        const KnownFields known = knownFieldPass(flow);
        ASSERT_FALSE(known.byPc.empty());
        uint32_t checkedLanes = 0;
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            VU1Interpreter vu = graph.decoder;
            for (int r = 1; r < 32; ++r)
                for (int l = 0; l < 4; ++l)
                    vu.state.vf[r][l] = randomBits(rng);
            for (int l = 0; l < 4; ++l)
                vu.state.acc[l] = randomBits(rng);
            vu.state.q = randomBits(rng);
            vu.state.i = randomBits(rng);
            std::vector<uint8_t> data(16384, 0);
            GS gs;
            vu.dataMemory = data.data();
            vu.dataSize = 16384;
            vu.gs = &gs;
            // At most 1000 pairs run per seed, and executePair returning true ends the run early.
            for (int n = 0; n < 1000; ++n) {
                const uint32_t pc = vu.state.pc;
                const auto pair = vu.decodeInstructionPair(graph.image.data(), pc);
                // The stall is resolved before the checks, so the values read are those held when
                // the pair issues.
                Vu1Native::resolveStall(vu, pair);
                if (const auto it = known.byPc.find(pc); it != known.byPc.end()) {
                    const Known& k = it->second;
                    const uint32_t upperMask = upperKnownMask(flow, known.byPc, pc);
                    // Lane l is bit 8 >> l, so x is bit 8 and w is bit 1; every checked lane is
                    // counted for the final bound.
                    const auto checkLanes = [&](int reg, uint32_t lanes, const float* values, const char* what) {
                        for (int l = 0; l < 4; ++l)
                            if (lanes & (8u >> l)) {
                                ++checkedLanes;
                                EXPECT_TRUE(normalised(values[l]))
                                    << what << " reg " << reg << " lane " << l << " at pc " << pc << " seed " << seed;
                            }
                    };
                    for (int e = 0; e < pair.upperUsage.vfReadCount; ++e) {
                        const auto& read = pair.upperUsage.vfReads[e];
                        checkLanes(read.reg, read.mask & k.vfLanes[read.reg], vu.state.vf[read.reg], "upper VF");
                    }
                    checkLanes(-1, pair.upperUsage.accReadMask & ((upperMask >> 8) & 0xf), vu.state.acc, "ACC");
                    if ((upperMask & 0x1000) && qForm(pair.upper)) {
                        EXPECT_TRUE(normalised(vu.state.q)) << "Q at pc " << pc;
                    }
                    if ((upperMask & 0x2000) && iForm(pair.upper)) {
                        EXPECT_TRUE(normalised(vu.state.i)) << "I at pc " << pc;
                    }
                    // For an FDIV the fs lanes come from bits 0 to 3 of its mask and the ft lanes
                    // from bits 4 to 7.
                    if (lowerKind(pair) == kLowerFdiv) {
                        const uint32_t mask = fdivKnownMask(flow, known.byPc, pc);
                        const uint32_t fs = leanword::fs(pair.lower);
                        const uint32_t ft = leanword::ft(pair.lower);
                        checkLanes(fs, mask & 0xf, vu.state.vf[fs], "FDIV fs");
                        checkLanes(ft, (mask >> 4) & 0xf, vu.state.vf[ft], "FDIV ft");
                    }
                }
                if (vu.executePair(pair, data.data(), 16384, gs, nullptr, 0x4000))
                    break;
            }
        }
        // The count guards only the non-exact run, so a pass that proves nothing cannot pass
        // trivially.
        if (!exact) {
            EXPECT_GT(checkedLanes, 100u);   // under --exact only copies and VF0 are known
        }
    }
}
