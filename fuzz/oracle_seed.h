#pragma once

// Seeds taken from the oracle directory FIXTURES_DIR, under the tests' rule:
// when the directory is absent the fuzzer prints one message naming
// FIXTURES_DIR and runs without those seeds; when the environment variable CI
// is set it fails instead. A seed missing from a present directory fails too.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/oracle_directory.h"

namespace oracle_files {

// The path of `relative` in the oracle directory, or "" (no such seed) when
// the directory is absent and CI is not set. Ends the process otherwise.
inline std::string seedPath(const std::string& relative) {
    if (!present()) {
        const bool required = requiredByEnvironment();
        std::fprintf(stderr, "%s%s\n", absentMessage().c_str(),
                     required ? " (CI is set)" : "; running without its seeds");
        if (required) std::exit(1);
        return "";
    }
    const std::string path = std::string(FIXTURES_DIR) + "/" + relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "oracle seed %s is missing\n", path.c_str());
        std::exit(1);
    }
    return path;
}

}  // namespace oracle_files
