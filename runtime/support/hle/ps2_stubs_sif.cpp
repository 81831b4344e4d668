// SIF module state: the SIF registers, seeded with their defaults during
// static initialisation.
#include "runtime/support/hle/ps2_hle_module_state.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

namespace {

[[maybe_unused]] std::mutex g_sifModuleMutex;
std::mutex g_sifRegMutex;
std::unordered_map<uint32_t, uint32_t> g_sifRegs;
std::unordered_map<uint32_t, uint32_t> g_sifSmFlags;
std::unordered_map<uint32_t, SifCmdHandler> g_sifCmdHandlers;
uint8_t g_sifDmaBusy = 0;
uint32_t g_sifCmdBuffer = 0;
uint32_t g_sifSysCmdBuffer = 0;
uint64_t g_sifLastDmaId = 0;

// Resets the SIF registers to their defaults; the caller holds g_sifRegMutex.
void seedDefaultSifRegsLocked() {
    g_sifRegs.clear();
    g_sifSmFlags.clear();
    g_sifCmdHandlers.clear();
    g_sifDmaBusy = 0;
    g_sifCmdBuffer = 0;
    g_sifSysCmdBuffer = 0;
    g_sifLastDmaId = 0;
    g_sifRegs[ps2_stubs::kSifRegBootStatus] = ps2_stubs::kSifBootStatusDefault;
    g_sifRegs[ps2_stubs::kSifRegMainAddr] = 0;
    g_sifRegs[ps2_stubs::kSifRegSubAddr] = 0;
    g_sifRegs[ps2_stubs::kSifRegMsCom] = 0;
}

// Seeds the defaults at start-up; the lock is released even when seeding throws.
[[maybe_unused]] const bool g_sifSeeded = [] {
    std::lock_guard<std::mutex> lock(g_sifRegMutex);
    seedDefaultSifRegsLocked();
    return true;
}();

}  // namespace

std::unordered_map<uint32_t, uint32_t> ps2_stubs::sifRegisters() {
    std::lock_guard<std::mutex> lock(g_sifRegMutex);
    return g_sifRegs;
}

void ps2_stubs::sifWriteRegister(uint32_t reg, uint32_t value) {
    std::lock_guard<std::mutex> lock(g_sifRegMutex);
    g_sifRegs[reg] = value;
}

void ps2_stubs::sifResetRegisters() {
    std::lock_guard<std::mutex> lock(g_sifRegMutex);
    seedDefaultSifRegsLocked();
}

PS2_HLE_MODULE_PROBE(SIF, &g_rpc_servers)
