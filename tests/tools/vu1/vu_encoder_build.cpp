// The interpreter tests' instruction encoder, built into this test binary too.
#include "runtime/vu/vu_test_encoder.cpp"
