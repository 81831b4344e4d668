// IPU module state.
#include "runtime/support/hle/ps2_hle_module_state.h"

PS2_HLE_MODULE_PROBE(IPU, nullptr)
