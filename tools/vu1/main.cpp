/*
 * Links all runtime modules, then hands argc and argv to the recompiler driver.
 */
#include "runtime/support/ps2_runtime_state.h"
#include "tools/vu1/tool_driver.h"

int main(int argc, char** argv)
{
    ps2_runtime_state::linkAllModules();
    return dravo_vu1_recomp_main(argc, argv);
}
