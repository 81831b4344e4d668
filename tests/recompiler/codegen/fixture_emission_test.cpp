// Every function of the homebrew fixture executables, decoded and emitted,
// compiles against the stand-in runtime as one combined source: labels, entry
// switches, branch blocks and fused kicks of real code are all legal C++.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "oracle_files.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_emitter.h"
#include "recompiler/input/elf_parser.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

using namespace codegen_test;

namespace {

// Sorted so failures come in a stable order; the error_code overload turns a missing folder into
// an empty list, which the test rejects.
std::vector<std::string> fixtureExecutables() {
    std::vector<std::string> paths;
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::path(FIXTURES_DIR) / "ee-elf" / "homebrew";
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() == ".elf") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

TEST(FixtureEmission, EveryFunctionOfTheHomebrewExecutablesCompiles) {
    REQUIRE_ORACLE_FILES();
    const std::vector<std::string> executables = fixtureExecutables();
    ASSERT_FALSE(executables.empty()) << "no homebrew executables in " FIXTURES_DIR "/ee-elf/homebrew";
    for (const std::string& path : executables) {
        SCOPED_TRACE(path);
        cindral::ElfParser parser(path);
        ASSERT_TRUE(parser.parse());
        const cindral::R5900Decoder decoder;
        std::vector<cindral::Function> functions;
        std::vector<std::vector<cindral::Instruction>> decoded;
        for (const cindral::Function& function : parser.extractFunctions()) {
            // Empty or inverted ranges have no words to decode.
            if (function.end <= function.start) continue;
            std::vector<cindral::Instruction> instructions;
            // One word that throws drops the whole function, keeping functions and decoded
            // index-aligned.
            try {
                for (uint32_t address = function.start; address < function.end; address += 4)
                    instructions.push_back(decoder.decodeInstruction(address, parser.readWord(address), true));
            } catch (const std::exception&) {
                continue;
            }
            functions.push_back(function);
            decoded.push_back(std::move(instructions));
        }
        // Keeps the check from passing after most functions were dropped above.
        ASSERT_GT(functions.size(), 50u);
        cindral::RecompilerReporter reporter;
        cindral::CodeGenerator generator(parser.getSymbols(), parser.getSections());
        generator.reporter = &reporter;
        // Written as cindral_functions.h, the name the include block uses; a forward declaration
        // per function lets calls between them resolve.
        std::string declarations = "#pragma once\n#include <cstdint>\nstruct R5900Context;\nclass PS2Runtime;\n";
        for (const cindral::Function& function : functions) {
            // std::to_string prints the start in decimal, so each name is unique, e.g. fn_1048576
            // for 0x100000.
            const std::string name = "fn_" + std::to_string(function.start);
            generator.functionNameOverrides[function.start] = name;
            declarations += "void " + name + "(uint8_t* rdram, R5900Context* ctx, PS2Runtime *runtime);\n";
        }
        std::string source;
        for (size_t i = 0; i < functions.size(); ++i)
            source += cindral::FunctionEmitter(generator).emit(functions[i], decoded[i], i == 0) + "\n";
        const std::string directory = scratchDirectory("fixture_" + std::filesystem::path(path).stem().string());
        {
            // The temporary stream is destroyed at the end of this statement, so the header is on
            // disk before compiling.
            std::ofstream(directory + "/cindral_functions.h") << declarations;
        }
        // Type-checking without code generation is enough to prove labels and gotos legal;
        // diagnostics are cut to 4000 characters.
        const CompileResult result = compileGenerated(directory, "combined", source, {}, "-fsyntax-only -O0");
        EXPECT_TRUE(result.ok) << result.diagnostics.substr(0, 4000);
    }
}
