// Fuzzes a whole recompilation: the input is taken as the program file (the
// first byte also picks the output form), run through every phase into a
// temporary directory with one output worker; selector parsing and output
// file naming get the same bytes as text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "recompiler/driver/cindral.h"
#include "recompiler/driver/function_selector.h"
#include "recompiler/driver/output_naming.h"

namespace {

const std::filesystem::path& workDirectory() {
    static const std::filesystem::path dir = [] {
        const auto path = std::filesystem::temp_directory_path() / ("cindral-driver-fuzz-" + std::to_string(getpid()));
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
    {
        std::ofstream file(program, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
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
