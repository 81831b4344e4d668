#pragma once
// State that every high-level-emulation module keeps for itself: included by
// each module, with internal linkage, so each module has its own copy.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/support/hle/ps2_hle_modules.h"
#include "runtime/support/hle/ps2_hle_records.h"

namespace {

[[maybe_unused]] std::unordered_map<std::string, CdFileEntry> g_moduleCdFiles;
[[maybe_unused]] std::unordered_map<std::string, std::filesystem::path> g_moduleHostAliases;
[[maybe_unused]] std::unordered_map<std::string, std::filesystem::path> g_moduleCdAliases;
[[maybe_unused]] std::filesystem::path g_moduleHostRoot;
[[maybe_unused]] std::filesystem::path g_moduleCdRoot;
[[maybe_unused]] std::unordered_map<uint32_t, std::FILE*> g_moduleOpenHostFiles;
[[maybe_unused]] std::mutex g_moduleFileMutex;
[[maybe_unused]] std::unordered_map<std::string, uint32_t> g_moduleSymbolAddresses;
[[maybe_unused]] std::mutex g_moduleMutexA;
[[maybe_unused]] std::mutex g_moduleMutexB;
[[maybe_unused]] std::mutex g_moduleMutexC;
[[maybe_unused]] std::unordered_map<uint32_t, uint32_t> g_moduleHandles;

// What a module's probe reports: its per-module state, and the shared map it
// sees (null for a module that does not include the shared state).
[[maybe_unused]] ps2_hle::ModuleStateInfo describeThisModule(const char* name, const void* sharedRpcServers) {
    ps2_hle::ModuleStateInfo info;
    info.name = name;
    info.perModuleState = &g_moduleCdFiles;
    info.perModuleLastItem = &g_moduleHandles;
    info.sharedRpcServers = sharedRpcServers;
    info.perModuleEmpty = g_moduleCdFiles.empty() && g_moduleHostAliases.empty() && g_moduleCdAliases.empty() &&
                          g_moduleHostRoot.empty() && g_moduleCdRoot.empty() && g_moduleOpenHostFiles.empty() &&
                          g_moduleSymbolAddresses.empty() && g_moduleHandles.empty() &&
                          g_moduleHandles.max_load_factor() == 1.0f;
    return info;
}

}  // namespace

// Defines the probe of one module; sharedRpcServers is &g_rpc_servers in
// modules that include the shared state, else nullptr.
#define PS2_HLE_MODULE_PROBE(Name, sharedRpcServers)                      \
    ps2_hle::ModuleStateInfo ps2_hle::probe##Name() {                     \
        return describeThisModule(#Name, sharedRpcServers);               \
    }
