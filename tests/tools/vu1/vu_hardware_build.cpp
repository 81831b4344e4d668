// The interpreter tests' VU machine and hardware-test runner, built into this
// test binary too.
#include "runtime/vu/vu_test_machine.cpp"
#include "runtime/vu/vu_hardware_runner.cpp"
