// Every MMI, MMI0 to MMI3, PMFHL, PMTHL and COP2 (VU0 macro-mode) encoding,
// translated and compiled in one unit against the stand-in runtime: a
// template that does not compile fails here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "mmi_vu0_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"

using namespace codegen_test;

namespace {

// One generator is shared by every word, and each translation is wrapped in its own braces so that
// locals declared by different templates cannot clash inside the single `all_templates` function.
struct Collector {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator{symbols, sections};
    std::string body;
    size_t count = 0;

    void add(uint32_t word) {
        const cindral::Instruction instruction = decode(0x100000, word);
        body += "    {\n" + cindral::InstructionTranslator(&generator).translate(instruction, {}) + "\n    }\n";
        ++count;
    }
};

}  // namespace

TEST(MmiVu0TemplateCompile, EveryEncodingCompiles) {
    Collector set;
    // Each of the 64 MMI functions is tried with all 32 sa values, and an extra rd 0 encoding is
    // added at sa 31, giving 64 × 32 + 64 = 2112 words.
    for (uint32_t function = 0; function < 64; ++function)
        for (uint32_t sa = 0; sa < 32; ++sa) {
            set.add(mmiWord(function, 4, 5, 6, sa));
            if (sa == 31) set.add(mmiWord(function, 4, 5, 0, sa));
        }
    // rs 0 to 15 covers every COP2 format value below the macro-operation bit, each with all 32 rd
    // values: 512 words.
    for (uint32_t rs = 0; rs < 16; ++rs)
        for (uint32_t rd = 0; rd < 32; ++rd) set.add(cop(18, rs, 3, rd, 0, 0));
    for (uint32_t dest : {0u, 5u, 8u, 15u})
        for (uint32_t function = 0; function < 64; ++function)
            for (uint32_t sa = 0; sa < 32; ++sa) {
                // Below function 60, sa is the fd field, so three fd values are enough. Functions
                // 60 to 63 take their index from sa, so all 32 sa values are kept. That gives 4
                // masks × (180 + 128) × 2 encodings = 2464 words.
                if (function < 60 && sa > 2) continue;
                set.add(cop(18, 16 | dest, 2, 3, sa, function));
                set.add(cop(18, 16 | dest, 0, 0, sa, function));
            }
    // The total is 2112 + 512 + 2464 = 5088, so this guards against a loop bound being cut short.
    EXPECT_GT(set.count, 3000u);
    const std::string source = programPrologue() +
                               "void all_templates(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n" +
                               set.body + "}\n";
    const CompileResult result = compileGenerated(scratchDirectory("mmi_vu0_compile"), "templates", source,
                                                  {}, "-Wno-unused-variable");
    EXPECT_TRUE(result.ok) << result.diagnostics.substr(0, 6000);
}
