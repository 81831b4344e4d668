#pragma once

// Test support for the driver: temporary directories, files, cindral runs in
// a child process, configurations, cross-compiled programs, and compiling
// generated output against the test stand-in of the game runtime.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cindral::driver_test {

namespace fs = std::filesystem;

// The include lines that open the combined output file and each per-function
// file of a stub or skipped function.
inline const std::string kExpectedCombinedPrologue =
    "#include <stdexcept>\n#include <cindral_functions.h>\n\n#include \"ps2_runtime_macros.h\"\n"
    "#include \"ps2_runtime.h\"\n#include <cindral_stubs.h>\n#include \"ps2_syscalls.h\"\n"
    "#include \"ps2_stubs.h\"\n#ifdef _DEBUG\n#include \"ps2_log.h\"\n#endif\n\n";
inline const std::string kExpectedStubPrologue =
    "#include \"ps2_runtime.h\"\n#include \"ps2_syscalls.h\"\n#include \"ps2_stubs.h\"\n"
    "#ifdef _DEBUG\n#include \"ps2_log.h\"\n#endif\n\n";

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeText(const fs::path& path, const std::string& text);
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes);
std::string readText(const fs::path& path);

// Every regular file below `dir`, by path relative to it.
std::map<std::string, std::string> readTree(const fs::path& dir);

struct ProcessResult {
    int status = -1;      // exit status; -1 when the child did not exit normally
    int signal = 0;       // the signal that ended the child, if any
    std::string out;
    std::string err;
};

// Runs cindral's main in a forked child with the given arguments (the
// program name is added). `childSetup` runs in the child first.
ProcessResult runCindralProcess(const std::vector<std::string>& args,
                                const std::function<void()>& childSetup = {});

// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);

// A configuration file text with the [general] table; `extraGeneral` lines go
// into it and `tail` after it.
std::string configText(const fs::path& input, const fs::path& output, const std::string& extraGeneral = "",
                       const std::string& tail = "");

// Runs a shell command, returning its output (standard error included).
std::string shell(const std::string& command, int& status);

bool haveCrossCompiler();

// Compiles one C or assembly file into a PS2-style executable linked at
// 0x100000 with the given entry symbol.
bool buildGuestProgram(const fs::path& source, const fs::path& elf, const std::string& entry,
                       std::string& error, const std::string& extraFlags = "");

// Writes ps2_syscalls.h and ps2_stubs.h declaring every handler of the
// runtime's two name tables, with getRegU32 and ps2_stubs::TODO_NAMED, into
// `dir`. Returns the include flags for compiling generated output: this
// directory ahead of the code generator's runtime stand-in.
std::string writeRuntimeStandin(const fs::path& dir);

// Runs shell commands, one a line, four at a time; returns their output.
std::string runJobs(const fs::path& workDir, const std::string& commands);

// Compiling generated text with the host compiler checks the text alone; a
// sanitizer build of cindral writes the same text, so it leaves that to the
// plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// The real fixture programs: the homebrew demos and the hardware tests.
std::vector<fs::path> realFixturePrograms();

}  // namespace cindral::driver_test
