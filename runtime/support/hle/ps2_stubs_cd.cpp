// CD module state.
#include "runtime/support/hle/ps2_hle_module_state.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

PS2_HLE_MODULE_PROBE(CD, &g_rpc_servers)
