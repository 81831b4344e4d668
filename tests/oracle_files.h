// The console-result and real-program tests read programs written elsewhere
// from the directory FIXTURES_DIR names (a CMake cache path). One rule for every
// test that reads it: when the directory is absent the test skips with one
// message naming FIXTURES_DIR; when the environment variable CI is set, an absent
// directory fails the test instead, so a CI run never turns green without them.
#pragma once

#include <gtest/gtest.h>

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

// Use at the top of a test body (or of a void helper it calls) that reads the
// oracle directory.
#define REQUIRE_ORACLE_FILES()                                                  \
    do {                                                                        \
        if (!::oracle_files::present()) {                                       \
            if (::oracle_files::requiredByEnvironment()) {                      \
                FAIL() << ::oracle_files::absentMessage() << " (CI is set)";    \
            }                                                                   \
            GTEST_SKIP() << ::oracle_files::absentMessage();                    \
        }                                                                       \
    } while (0)
