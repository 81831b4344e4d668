// The console-result and real-program tests read programs written elsewhere
// from the directory FIXTURES_DIR names (a CMake cache path). One rule for every
// test and fuzzer that reads it: when the directory is absent they go on without
// it with one message naming FIXTURES_DIR; when the environment variable CI is
// set, an absent directory fails the run instead, so a CI run never turns green
// without them. tests/oracle_files.h applies the rule to a test, fuzz/oracle_seed.h
// to a fuzzer's seeds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace oracle_files {

inline bool present() {
    std::error_code error;
    return std::filesystem::is_directory(FIXTURES_DIR, error);
}

inline bool requiredByEnvironment() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

inline std::string absentMessage() {
    return "oracle directory FIXTURES_DIR (" FIXTURES_DIR
           ") is absent; configure with -DFIXTURES_DIR=<path to the fixtures>";
}

}  // namespace oracle_files
