// Arbitrary bytes as a configuration file: loadConfig either returns a record
// or throws a std::exception after one error event; it never crashes.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <unistd.h>

#include "recompiler/input/config_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        "/tmp/cindral_config_fuzz_" + std::to_string(::getpid()) + ".toml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    cindral::RecompilerReporter reporter;
    try {
        cindral::ConfigManager(path, &reporter).loadConfig();
    } catch (const std::exception&) {
        if (reporter.events.size() != 2) __builtin_trap();
    }
    return 0;
}
