/*
 * Builds on the project's decoder and the host toolchain: instructions are decoded with
 * R5900Decoder, generated C++ is written into a per-test scratch directory under BINARY_DIR, and
 * g++ is run through std::system with all its output redirected to a log that is read back as
 * diagnostics. compileGenerated either only compiles (-c to /dev/null) or links a shared object,
 * while compileAndRun builds an executable at -O0, runs it with one argument and captures its
 * standard output in a .out file. parseTaggedLines then reads that output line by line. Every path
 * is placed in single quotes inside the shell command.
 */
#include "codegen_test_support.h"

#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "recompiler/model/r5900_decoder.h"

namespace codegen_test {

cindral::Instruction decode(uint32_t address, uint32_t word) {
    return cindral::R5900Decoder().decodeInstruction(address, word, false);
}

std::vector<cindral::Instruction> decodeAll(uint32_t address, const std::vector<uint32_t>& words) {
    std::vector<cindral::Instruction> out;
    // Words lie four bytes apart: three words at 0x100000 decode at 0x100000, 0x100004 and
    // 0x100008.
    for (size_t i = 0; i < words.size(); ++i) out.push_back(decode(address + 4 * uint32_t(i), words[i]));
    return out;
}

std::string standinDirectory() { return std::string(SOURCE_DIR) + "/tests/recompiler/codegen/standin"; }

std::string scratchDirectory(const std::string& name) {
    std::filesystem::path path = std::filesystem::path(BINARY_DIR) / "codegen_scratch" / name;
    // Removing first means each call starts from an empty directory, so files left by an earlier
    // run under the same name never leak into the results.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CompileResult compileGenerated(const std::string& directory, const std::string& stem,
                               const std::string& source, const std::string& output,
                               const std::string& extraFlags) {
    const std::string sourcePath = directory + "/" + stem + ".cpp";
    const std::string logPath = directory + "/" + stem + ".log";
    {
        std::ofstream out(sourcePath, std::ios::binary);
        out << source;
    }
    std::string command = "g++ -std=c++20 -msse4.1 -O1 -Wall -Werror=return-type -I'" + directory +
                          "' -I'" + standinDirectory() + "' " + extraFlags + " ";
    // An empty output name checks the source only; otherwise a position-independent shared object
    // is linked at the named path.
    if (output.empty())
        command += "-c -o /dev/null '" + sourcePath + "'";
    else
        command += "-shared -fPIC -o '" + output + "' '" + sourcePath + "'";
    // Standard output and standard error both go to the log, so diagnostics hold every compiler
    // message, even when the build succeeds.
    command += " > '" + logPath + "' 2>&1";
    CompileResult result;
    // Success means a zero status from std::system; the status is not decoded further.
    result.ok = std::system(command.c_str()) == 0;
    result.diagnostics = readFile(logPath);
    return result;
}

}  // namespace codegen_test

namespace codegen_test {

std::string programPrologue() {
    return "#include <cstdio>\n#include <cstdlib>\n#include <vector>\n"
           "#include \"ps2_runtime_macros.h\"\n#include \"ps2_runtime.h\"\n"
           "#include \"ps2_syscalls.h\"\n#include \"ps2_stubs.h\"\n\n";
}

RunResult compileAndRun(const std::string& directory, const std::string& stem,
                        const std::string& source, const std::string& extraFlags,
                        const std::string& argument) {
    RunResult result;
    const std::string binary = directory + "/" + stem;
    const std::string sourcePath = binary + ".cpp";
    const std::string logPath = binary + ".log";
    const std::string outPath = binary + ".out";
    {
        std::ofstream out(sourcePath, std::ios::binary);
        out << source;
    }
    // Unlike compileGenerated this build uses -O0 and no -Wall, and it links a full executable.
    const std::string compile = "g++ -std=c++20 -msse4.1 -O0 -I'" + directory + "' -I'" +
                                standinDirectory() + "' " + extraFlags + " -o '" + binary + "' '" +
                                sourcePath + "' > '" + logPath + "' 2>&1";
    result.compiled = std::system(compile.c_str()) == 0;
    result.diagnostics = readFile(logPath);
    // On a failed build exitCode stays -1 and output stays empty.
    if (!result.compiled) return result;
    // The program's standard error is appended (2>>) to the build log, so diagnostics then hold
    // the compiler messages followed by anything the program printed there.
    const std::string run = "'" + binary + "' '" + argument + "' > '" + outPath + "' 2>> '" + logPath + "'";
    const int status = std::system(run.c_str());
    // Only a normal exit yields its status; a program killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readFile(outPath);
    result.diagnostics = readFile(logPath);
    return result;
}

size_t parseTaggedLines(const std::string& output, const std::string& tag, size_t count,
                        const std::function<bool(size_t index, std::istream& in)>& parse) {
    std::istringstream lines(output);
    std::string line;
    size_t parsed = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string lineTag;
        size_t index = 0;
        in >> lineTag >> std::dec >> index;
        // Lines with another tag or an index at or past count are skipped: with count 4, "reg 5
        // ..." is ignored.
        if (lineTag != tag || index >= count) continue;
        in >> std::hex;
        // Only lines that parse accepts are counted, and a repeated index is counted each time it
        // is accepted.
        if (parse(index, in)) ++parsed;
    }
    return parsed;
}

}  // namespace codegen_test
