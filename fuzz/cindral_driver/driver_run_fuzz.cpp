// Fuzzes a whole recompilation. An input that starts with the ELF magic is
// the program file itself; any other input is a list of (offset, byte) edits
// applied to a small valid program, so that most runs reach every phase. The
// program runs through every phase into a temporary directory (in memory
// where /dev/shm exists) with one output worker; the first byte picks the
// output form. Selector parsing and output file naming get the same bytes as
// text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "recompiler/driver/cindral.h"
#include "recompiler/driver/function_selector.h"
#include "recompiler/driver/output_naming.h"
#include "tests/recompiler/driver/guest_elf.h"

namespace {

// Three functions, one of them calling another, with a symbol table.
std::vector<uint8_t> baseProgram() {
    cindral::driver_test::GuestProgram program;
    program.text = {0x0C040004, 0x00000000, 0x03E00008, 0x00000000,   // jal 0x100010; return
                    0x24020001, 0x01000008, 0x00000000, 0x00000000,   // jr t0
                    0x7000000C, 0x03E00008, 0x00000000, 0x00000000};
    program.symbols = {{"main", 0x100000, 16}, {"helper", 0x100010, 16}, {"memcpy", 0x100020, 16}};
    return cindral::driver_test::buildGuestElf(program);
}

const std::filesystem::path& workDirectory() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path root =
            std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
        const auto path = root / ("cindral-driver-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workDirectory(), ignored);
        });
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const cindral::FunctionSelector selector = cindral::parseFunctionSelector(text);
    (void)cindral::perFunctionFileName(cindral::outputFunctionName(selector.name, selector.address, 0));

    const auto& dir = workDirectory();
    const auto program = dir / "program.elf";
    const auto out = dir / "out";
    std::filesystem::remove_all(out);
    std::string bytes = text;
    if (text.rfind("\x7f" "ELF", 0) != 0) {
        static const std::vector<uint8_t> base = baseProgram();
        bytes.assign(base.begin(), base.end());
        for (size_t i = 0; i + 3 <= size; i += 3) {
            const size_t offset = (size_t(data[i]) | size_t(data[i + 1]) << 8) % bytes.size();
            bytes[offset] = static_cast<char>(data[i + 2]);
        }
    }
    {
        std::ofstream file(program, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        std::ofstream config(dir / "config.toml", std::ios::trunc);
        config << "[general]\ninput = \"" << program.string() << "\"\noutput = \"" << out.string() << "\"\n"
               << "output_worker_threads = 1\n"
               << "single_file_output = " << ((size > 0 && (data[0] & 1)) ? "true" : "false") << "\n";
    }
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    try {
        cindral::Cindral driver((dir / "config.toml").string());
        if (driver.initialize() && driver.recompile()) driver.generateOutput();
    } catch (const std::exception&) {
    }
    std::cout.rdbuf(saved);
    return 0;
}
