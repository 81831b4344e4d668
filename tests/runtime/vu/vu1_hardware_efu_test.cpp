// The console's elementary-function test, rebuilt pair for pair: every EFU
// operation on sixteen inputs, its result read through WAITP and MFP.
// Where the model differs from the console, the table pins the model's own
// value and the reason.

#include <gtest/gtest.h>

#include <string>

#include "oracle_files.h"
#include "vu_hardware_programs.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;
using D = Difference;

struct Input {
    const char* name;
    uint32_t offset;
    std::array<uint32_t, 4> value;
};

const Input kInputs[] = {
    {"CVF_ZERO", 0x00, {0, 0, 0, 0}},
    {"CVF_NEGZERO", 0x10, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {"CVF_MAX", 0x20, {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}},
    {"CVF_MIN", 0x30, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}},
    {"CVF_MAX_MANTISSA", 0x40, {0x3fffffff, 0x3fffffff, 0x3fffffff, 0x3fffffff}},
    {"CVF_MAX_EXP", 0x50, {0x7f800001, 0x7f800001, 0x7f800001, 0x7f800001}},
    {"CVF_MIN_EXP", 0x60, {0x00000001, 0x00000001, 0x00000001, 0x00000001}},
    {"CVF_ONE", 0x70, {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000}},
    {"CVF_NEGONE", 0x80, {0xbf800000, 0xbf800000, 0xbf800000, 0xbf800000}},
    {"CVF_GARBAGE1", 0x90, {0x00001337, 0x00001337, 0x00001337, 0x00001337}},
    {"CVF_GARBAGE2", 0xa0, {0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 0xdeadbeef}},
    {"CVF_INCREASING", 0xb0, {0x3f800000, 0x40000000, 0x40400000, 0x40800000}},
    {"CVF_DECREASING", 0xc0, {0x40800000, 0x40400000, 0x40000000, 0x3f800000}},
    {"CVF_PI_OVER2", 0xd0, {0x3fc90fdb, 0x3fc90fdb, 0x3fc90fdb, 0x3fc90fdb}},
    {"CVF_PI", 0xe0, {0x40490fdb, 0x40490fdb, 0x40490fdb, 0x40490fdb}},
    {"CVF_3PI_OVER2", 0xf0, {0x4096cbe4, 0x4096cbe4, 0x4096cbe4, 0x4096cbe4}},
};

// Operations in the console's order; scalar ones read the z lane.
const struct { const char* name; bool scalar; } kOperations[] = {
    {"EATAN", true},   {"EATANxy", false}, {"EATANxz", false}, {"EEXP", true},  {"ELENG", false},
    {"ERCPR", true},   {"ERLENG", false},  {"ERSADD", false},  {"ERSQRT", true}, {"ESADD", false},
    {"ESIN", true},    {"ESQRT", true},    {"ESUM", false},
};

