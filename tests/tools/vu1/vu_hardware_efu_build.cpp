// The program builders of the console's VU hardware tests (without the tests
// themselves, which the interpreter's test binary runs).
#define VU_HARDWARE_PROGRAMS_ONLY
#include "runtime/vu/vu1_hardware_efu_test.cpp"
