#include "driver_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "recompiler/driver/run_cindral.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral::driver_test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable string
    // passed through data().
    std::string pattern = (fs::temp_directory_path() / "cindral-driver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Uses the error_code overload so that a failed removal cannot throw from the destructor.
    fs::remove_all(path_, ignored);
}

void writeText(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Binary mode with truncation, so the file holds exactly the given bytes and nothing from an
    // earlier run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream is checked after the write, so a failure to open or to write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeText(path, std::string(bytes.begin(), bytes.end()));
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> readTree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // Keys are paths relative to dir, and only regular files are read, so directories and other
    // entries are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = readText(entry.path());
    return files;
}

ProcessResult runCindralProcess(const std::vector<std::string>& args, const std::function<void()>& childSetup) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    // Flushing before fork keeps unwritten buffered output from being copied into the child and
    // printed twice.
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child's standard output and standard error go into the pipes; afterwards every pipe
        // descriptor is closed, so only descriptors 1 and 2 stay open.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        // The setup runs in the child after the redirection and before the driver, so alarms,
        // rlimits and signal settings affect only the run.
        if (childSetup) childSetup();
        std::vector<const char*> argv{"cindral"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        const int status = cindral::runCindral(static_cast<int>(argv.size()), argv.data());
        std::cout.flush();
        std::cerr.flush();
        // _exit skips the exit handlers and static destructors copied from the test process, and
        // it does not flush streams, hence the explicit flushes first.
        _exit(status);
    }
    // The parent closes its write ends, so read returns 0 once the child has closed its side.
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Polling both pipes keeps the child from blocking on a full pipe while the parent waits on
    // the other one.
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // EOF or a read error retires that pipe; a negative fd makes poll ignore the entry.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int wstatus = 0;
    // The child is reaped only after both pipes are drained. A normal exit fills status, and death
    // by a signal fills signal.
    waitpid(child, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Counts matches that do not overlap: the search resumes past each match, so "aa" occurs twice
    // in "aaaaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

std::string configText(const fs::path& input, const fs::path& output, const std::string& extraGeneral,
                       const std::string& tail) {
    return "[general]\ninput = \"" + input.string() + "\"\noutput = \"" + output.string() + "\"\n" + extraGeneral +
           "\n" + tail;
}

std::string shell(const std::string& command, int& status) {
    std::string output;
    // Standard error is merged into the captured text. status is -1 when popen fails or when the
    // command did not exit normally.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

bool haveCrossCompiler() {
    int status = 0;
    // command -v exits with 0 only when the compiler is found on PATH.
    shell("command -v mipsel-linux-gnu-gcc", status);
    return status == 0;
}

bool buildGuestProgram(const fs::path& source, const fs::path& elf, const std::string& entry, std::string& error,
                       const std::string& extraFlags) {
    int status = 0;
    // Links the text at 0x100000 with the given entry symbol and no libraries. error receives the
    // compiler's output even when the build succeeds.
    error = shell("mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls -fno-pic -G0 "
                  "-mlong32 -ffreestanding -nostdlib -static -O1 -Wl,-Ttext=0x100000 -Wl,-e," +
                      entry + " " + extraFlags + " -o '" + elf.string() + "' '" + source.string() + "'",
                  status);
    return status == 0;
}

std::string writeRuntimeStandin(const fs::path& dir) {
    fs::create_directories(dir);
    // The include guard around getRegU32 lets both generated headers be included in one
    // translation unit without a redefinition.
    const std::string prelude =
        "#pragma once\n#include <cstdint>\n#include \"ps2_context.h\"\nclass PS2Runtime;\n"
        "#ifndef CINDRAL_TEST_GETREGU32\n#define CINDRAL_TEST_GETREGU32\n"
        "inline uint32_t getRegU32(const R5900Context* ctx, int reg) { return (uint32_t)ctx->gpr[reg][0]; }\n"
        "#endif\n";
    std::string syscalls = prelude + "namespace ps2_syscalls {\n";
    for (std::string_view name : ps2_runtime_calls::kSyscallNames)
        syscalls += "void " + std::string(name) + "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
    syscalls += "}\n";
    std::string stubs = prelude + "namespace ps2_stubs {\n";
    for (std::string_view name : ps2_runtime_calls::kStubNames)
        stubs += "void " + std::string(name) + "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
    stubs += "void TODO_NAMED(const char* name, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n}\n";
    writeText(dir / "ps2_syscalls.h", syscalls);
    writeText(dir / "ps2_stubs.h", stubs);
    return "-I'" + dir.string() + "' -I'" SOURCE_DIR "/tests/recompiler/codegen/standin'";
}

std::string runJobs(const fs::path& workDir, const std::string& commands) {
    const fs::path list = workDir / "jobs.txt";
    writeText(list, commands);
    int status = 0;
    // Each newline becomes a NUL, so every line is one command, and xargs runs up to four at once
    // through sh -c. The combined output is returned and the exit status is ignored.
    return shell("tr '\\n' '\\0' < '" + list.string() + "' | xargs -0 -P4 -I{} sh -c '{}'", status);
}

std::vector<fs::path> realFixturePrograms() {
    std::vector<fs::path> programs;
    const fs::path root = FIXTURES_DIR;
    for (const char* sub : {"ee-elf/homebrew", "ee-hwtests"}) {
        // Subdirectories that are missing are skipped.
        if (!fs::exists(root / sub)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / sub))
            if (entry.is_regular_file() && entry.path().extension() == ".elf") programs.push_back(entry.path());
    }
    // Sorting gives a fixed order whatever order the directory iteration produces.
    std::sort(programs.begin(), programs.end());
    return programs;
}

}  // namespace cindral::driver_test
