// A test that reads the oracle directory FIXTURES_DIR skips with one message
// naming it when it is absent, and fails instead when the environment
// variable CI is set (the rule is in oracle_directory.h).
#pragma once

#include <gtest/gtest.h>

#include "oracle_directory.h"

// Use at the top of a test body (or of its fixture's SetUp) that reads the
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