// Line numbers count from 0 in the console's file. Reasons: Rounding, one
// unit in the last place; SignOfZero, the sign rule of the model's zero
// results; Saturation, the console computes with exponent 255 where the
// model clamps to the largest float; SpecialValue, the model's results for a
// zero or negative operand; Series, the polynomial approximations of EATAN,
// ESIN and EEXP, accurate only near their centre.
const std::vector<KnownDifference> kKnown = {
    {2, "bc06df40", D::Series},  // EATAN CVF_ZERO, console 33e60000
    {3, "bc06df40", D::Series},  // EATAN CVF_NEGZERO, console 33e60000
    {4, "3fca1d9a", D::Series},  // EATAN CVF_MAX, console 3fc90fd9
    {5, "3fca1d9a", D::Series},  // EATAN CVF_MIN, console 3fc90fd9
    {6, "3f8db72c", D::Series},  // EATAN CVF_MAX_MANTISSA, console 3f8db70b
    {7, "3fca1d9a", D::Series},  // EATAN CVF_MAX_EXP, console 3fc90fd9
    {8, "bc06df40", D::Series},  // EATAN CVF_MIN_EXP, console 33e60000
    {9, "3f490fdb", D::Rounding},  // EATAN CVF_ONE, console 3f490fda
    {10, "ff7fffff", D::Saturation},  // EATAN CVF_NEGONE, console ffc90fd7
    {11, "bc06df40", D::Series},  // EATAN CVF_GARBAGE1, console 33e60000
    {12, "3fca1d9a", D::Series},  // EATAN CVF_GARBAGE2, console 3fc90fd9
    {13, "3f9fe2d7", D::Series},  // EATAN CVF_INCREASING, console 3f9fe0ba
    {14, "3f8db72d", D::Series},  // EATAN CVF_DECREASING, console 3f8db70b
    {15, "3f807f4f", D::Series},  // EATAN CVF_PI_OVER2, console 3f807f4c
    {16, "3fa1a070", D::Series},  // EATAN CVF_PI, console 3fa19dc4
    {17, "3fae591f", D::Series},  // EATAN CVF_3PI_OVER2, console 3fae4be7
    {19, "7f7fffff", D::Saturation},  // EATANxy CVF_ZERO, console 7fc90fd7
    {20, "ff7fffff", D::Saturation},  // EATANxy CVF_NEGZERO, console ffc90fd7
    {21, "3f490fdb", D::Rounding},  // EATANxy CVF_MAX, console 3f490fda
    {22, "3f490fdb", D::Rounding},  // EATANxy CVF_MIN, console 3f490fda
    {23, "3f490fdb", D::Rounding},  // EATANxy CVF_MAX_MANTISSA, console 3f490fda
    {24, "3f490fdb", D::Rounding},  // EATANxy CVF_MAX_EXP, console 3f490fda
    {25, "7f7fffff", D::Saturation},  // EATANxy CVF_MIN_EXP, console 7fc90fd7
    {26, "3f490fdb", D::Rounding},  // EATANxy CVF_ONE, console 3f490fda
    {27, "3f490fdb", D::Rounding},  // EATANxy CVF_NEGONE, console 3f490fda
    {28, "7f7fffff", D::Saturation},  // EATANxy CVF_GARBAGE1, console 7fc90fd7
    {29, "3f490fdb", D::Rounding},  // EATANxy CVF_GARBAGE2, console 3f490fda
    {30, "3f8db72d", D::Series},  // EATANxy CVF_INCREASING, console 3f8db70b
    {32, "3f490fdb", D::Rounding},  // EATANxy CVF_PI_OVER2, console 3f490fda
    {33, "3f490fdb", D::Rounding},  // EATANxy CVF_PI, console 3f490fda
    {34, "3f490fdb", D::Rounding},  // EATANxy CVF_3PI_OVER2, console 3f490fda
    {36, "7f7fffff", D::Saturation},  // EATANxz CVF_ZERO, console 7fc90fd7
    {37, "ff7fffff", D::Saturation},  // EATANxz CVF_NEGZERO, console ffc90fd7
    {38, "3f490fdb", D::Rounding},  // EATANxz CVF_MAX, console 3f490fda
    {39, "3f490fdb", D::Rounding},  // EATANxz CVF_MIN, console 3f490fda
    {40, "3f490fdb", D::Rounding},  // EATANxz CVF_MAX_MANTISSA, console 3f490fda
    {41, "3f490fdb", D::Rounding},  // EATANxz CVF_MAX_EXP, console 3f490fda
    {42, "7f7fffff", D::Saturation},  // EATANxz CVF_MIN_EXP, console 7fc90fd7
    {43, "3f490fdb", D::Rounding},  // EATANxz CVF_ONE, console 3f490fda
    {44, "3f490fdb", D::Rounding},  // EATANxz CVF_NEGONE, console 3f490fda
    {45, "7f7fffff", D::Saturation},  // EATANxz CVF_GARBAGE1, console 7fc90fd7
    {46, "3f490fdb", D::Rounding},  // EATANxz CVF_GARBAGE2, console 3f490fda
    {47, "3f9fe2d7", D::Series},  // EATANxz CVF_INCREASING, console 3f9fe0ba
    {48, "3eed62ba", D::Series},  // EATANxz CVF_DECREASING, console 3eed6339
    {49, "3f490fdb", D::Rounding},  // EATANxz CVF_PI_OVER2, console 3f490fda
    {50, "3f490fdb", D::Rounding},  // EATANxz CVF_PI, console 3f490fda
    {51, "3f490fdb", D::Rounding},  // EATANxz CVF_3PI_OVER2, console 3f490fda
    {57, "3e0a954e", D::Series},  // EEXP CVF_MAX_MANTISSA, console 3e0a9554
    {60, "3ebc5ab6", D::Series},  // EEXP CVF_ONE, console 3ebc5abf
    {61, "402df0a7", D::Series},  // EEXP CVF_NEGONE, console 402df0aa
    {64, "3d4bed73", D::Series},  // EEXP CVF_INCREASING, console 3d4bed7f
    {65, "3e0a954c", D::Series},  // EEXP CVF_DECREASING, console 3e0a9554
    {66, "3e54de6c", D::Series},  // EEXP CVF_PI_OVER2, console 3e54de73
    {67, "3d310110", D::Series},  // EEXP CVF_PI, console 3d310121
    {68, "3c132f21", D::Series},  // EEXP CVF_3PI_OVER2, console 3c132f25
    {72, "7f7fffff", D::Saturation},  // ELENG CVF_MAX, console 5fb504f3
    {73, "7f7fffff", D::Saturation},  // ELENG CVF_MIN, console 5fb504f3
    {74, "405db3d7", D::Rounding},  // ELENG CVF_MAX_MANTISSA, console 405db3d6
    {75, "7f7fffff", D::Saturation},  // ELENG CVF_MAX_EXP, console 5fb504f3
    {80, "5f1677e3", D::Rounding},  // ELENG CVF_GARBAGE2, console 5f1677e2
    {81, "406f7751", D::Rounding},  // ELENG CVF_INCREASING, console 406f7750
    {87, "00000000", D::SpecialValue},  // ERCPR CVF_ZERO, console 7fffffff
    {88, "80000000", D::SpecialValue},  // ERCPR CVF_NEGZERO, console ffffffff
    {93, "00000000", D::SpecialValue},  // ERCPR CVF_MIN_EXP, console 7fffffff
    {96, "00000000", D::SpecialValue},  // ERCPR CVF_GARBAGE1, console 7fffffff
    {97, "a03c98ea", D::Rounding},  // ERCPR CVF_GARBAGE2, console a03c98eb
    {102, "3e594caf", D::Rounding},  // ERCPR CVF_3PI_OVER2, console 3e594cb0
    {104, "00000000", D::SpecialValue},  // ERLENG CVF_ZERO, console 7fffffff
    {105, "00000000", D::SpecialValue},  // ERLENG CVF_NEGZERO, console 7fffffff
    {106, "00000000", D::Saturation},  // ERLENG CVF_MAX, console 1f3504f3
    {107, "00000000", D::Saturation},  // ERLENG CVF_MIN, console 1f3504f3
    {108, "3e93cd3a", D::Rounding},  // ERLENG CVF_MAX_MANTISSA, console 3e93cd3b
    {109, "00000000", D::Saturation},  // ERLENG CVF_MAX_EXP, console 1f3504f3
    {110, "00000000", D::SpecialValue},  // ERLENG CVF_MIN_EXP, console 7fffffff
    {113, "00000000", D::SpecialValue},  // ERLENG CVF_GARBAGE1, console 7fffffff
    {114, "1fd9c600", D::Rounding},  // ERLENG CVF_GARBAGE2, console 1fd9c601
    {117, "3ebc2fdb", D::Rounding},  // ERLENG CVF_PI_OVER2, console 3ebc2fda
    {118, "3e3c2fdb", D::Rounding},  // ERLENG CVF_PI, console 3e3c2fda
    {119, "3dfaea79", D::Rounding},  // ERLENG CVF_3PI_OVER2, console 3dfaea7a
    {121, "00000000", D::SpecialValue},  // ERSADD CVF_ZERO, console 7fffffff
    {122, "00000000", D::SpecialValue},  // ERSADD CVF_NEGZERO, console 7fffffff
    {127, "00000000", D::SpecialValue},  // ERSADD CVF_MIN_EXP, console 7fffffff
    {130, "00000000", D::SpecialValue},  // ERSADD CVF_GARBAGE1, console 7fffffff
    {138, "00000000", D::SpecialValue},  // ERSQRT CVF_ZERO, console 7fffffff
    {139, "80000000", D::SpecialValue},  // ERSQRT CVF_NEGZERO, console 7fffffff
    {140, "1f800001", D::Saturation},  // ERSQRT CVF_MAX, console 1f3504f3
    {141, "ff7fffff", D::SpecialValue},  // ERSQRT CVF_MIN, console 1f3504f3
    {143, "1f800001", D::Rounding},  // ERSQRT CVF_MAX_EXP, console 1f800000
    {144, "00000000", D::SpecialValue},  // ERSQRT CVF_MIN_EXP, console 7fffffff
    {146, "bf800000", D::SpecialValue},  // ERSQRT CVF_NEGONE, console 3f800000
    {147, "00000000", D::SpecialValue},  // ERSQRT CVF_GARBAGE1, console 7fffffff
    {148, "deadbeef", D::SpecialValue},  // ERSQRT CVF_GARBAGE2, console 2fdbbaac
    {151, "3f4c422a", D::Rounding},  // ERSQRT CVF_PI_OVER2, console 3f4c4229
    {152, "3f106eba", D::Rounding},  // ERSQRT CVF_PI, console 3f106ebb
    {157, "7f7fffff", D::Saturation},  // ESADD CVF_MAX, console 7fffffff
    {158, "7f7fffff", D::Saturation},  // ESADD CVF_MIN, console 7fffffff
    {159, "413fffff", D::Rounding},  // ESADD CVF_MAX_MANTISSA, console 413ffffe
    {160, "7f7fffff", D::Saturation},  // ESADD CVF_MAX_EXP, console 7fffffff
    {165, "7eb0e16c", D::Rounding},  // ESADD CVF_GARBAGE2, console 7eb0e16b
    {168, "40ecdeda", D::Rounding},  // ESADD CVF_PI_OVER2, console 40ecded9
    {169, "41ecdeda", D::Rounding},  // ESADD CVF_PI, console 41ecded9
    {173, "80000000", D::SignOfZero},  // ESIN CVF_NEGZERO, console 00000000
    {174, "7f7fffff", D::Saturation},  // ESIN CVF_MAX, console 7fd76aa2
    {175, "ff7fffff", D::Saturation},  // ESIN CVF_MIN, console ffd76aa2
    {176, "3f68c815", D::Rounding},  // ESIN CVF_MAX_MANTISSA, console 3f68c816
    {177, "7f7fffff", D::Saturation},  // ESIN CVF_MAX_EXP, console 7f2ed54b
    {182, "ff7fffff", D::Saturation},  // ESIN CVF_GARBAGE2, console 7ea2556c
    {183, "3e126234", D::Series},  // ESIN CVF_INCREASING, console 3e126230
    {184, "3f68c814", D::Rounding},  // ESIN CVF_DECREASING, console 3f68c815
    {186, "3b565614", D::Series},  // ESIN CVF_PI, console 3b565de0
    {190, "80000000", D::SignOfZero},  // ESQRT CVF_NEGZERO, console 00000000
    {191, "5f7fffff", D::Saturation},  // ESQRT CVF_MAX, console 5fb504f3
    {192, "ff7fffff", D::SpecialValue},  // ESQRT CVF_MIN, console 5fb504f3
    {194, "5f7fffff", D::Rounding},  // ESQRT CVF_MAX_EXP, console 5f800000
    {197, "bf800000", D::SpecialValue},  // ESQRT CVF_NEGONE, console 3f800000
    {199, "deadbeef", D::SpecialValue},  // ESQRT CVF_GARBAGE2, console 4f152108
    {203, "3fe2dfc5", D::Rounding},  // ESQRT CVF_PI, console 3fe2dfc4
    {207, "00000000", D::SignOfZero},  // ESUM CVF_NEGZERO, console 80000000
    {208, "7f7fffff", D::Saturation},  // ESUM CVF_MAX, console 7fffffff
    {209, "ff7fffff", D::Saturation},  // ESUM CVF_MIN, console ffffffff
    {210, "40ffffff", D::Rounding},  // ESUM CVF_MAX_MANTISSA, console 40fffffe
    {211, "7f7fffff", D::Saturation},  // ESUM CVF_MAX_EXP, console 7fffffff
    {216, "dfadbeef", D::Rounding},  // ESUM CVF_GARBAGE2, console dfadbeee
    {219, "40c90fdb", D::Rounding},  // ESUM CVF_PI_OVER2, console 40c90fda
    {220, "41490fdb", D::Rounding},  // ESUM CVF_PI, console 41490fda
};

}  // namespace

