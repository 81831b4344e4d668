#pragma once
// Process-wide state shared by several high-level-emulation modules. Each
// variable is an inline variable: every including module carries a guarded
// initialiser, the first one constructs it, and all modules see one object.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/support/hle/ps2_hle_records.h"

inline std::unordered_map<uint32_t, RpcServerState> g_rpc_servers;
inline std::unordered_map<uint32_t, RpcClientState> g_rpc_clients;
inline std::mutex g_rpc_mutex;
inline std::recursive_mutex g_sif_call_rpc_mutex;
inline std::mutex g_bootmode_mutex;
inline std::unordered_map<uint8_t, uint32_t> g_bootmode_addresses;
inline std::mutex g_tls_mutex;
inline std::mutex g_osd_mutex;
inline std::mutex g_ps2_path_mutex;
inline std::filesystem::path g_host_base;
inline std::filesystem::path g_cdrom_base;
inline std::filesystem::path g_host_cwd;
inline std::filesystem::path g_cdrom_cwd;
inline std::string g_ps2_cwd_device;
inline std::mutex g_sif_module_mutex;
inline std::unordered_map<int, SifModuleRecord> g_sif_modules_by_id;
inline std::unordered_map<std::string, int> g_sif_module_id_by_path;
