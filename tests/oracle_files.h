// A test that reads the oracle directory FIXTURES_DIR skips with one message
// naming it when it is absent, and fails instead when the environment
// variable CI asks for it (the rule is in oracle_directory.h).
#pragma once

#include <gtest/gtest.h>

#include "oracle_directory.h"

// Use at the top of a test body (or of its fixture's SetUp) that reads the
// oracle directory.
#define REQUIRE_ORACLE_FILES() REQUIRE_ORACLE_DIRECTORY(FIXTURES_DIR)

// The same for the oracle directory at `directory`.
#define REQUIRE_ORACLE_DIRECTORY(directory)                                                \
    do {                                                                                   \
        const std::string oracleDirectory_ = (directory);                                  \
        if (!::oracle_files::present(oracleDirectory_)) {                                  \
            if (::oracle_files::requiredByEnvironment()) {                                 \
                FAIL() << ::oracle_files::absentMessage(oracleDirectory_) << " (CI is set)"; \
            }                                                                              \
            GTEST_SKIP() << ::oracle_files::absentMessage(oracleDirectory_);               \
        }                                                                                  \
    } while (0)
