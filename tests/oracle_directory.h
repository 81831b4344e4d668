// The console-result and real-program tests read programs written elsewhere
// from the directory FIXTURES_DIR names (a CMake cache path). One rule for every
// test and fuzzer that reads it: when the directory is absent they go on without
// it with one message naming FIXTURES_DIR; when the environment variable CI is
// set (to anything but "", "0" or "false", which CI conventions read as unset),
// an absent directory fails the run instead, so a CI run never turns green
// without them. tests/oracle_files.h applies the rule to a test,
// fuzz/oracle_seed.h to a fuzzer's seeds.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace oracle_files {

inline bool present(const std::string& directory = FIXTURES_DIR) {
    std::error_code error;
    return std::filesystem::is_directory(directory, error);
}

// Whether a value of CI asks for the oracle directory: unset, empty, "0" and
// "false" (in any letter case) do not.
inline bool requiredByCiValue(const char* ci) {
    if (ci == nullptr) return false;
    std::string value = ci;
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !value.empty() && value != "0" && value != "false";
}

inline bool requiredByEnvironment() { return requiredByCiValue(std::getenv("CI")); }

inline std::string absentMessage(const std::string& directory = FIXTURES_DIR) {
    return "oracle directory FIXTURES_DIR (" + directory +
           ") is absent; configure with -DFIXTURES_DIR=<path to the fixtures>";
}

}  // namespace oracle_files
