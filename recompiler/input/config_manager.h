#pragma once

// Reads cindral's TOML configuration file into a RecompilerConfig.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "recompiler/model/guest_program.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {

struct RecompilerConfig {
    std::string inputPath;
    std::string outputPath;
    std::string ghidraMapPath;
    bool singleFileOutput = false;
    bool lowMemoryMode = false;
    uint32_t outputWorkerThreads = 0;
    bool patchSyscalls = false;
    bool patchCop0 = true;
    bool patchCache = true;
    std::vector<std::string> skipFunctions;
    // Guest instruction address -> replacement word as text.
    std::unordered_map<uint32_t, std::string> instructionPatches;
    std::vector<std::string> stubFunctions;
    std::vector<std::string> entryPoints;
    // Selector of entryPoints -> the list that first wrote it ("entry_points"
    // or "untracked_stubs"), for messages about it.
    std::unordered_map<std::string, std::string> entryPointLists;
    // Guest instruction address -> the MMIO address it touches.
    std::unordered_map<uint32_t, uint32_t> mmioByInstruction;
    std::vector<JumpTable> jumpTables;
};

class ConfigManager {
public:
    ConfigManager(std::string configPath, RecompilerReporter* reporter)
        : configPath(std::move(configPath)), reporter(reporter) {}

    // Reads and returns the configuration. Every failure adds one "config"
    // error event (when a reporter is set) and throws the original exception.
    RecompilerConfig loadConfig() const;

    std::string configPath;
    RecompilerReporter* reporter = nullptr;
};

}  // namespace cindral
