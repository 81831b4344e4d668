#pragma once
// The console's VU hardware tests as program builders: each function sets the
// runner's constants, builds and runs every sub-test's microprogram in turn
// and prints the lines the console printed. The hardware tests compare those
// lines with the console's files; other tests run the same microprograms
// elsewhere by watching the runner (HardwareRunner::setObserver).

#include <cstdint>
#include <vector>

#include "vu_hardware_runner.h"

namespace vutest {

void hardwareUpperClip(HardwareRunner& r);
void hardwareUpperTriAceRounding(HardwareRunner& r);
void hardwareLowerInteger(HardwareRunner& r);
void hardwareLowerBranch(HardwareRunner& r);
void hardwareLowerRandom(HardwareRunner& r);
void hardwareLowerFdivDelay(HardwareRunner& r);
void hardwareEfuEveryFunctionOnEveryInput(HardwareRunner& r);

// Every hardware test with the unit and memory size it runs on.
struct HardwareTest {
    const char* name;
    VU1Interpreter::Unit unit;
    uint32_t memoryBytes;
    void (*build)(HardwareRunner&);
};

inline std::vector<HardwareTest> hardwareTests() {
    using Unit = VU1Interpreter::Unit;
    return {
        {"clip", Unit::VU0, 4096, hardwareUpperClip},
        {"triace", Unit::VU0, 4096, hardwareUpperTriAceRounding},
        {"integer", Unit::VU0, 4096, hardwareLowerInteger},
        {"branch", Unit::VU0, 4096, hardwareLowerBranch},
        {"random", Unit::VU1, 16384, hardwareLowerRandom},
        {"fdivdelay", Unit::VU0, 4096, hardwareLowerFdivDelay},
        {"efu", Unit::VU1, 16384, hardwareEfuEveryFunctionOnEveryInput},
    };
}

}  // namespace vutest
