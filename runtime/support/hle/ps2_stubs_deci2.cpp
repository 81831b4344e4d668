// Deci2 module state.
#include "runtime/support/hle/ps2_hle_module_state.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

// Passes the shared RPC server map, because this module includes the shared state.
PS2_HLE_MODULE_PROBE(Deci2, &g_rpc_servers)