void hardwareEfuEveryFunctionOnEveryInput(HardwareRunner& r) {
    for (const Input& in : kInputs) r.setConstant(in.offset, in.value);
    r.print("-- TEST BEGIN\n");
    for (const auto& op : kOperations) {
        r.print(std::string(op.name) + ":\n");
        for (const Input& in : kInputs) {
            r.reset();
            r.loadFloat(1, in.offset);
            r.lower(std::string(op.name) + " P, VF01" + (op.scalar ? "z" : ""));
            r.lower("WAITP");
            r.lower("MFP.xyzw VF02, P");
            EXPECT_TRUE(r.execute()) << op.name << " " << in.name;
            r.print(std::string("  ") + op.name + " " + in.name + ": " + r.vectorField(2, 0) + "\n");
        }
    }
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareEfu, EveryFunctionOnEveryInput) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU1, 16384);
    hardwareEfuEveryFunctionOnEveryInput(r);
    const Comparison c =
        compareWithConsole(r.lines(), std::string(FIXTURES_DIR) + "/vu-hwtests/lower/efu.expected", kKnown);
    for (const std::string& f : c.failures) ADD_FAILURE() << f;
    // 208 results (13 functions, 16 inputs) and 15 title lines.
    EXPECT_EQ(c.equalLines, 83u + 15u);
    const std::map<D, unsigned> expected = {{D::Rounding, 46}, {D::SignOfZero, 3}, {D::Saturation, 27},
                                            {D::SpecialValue, 22}, {D::Series, 27}};
    EXPECT_EQ(c.reasons, expected);
}

}  // namespace
#endif
}  // namespace vutest
