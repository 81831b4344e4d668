#pragma once
// Runs a check in a fresh child process: the test binary is started again
// (GoogleTest's "threadsafe" death-test style re-executes it), so static
// initialisation and switches read once see the environment given here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets environment variables for the lifetime of the object (nullopt unsets
// the variable) and restores the previous values afterwards.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, std::optional<std::string> value)
        : ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>>{{name, std::move(value)}}) {}
    explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
        for (auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            apply(it->first, it->second);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline void useFreshChildProcesses() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

}  // namespace test_support

// Runs body in a fresh child; the child exits 0 when body returns true. The
// child's standard error must match stderrPattern.
#define EXPECT_IN_CHILD(body, stderrPattern)                                       \
    do {                                                                           \
        ::test_support::useFreshChildProcesses();                                  \
        EXPECT_EXIT(                                                               \
            {                                                                      \
                const bool childOk_ = (body)();                                    \
                std::fflush(stderr);                                               \
                std::_Exit(childOk_ ? 0 : 1);                                      \
            },                                                                     \
            ::testing::ExitedWithCode(0), stderrPattern);                          \
    } while (0)
