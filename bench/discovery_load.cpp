// Loading large stripped programs at disassembler speed: cindral run as a
// user runs it (default output workers, one file per function) on programs
// that discovery_programs.py writes, builds with the mipsel-linux-gnu cross
// tools (which must be on PATH) or fetches: a generated program of more than
// 1.5 MB of code; chains of LUI blocks in which every LUI's register stays
// live to the end of the section, at 128 KiB and 1 MiB; 20 conditional copies
// of a tracked register (2^20 register sets at one join); 2 MiB of random
// words; and four stripped static programs of Debian's mipsel port
// (bash-static, zsh-static, sash, e2fsck.static), left out with a message
// when they cannot be fetched.
//
// For each program it prints, side by side: the wall time of
// `mipsel-linux-gnu-objdump -d -m mips:5900`, cindral's loading time (from the
// "parsing ELF" progress line to the "extracted" one) and full-run time with
// their ratios to objdump's, cindral's peak resident memory, and the count and
// FNV-1a hash of the function starts (those of the function files cindral
// wrote; the list itself is written beside the program as <name>.starts, one
// hexadecimal start a line). Each program is loaded once, by the timed run.
// Goals: every Debian program and the large program load within 2x objdump
// with peak memory under 256 MB; the 1 MiB chain, the fan and the random
// words load in under 1 s.
//
// Usage: bench_discovery_load [work-dir [name]]   (default: <temp>/bench_discovery_load;
// with a name, only the programs whose file name contains it are measured)

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recompiler/input/elf_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct ChildRun {
    bool ok = false;
    double wallSeconds = 0;
    double loadSeconds = -1;  // between the two progress lines; -1 when either is missing
    long peakKiB = 0;
    std::string extractedLine;
};

// Runs `argv` with its standard output read line by line (or sent to
// /dev/null when `readOutput` is off), timing the whole run and the stretch
// from the line holding `fromLine` to the one holding `toLine`.
ChildRun runChild(const std::vector<std::string>& argv, bool readOutput, const char* fromLine = nullptr,
                  const char* toLine = nullptr) {
    ChildRun result;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readOutput) {
        if (pipe(pipeFds) != 0) return result;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (readOutput) close(pipeFds[1]);
    if (spawned != 0) {
        if (readOutput) close(pipeFds[0]);
        return result;
    }

    std::optional<Clock::time_point> from, to;
    if (readOutput) {
        FILE* in = fdopen(pipeFds[0], "r");
        char* line = nullptr;
        size_t capacity = 0;
        while (getline(&line, &capacity, in) > 0) {
            const auto now = Clock::now();
            const std::string text(line);
            if (fromLine && !from && text.find(fromLine) != std::string::npos) from = now;
            if (toLine && !to && text.find(toLine) != std::string::npos) {
                to = now;
                result.extractedLine = text.substr(0, text.find_last_not_of('\n') + 1);
            }
        }
        free(line);
        fclose(in);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallSeconds = secondsBetween(start, Clock::now());
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakKiB = usage.ru_maxrss;
    if (from && to) result.loadSeconds = secondsBetween(*from, *to);
    return result;
}

// Bytes of the executable sections, from the section headers alone.
uint64_t codeBytes(const fs::path& elf) {
    const std::unique_ptr<cindral::ElfImage> image = cindral::ElfImage::load(elf.string());
    uint64_t bytes = 0;
    if (image)
        for (const cindral::ElfSectionHeader& s : image->sections())
            if (s.flags & SHF_EXECINSTR) bytes += s.size;
    return bytes;
}

// The starts of the functions cindral wrote, one file each, named
// "<name>_0x<start>.cpp", in ascending order.
std::vector<uint32_t> writtenStarts(const fs::path& out) {
    std::vector<uint32_t> starts;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(out, ec)) {
        const std::string file = e.path().filename().string();
        const size_t at = file.rfind("_0x");
        if (at == std::string::npos || e.path().extension() != ".cpp") continue;
        starts.push_back(uint32_t(std::stoul(file.substr(at + 3), nullptr, 16)));
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

void measure(const fs::path& elf, const fs::path& work) {
    const std::string name = elf.filename().string();
    const fs::path out = work / (name + "_out");
    const fs::path config = work / (name + ".toml");
    fs::remove_all(out);
    std::ofstream(config) << "[general]\ninput = \"" << elf.string() << "\"\noutput = \"" << out.string()
                          << "\"\nsingle_file_output = false\n";

    const ChildRun objdump =
        runChild({"mipsel-linux-gnu-objdump", "-d", "-m", "mips:5900", elf.string()}, false);
    const ChildRun run = runChild({CINDRAL_PATH, config.string()}, true, "[recompiler] parsing ELF",
                                  "[recompiler] extracted");
    const std::vector<uint32_t> starts = writtenStarts(out);
    fs::remove_all(out);
    if (!objdump.ok || !run.ok || run.loadSeconds < 0) {
        std::cout << name << ": objdump " << (objdump.ok ? "ran" : "failed") << ", cindral "
                  << (run.ok ? "ran" : "failed") << (run.loadSeconds < 0 ? " without both progress lines" : "")
                  << "\n";
        return;
    }
    uint64_t hash = 1469598103934665603ull;
    {
        std::ofstream list(work / (name + ".starts"));
        for (uint32_t start : starts) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08x\n", start);
            list << buf;
            for (int i = 0; i < 4; ++i) {
                hash ^= (start >> (8 * i)) & 0xff;
                hash *= 1099511628211ull;
            }
        }
    }
    std::printf("%-16s %7.0f KiB code  objdump %6.3f s  load %7.3f s (%5.2fx)  full run %7.3f s (%5.2fx)  "
                "peak %5ld MB  %zu functions, starts 0x%016llx\n",
                name.c_str(), double(codeBytes(elf)) / 1024.0, objdump.wallSeconds, run.loadSeconds,
                run.loadSeconds / objdump.wallSeconds, run.wallSeconds, run.wallSeconds / objdump.wallSeconds,
                run.peakKiB / 1024, starts.size(), static_cast<unsigned long long>(hash));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_discovery_load";
    fs::create_directories(work);
    const std::string command =
        "python3 '" BENCH_SOURCE_DIR "/discovery_programs.py' '" + work.string() + "'";
    FILE* programs = popen(command.c_str(), "r");
    if (!programs) return 1;
    std::vector<fs::path> elves;
    char line[4096];
    while (std::fgets(line, sizeof line, programs)) {
        std::string path(line);
        path.erase(path.find_last_not_of('\n') + 1);
        elves.push_back(path);
    }
    if (pclose(programs) != 0 || elves.empty()) {
        std::cerr << "preparing the programs failed: " << command << "\n";
        return 1;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    for (const fs::path& elf : elves)
        if (elf.filename().string().find(only) != std::string::npos) measure(elf, work);
    return 0;
}
