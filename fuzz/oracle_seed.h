#pragma once

// Seeds taken from the oracle directory FIXTURES_DIR, under the tests' rule:
// when the directory is absent the fuzzer prints one message naming
// FIXTURES_DIR and runs without those seeds; when the environment variable CI
// asks for the directory it fails instead. A seed missing from a present
// directory fails too.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/oracle_directory.h"

namespace oracle_files {

// The path of `relative` in the oracle directory (FIXTURES_DIR unless
// `directory` names another), or "" (no such seed) when the directory is
// absent and CI does not ask for it. Ends the process otherwise.
inline std::string seedPath(const std::string& relative, const std::string& directory = FIXTURES_DIR) {
    if (!present(directory)) {
        const bool required = requiredByEnvironment();
        std::fprintf(stderr, "%s%s\n", absentMessage(directory).c_str(),
                     required ? " (CI is set)" : "; running without its seeds");
        if (required) std::exit(1);
        return "";
    }
    const std::string path = directory + "/" + relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "oracle seed %s is missing\n", path.c_str());
        std::exit(1);
    }
    return path;
}

}  // namespace oracle_files
