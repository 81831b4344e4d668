// The rule for an absent oracle directory, which every test and fuzzer that
// reads it follows: skip (or run without the seeds) unless the environment
// variable CI asks for the directory, fail when it does.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/support/child_process.h"
#include "fuzz/oracle_seed.h"
#include "oracle_files.h"

namespace {

using test_support::ScopedEnv;

// Values of CI and whether each asks for the oracle directory.
struct CiValue {
    std::optional<std::string> value;  // nullopt: unset
    bool required;
};
const CiValue kCiValues[] = {
    {std::nullopt, false}, {"", false},    {"0", false},    {"false", false}, {"FALSE", false},
    {"False", false},      {"1", true},    {"true", true},  {"yes", true},    {"00", true},
    {"false ", true},      {"no", true},
};

std::string describe(const CiValue& ci) { return ci.value ? "CI=\"" + *ci.value + "\"" : "CI unset"; }

std::string absentDirectory() { return std::string(BINARY_DIR) + "/no-such-oracle-directory"; }

struct Report {
    testing::TestPartResult::Type type;
    std::string message;
};

// What one test that reads the oracle directory at `directory` reports
// before its body would run: nothing, a skip or a fatal failure.
std::vector<Report> reportsOfATestReading(const std::string& directory) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        [&directory] { REQUIRE_ORACLE_DIRECTORY(directory); }();
    }
    std::vector<Report> reports;
    for (int i = 0; i < results.size(); ++i)
        reports.push_back({results.GetTestPartResult(i).type(), results.GetTestPartResult(i).message()});
    return reports;
}

TEST(OracleDirectoryRule, CiValuesThatAskForTheDirectory) {
    for (const CiValue& ci : kCiValues) {
        SCOPED_TRACE(describe(ci));
        EXPECT_EQ(oracle_files::requiredByCiValue(ci.value ? ci.value->c_str() : nullptr), ci.required);
        const ScopedEnv env("CI", ci.value);
        EXPECT_EQ(oracle_files::requiredByEnvironment(), ci.required);
    }
}

// An absent directory skips a test, or fails it when CI asks for the
// directory; a present one lets the test run whatever CI holds.
TEST(OracleDirectoryRule, AbsentDirectorySkipsATestOrFailsItUnderCi) {
    ASSERT_FALSE(oracle_files::present(absentDirectory()));
    ASSERT_TRUE(oracle_files::present(BINARY_DIR));
    // No SCOPED_TRACE here: it would add its text to the reports read back.
    for (const CiValue& ci : kCiValues) {
        const ScopedEnv env("CI", ci.value);

        EXPECT_EQ(reportsOfATestReading(BINARY_DIR).size(), 0u) << describe(ci);

        const std::vector<Report> reports = reportsOfATestReading(absentDirectory());
        ASSERT_EQ(reports.size(), 1u) << describe(ci);
        EXPECT_EQ(reports[0].type,
                  ci.required ? testing::TestPartResult::kFatalFailure : testing::TestPartResult::kSkip)
            << describe(ci);
        const std::string message = "oracle directory FIXTURES_DIR (" + absentDirectory() +
                                    ") is absent; configure with -DFIXTURES_DIR=<path to the fixtures>";
        const std::string expected = ci.required ? "Failed\n" + message + " (CI is set)" : message;
        EXPECT_EQ(reports[0].message, expected) << describe(ci);
    }
}

// A fuzzer runs without its oracle seeds when the directory is absent, and
// ends with status 1 instead when CI asks for the directory.
TEST(OracleDirectoryRule, AbsentDirectoryDropsAFuzzerSeedOrEndsTheFuzzerUnderCi) {
    const std::string message = "oracle directory FIXTURES_DIR \\(" + absentDirectory() + "\\) is absent";
    for (const CiValue& ci : kCiValues) {
        SCOPED_TRACE(describe(ci));
        const ScopedEnv env("CI", ci.value);
        if (ci.required) {
            EXPECT_EXIT(oracle_files::seedPath("seed.elf", absentDirectory()), testing::ExitedWithCode(1),
                        message + ".* \\(CI is set\\)");
        } else {
            testing::internal::CaptureStderr();
            const std::string path = oracle_files::seedPath("seed.elf", absentDirectory());
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(path, "");
            EXPECT_EQ(printed, oracle_files::absentMessage(absentDirectory()) + "; running without its seeds\n");
        }
    }
}

}  // namespace
