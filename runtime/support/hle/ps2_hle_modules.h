#pragma once
// The high-level-emulation modules whose state static initialisation builds,
// with a probe per module that reports where its state lives. Referencing
// moduleProbes() links every module (and so its state) into a program.

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/support/hle/ps2_hle_records.h"

namespace ps2_hle {

struct ModuleStateInfo {
    const char* name = "";
    const void* perModuleState = nullptr;     // the module's first per-module object
    const void* perModuleLastItem = nullptr;  // the module's last per-module object
    const void* sharedRpcServers = nullptr;   // g_rpc_servers as this module sees it, or null
    bool perModuleEmpty = false;              // every per-module container empty at probe time
};

using ModuleProbe = ModuleStateInfo (*)();

ModuleStateInfo probeAudio();
ModuleStateInfo probeCD();
ModuleStateInfo probeCompatibility();
ModuleStateInfo probeDMA();
ModuleStateInfo probeDeci2();
ModuleStateInfo probeFileIO();
ModuleStateInfo probeFont();
ModuleStateInfo probeGS();
ModuleStateInfo probeIPU();
ModuleStateInfo probeLibC();
ModuleStateInfo probeMPEG();
ModuleStateInfo probeMemoryCard();
ModuleStateInfo probePad();
ModuleStateInfo probeRPC();
ModuleStateInfo probeSIF();
ModuleStateInfo probeSystem();
ModuleStateInfo probeTTY();
ModuleStateInfo probeUnimplemented();
ModuleStateInfo probeVU();

// Every module's probe, in creation order.
const std::vector<ModuleProbe>& moduleProbes();

}  // namespace ps2_hle

namespace ps2_stubs {

// SIF register numbers and their defaults.
inline constexpr uint32_t kSifRegBootStatus = 4;
inline constexpr uint32_t kSifRegMainAddr = 0x80000000u;
inline constexpr uint32_t kSifRegSubAddr = 0x80000001u;
inline constexpr uint32_t kSifRegMsCom = 0x80000002u;
inline constexpr uint32_t kSifBootStatusDefault = 0x20000;

// The SIF registers, each call under the SIF register mutex.
std::unordered_map<uint32_t, uint32_t> sifRegisters();
void sifWriteRegister(uint32_t reg, uint32_t value);
// Puts the SIF registers back to their defaults.
void sifResetRegisters();

extern std::mutex g_audio_stub_mutex;
extern std::mutex g_mpeg_stub_mutex;
extern MpegStubState g_mpeg_stub_state;
extern std::mutex g_padOverrideMutex;
extern std::mutex g_padStateMutex;

// A copy of the memory-card ports' state.
std::array<McPortState, 2> memoryCardPorts();

}  // namespace ps2_stubs

namespace ps2_syscalls {
extern std::unordered_map<int, VagAccumEntry> g_vagAccum;
extern std::mutex g_vagAccumMutex;
}  // namespace ps2_syscalls

namespace ps2_audio_out {
// The audio output buffer: 48000 samples, zero at start-up.
inline constexpr std::size_t kOutputSamples = 48000;
std::vector<int16_t> outputSnapshot();
}  // namespace ps2_audio_out

namespace ps2_deci2 {
// The number of open Deci2 sessions.
std::size_t sessionCount();
}  // namespace ps2_deci2
