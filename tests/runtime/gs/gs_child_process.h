// Runs one scenario test of this binary in a fresh child process with its
// own environment, so that switches read once at start-up can be tested.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace gstest {

struct ChildResult {
    int exitCode = -1;
    pid_t pid = 0;
    std::string stderrText;
};

// True inside a child started by runChild.
inline bool inChild() { return std::getenv("GSFE_CHILD") != nullptr; }

inline std::string childOutDir() {
    const char* d = std::getenv("GSFE_OUT");
    return d ? d : "";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string makeTempDir() {
    std::string tmpl = ::testing::TempDir() + "gsfe_XXXXXX";
    char* made = mkdtemp(tmpl.data());
    return made ? std::string(made) : std::string();
}

// Runs `GSChildScenario.<scenario>` with the variables in `env` set (an empty
// value still sets the variable) and every other RT_ variable removed.
inline ChildResult runChild(const std::string& scenario, const std::string& outDir,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (v.rfind("RT_", 0) == 0 || v.rfind("GSFE_", 0) == 0) continue;
        vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    vars.push_back("GSFE_CHILD=1");
    vars.push_back("GSFE_OUT=" + outDir);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=GSChildScenario." + scenario;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    const std::string errPath = outDir + "/child_stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ChildResult r;
    const int rc = posix_spawn(&r.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    waitpid(r.pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.stderrText = readFile(errPath);
    std::remove(errPath.c_str());
    return r;
}

}  // namespace gstest
