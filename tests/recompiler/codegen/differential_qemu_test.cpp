// Differential test of the base integer ISA against an independent CPU: the
// same instruction words run as a freestanding n32 program under qemu's MIPS
// III (R4000) or MIPS IV (5Kc) model and, translated, in the stand-in runtime,
// on many operand values. Only behaviour the R5900 shares with those CPUs is
// compared (32-bit operations get sign-extended inputs, no zero divisors).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_emitter.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

constexpr uint32_t kSlotBase = 0x10000;  // guest address of the memory slot in the stand-in

// One case is its words plus inputs; both sides compare r6, r7 and the 16 slot bytes after it
// runs.
struct DiffCase {
    std::string name;
    std::vector<uint32_t> words;  // runs with r4, r5, r6, r7 set and r9 = slot address
    uint64_t r[4];                // initial r4..r7
    bool branchy = false;         // contains branches: emitted as a whole function
};

// Both the MIPS cross compiler and the n32 user-mode qemu must be found on PATH by the shell.
bool toolsAvailable() {
    return std::system("command -v mipsel-linux-gnu-gcc > /dev/null 2>&1 && command -v qemu-mipsn32el > /dev/null 2>&1") == 0;
}

// The same byte pattern seeds every slot on both sides: byte 0 is 0x11 ^ 0x80 = 0x91, byte 1 is
// 0x22 ^ 0x80 = 0xA2, and byte 15 is 0x110 ^ 0x80 = 0x190, truncated to 0x90.
uint8_t slotByte(size_t i) { return uint8_t(0x11 * (i + 1) ^ 0x80); }

// Every value is the 64-bit sign extension of a 32-bit value (0xFFFFFFFF9ABCDEF0 included), so
// 32-bit operations see only inputs the R5900 and MIPS III treat alike.
const std::vector<uint64_t> k32 = {0, 1, 2, 31, 0x7FFF, 0xFFFFFFFFFFFF8000ull, 0x7FFFFFFF, 0xFFFFFFFF80000000ull,
                                   0xFFFFFFFFFFFFFFFFull, 0x12345678, 0xFFFFFFFF9ABCDEF0ull};
// Edge values over all 64 bits: extremes, values set only in the upper or only in the lower half,
// and mixed patterns.
const std::vector<uint64_t> k64 = {0, 1, 63, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                   0x00000000FFFFFFFFull, 0xFFFFFFFF80000000ull, 0x123456789ABCDEF0ull,
                                   0xFEDCBA9876543210ull, 0x0000000100000000ull};

std::vector<DiffCase> buildCases(bool mips4) {
    std::vector<DiffCase> cases;
    // r6 and r7 start as 0x5555AAAA5555AAAA and 0x1234, so a destination the words leave untouched
    // still compares equal.
    auto add = [&](std::string name, std::vector<uint32_t> words, uint64_t a, uint64_t b, bool branchy = false) {
        cases.push_back({std::move(name), std::move(words), {a, b, 0x5555AAAA5555AAAAull, 0x1234}, branchy});
    };
    // MOVZ (10) and MOVN (11) copy r4 into r6 when r5 is zero or nonzero; 0x100000000 is nonzero
    // only in its upper half, which checks that the test reads all 64 bits.
    if (mips4) {
        for (uint64_t a : k64)
            for (uint64_t b : {0ull, 1ull, 0x100000000ull})
                for (uint32_t f : {10u, 11u}) add(fmt::format("mov{} {:x} {:x}", f == 10 ? 'z' : 'n', a, b), {rType(f, 4, 5, 6)}, a, b);
        return cases;
    }
    struct R3 { const char* name; uint32_t function; bool wide; bool variableShift; };
    const R3 r3[] = {{"addu", 33, false, false}, {"subu", 35, false, false}, {"sllv", 4, false, true},
                     {"srlv", 6, false, true},   {"srav", 7, false, true},   {"and", 36, true, false},
                     {"or", 37, true, false},    {"xor", 38, true, false},   {"nor", 39, true, false},
                     {"slt", 42, true, false},   {"sltu", 43, true, false},  {"daddu", 45, true, false},
                     {"dsubu", 47, true, false}, {"dsllv", 20, true, true},  {"dsrlv", 22, true, true},
                     {"dsrav", 23, true, true}};
    for (const R3& op : r3) {
        const auto& values = op.wide ? k64 : k32;
        for (uint64_t a : values)
            for (uint64_t b : values) {
                // Variable shifts: rt (r4) is shifted by rs (r5).
                const uint32_t word = op.variableShift ? rType(op.function, 5, 4, 6) : rType(op.function, 4, 5, 6);
                add(fmt::format("{} {:x} {:x}", op.name, a, b), {word}, a, b);
            }
    }
    struct Shift { const char* name; uint32_t function; bool wide; };
    const Shift shifts[] = {{"sll", 0, false},   {"srl", 2, false},    {"sra", 3, false},   {"dsll", 56, true},
                            {"dsrl", 58, true},  {"dsra", 59, true},   {"dsll32", 60, true}, {"dsrl32", 62, true},
                            {"dsra32", 63, true}};
    for (const Shift& op : shifts)
        for (uint64_t a : op.wide ? k64 : k32)
            for (uint32_t sa : {0u, 1u, 7u, 31u})
                add(fmt::format("{} {:x} {}", op.name, a, sa), {rType(op.function, 0, 4, 6, sa)}, a, 0);
    struct Imm { const char* name; uint32_t opcode; bool wide; };
    const Imm imms[] = {{"addiu", 9, false}, {"daddiu", 25, true}, {"slti", 10, true}, {"sltiu", 11, true},
                        {"andi", 12, true},  {"ori", 13, true},    {"xori", 14, true},  {"lui", 15, true}};
    for (const Imm& op : imms)
        for (uint64_t a : op.wide ? k64 : k32)
            for (uint32_t imm : {0u, 1u, 0x7FFFu, 0x8000u, 0xFFFFu})
                add(fmt::format("{} {:x} {:x}", op.name, a, imm), {iType(op.opcode, op.opcode == 15 ? 0 : 4, 6, imm)}, a, 0);
    // Multiply and divide, results through HI and LO.
    for (uint32_t f : {24u, 25u, 26u, 27u})
        for (uint64_t a : k32)
            for (uint64_t b : k32) {
                // Division (26, 27) skips a zero divisor, and signed DIV also skips
                // 0xFFFFFFFF80000000 / -1, whose overflow result is not among the shared
                // behaviour.
                if (f >= 26 && (b == 0 || (f == 26 && b == ~0ull && a == 0xFFFFFFFF80000000ull))) continue;
                // Each multiply or divide is followed by MFHI into r6 and MFLO into r7, so HI and
                // LO are compared through those registers.
                add(fmt::format("muldiv{} {:x} {:x}", f, a, b), {rType(f, 4, 5, 0), rType(16, 0, 0, 6), rType(18, 0, 0, 7)}, a, b);
            }
    // Loads and stores at every offset of the slot (r9), aligned and unaligned.
    struct Mem { const char* name; uint32_t opcode; uint32_t align; };
    const Mem mems[] = {{"lb", 32, 1},  {"lbu", 36, 1}, {"lh", 33, 2},  {"lhu", 37, 2}, {"lw", 35, 4},
                        {"lwu", 39, 4}, {"ld", 55, 8},  {"sb", 40, 1},  {"sh", 41, 2},  {"sw", 43, 4},
                        {"sd", 63, 8},  {"lwl", 34, 1}, {"lwr", 38, 1}, {"ldl", 26, 1}, {"ldr", 27, 1},
                        {"swl", 42, 1}, {"swr", 46, 1}, {"sdl", 44, 1}, {"sdr", 45, 1}};
    // Offsets step by the access size from 0 to 7: byte forms try all eight, halfwords 0, 2, 4, 6,
    // words 0 and 4, doublewords only 0, and the left/right forms every byte offset.
    for (const Mem& op : mems)
        for (uint32_t offset = 0; offset < 8; offset += op.align) {
            // LWR that leaves the word's top byte alone keeps the upper half of
            // the register on the R5900; MIPS III sign-extends there. The
            // hardware table of the load/store program covers those rows.
            if (op.opcode == 38 && offset % 4 != 0) continue;
            // The comma operator runs add first and then sets r6 of the case just added, so stores
            // write a known pattern through rt = 6.
            add(fmt::format("{} +{}", op.name, offset), {iType(op.opcode, 9, 6, offset)}, 0, 0),
                cases.back().r[2] = 0x8877665544332211ull;
        }
    // Conditional branches with their delay slots: r6 collects 4 (delay slot),
    // 8 (fall-through path) and 1 (target).
    struct Branch { const char* name; uint32_t (*encode)(uint32_t); };
    // With offset 2 the branch at +4 targets +16. Starting from r6 = 0, a taken ordinary branch
    // gives 4 | 1 = 5 and a not-taken one runs the delay slot, the fall-through and then the
    // target: 4 | 8 | 1 = 13. A not-taken likely branch skips the delay slot, giving 8 | 1 = 9.
    const Branch branches[] = {
        {"beq", [](uint32_t o) { return iType(4, 4, 5, o); }},   {"bne", [](uint32_t o) { return iType(5, 4, 5, o); }},
        {"blez", [](uint32_t o) { return iType(6, 4, 0, o); }},  {"bgtz", [](uint32_t o) { return iType(7, 4, 0, o); }},
        {"beql", [](uint32_t o) { return iType(20, 4, 5, o); }}, {"bnel", [](uint32_t o) { return iType(21, 4, 5, o); }},
        {"blezl", [](uint32_t o) { return iType(22, 4, 0, o); }}, {"bgtzl", [](uint32_t o) { return iType(23, 4, 0, o); }},
        {"bltz", [](uint32_t o) { return regimm(0, 4, o); }},    {"bgez", [](uint32_t o) { return regimm(1, 4, o); }},
        {"bltzl", [](uint32_t o) { return regimm(2, 4, o); }},   {"bgezl", [](uint32_t o) { return regimm(3, 4, o); }},
        // The linking forms (ra itself depends on where the code lies).
        {"bltzal", [](uint32_t o) { return regimm(16, 4, o); }}, {"bgezal", [](uint32_t o) { return regimm(17, 4, o); }},
        {"bltzall", [](uint32_t o) { return regimm(18, 4, o); }}, {"bgezall", [](uint32_t o) { return regimm(19, 4, o); }},
    };
    for (const Branch& op : branches)
        for (uint64_t a : k64)
            for (uint64_t b : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull})
                add(fmt::format("{} {:x} {:x}", op.name, a, b),
                    {rType(37, 0, 0, 6), op.encode(2), iType(13, 6, 6, 4), iType(13, 6, 6, 8), iType(13, 6, 6, 1)}, a, b,
                    true);
    return cases;
}

// The n32 program: for each case load r4..r7 and r9, run the words, store r6,
// r7; at the end write the results and the slots to standard output.
std::string qemuProgram(const std::vector<DiffCase>& cases) {
    // $16, $17 and $18 walk the inputs, outputs and slots; each case advances them by 32, 16 and
    // 16 bytes.
    std::string text = "  .text\n  .globl __start\n  .set noreorder\n__start:\n  la $16, inputs\n  la $17, outputs\n  la $18, slots\n";
    for (const DiffCase& c : cases) {
        // Before each case r4 to r7 are loaded from that case's inputs and r9 is pointed at its
        // own slot.
        text += "  ld $4, 0($16)\n  ld $5, 8($16)\n  ld $6, 16($16)\n  ld $7, 24($16)\n  or $9, $18, $0\n";
        for (uint32_t word : c.words) text += fmt::format("  .word 0x{:08x}\n", word);
        text += "  nop\n  sd $6, 0($17)\n  sd $7, 8($17)\n  daddiu $16, $16, 32\n  daddiu $17, $17, 16\n  daddiu $18, $18, 16\n";
    }
    // The n32 system calls used here are write with $4 = 1 (standard output), first of all outputs
    // and then of all slots, followed by exit with status 0; the test expects exactly these bytes
    // on qemu's standard output.
    text += fmt::format("  li $2, 6001\n  li $4, 1\n  la $5, outputs\n  li $6, {}\n  syscall\n", cases.size() * 16);
    text += fmt::format("  li $2, 6001\n  li $4, 1\n  la $5, slots\n  li $6, {}\n  syscall\n", cases.size() * 16);
    text += "  li $2, 6058\n  li $4, 0\n  syscall\n  .data\n  .align 4\ninputs:\n";
    // 32 bytes of inputs per case, in the order r4, r5, r6, r7 that the loads above read.
    for (const DiffCase& c : cases)
        text += fmt::format("  .dword 0x{:x}, 0x{:x}, 0x{:x}, 0x{:x}\n", c.r[0], c.r[1], c.r[2], c.r[3]);
    text += "  .align 4\nslots:\n";
    // Each case owns a separate 16-byte slot, all starting from the same pattern.
    for (size_t i = 0; i < cases.size(); ++i) {
        text += "  .byte ";
        for (size_t b = 0; b < 16; ++b) text += fmt::format("{}{}", b ? ", " : "", slotByte(b));
        text += "\n";
    }
    // 16 bytes of outputs per case receive r6 and r7.
    text += fmt::format("  .align 4\noutputs:\n  .space {}\n", cases.size() * 16);
    return text;
}

void runDifferential(bool mips4) {
    const std::vector<DiffCase> cases = buildCases(mips4);
    const std::string name = mips4 ? "diff_mips4" : "diff_mips3";
    const std::string directory = scratchDirectory(name);
    {
        std::ofstream(directory + "/program.S") << qemuProgram(cases);
    }
    const std::string march = mips4 ? "mips4" : "mips3";
    const std::string cpu = mips4 ? "5Kc" : "R4000";
    const std::string build = "mipsel-linux-gnu-gcc -march=" + march + " -mabi=n32 -mno-abicalls -fno-pic -nostdlib -static -o '" +
                              directory + "/program' '" + directory + "/program.S' > '" + directory + "/build.log' 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << readFile(directory + "/build.log");
    const std::string run = "qemu-mipsn32el -cpu " + cpu + " '" + directory + "/program' > '" + directory + "/qemu.out'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const std::string reference = readFile(directory + "/qemu.out");
    // 16 bytes of outputs plus 16 bytes of slot give 32 bytes per case; any other size means the
    // program did not run every case.
    ASSERT_EQ(reference.size(), cases.size() * 32);

    // The stand-in side: straight-line cases translated in place, branch cases
    // as whole generated functions.
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator(symbols, sections);
    generator.emitComments = false;
    StandinExecutor executor;
    for (size_t i = 0; i < cases.size(); ++i) {
        const DiffCase& c = cases[i];
        MachineState state;
        // Index 0 of gpr[4] to gpr[7] gets the case's inputs, and all other state is left at
        // MachineState's defaults.
        for (int r = 0; r < 4; ++r) state.gpr[4 + r][0] = c.r[r];
        state.gpr[9][0] = kSlotBase;
        // memoryBase and the 16 slot bytes mirror qemu's slot, so a load at r9 + offset reads the
        // same byte on both sides.
        state.memoryBase = kSlotBase;
        for (size_t b = 0; b < 16; ++b) state.memory.push_back(slotByte(b));
        if (!c.branchy) {
            // Straight-line words are translated in place at 0x100000 as the case body.
            executor.addCase(straightLineBody(0x100000, c.words), state);
            continue;
        }
        const std::string fn = fmt::format("diff_fn_{}", i);
        // Every branch case starts at 0x100000, so the override gives each one a distinct name
        // (diff_fn_0, diff_fn_1, ...), and the emitted functions can then be defined side by side
        // in one executable.
        generator.functionNameOverrides[0x100000] = fn;
        // The function ends one word past the last instruction: five words at 0x100000 end at
        // 0x100014.
        cindral::Function function{fn, 0x100000, 0x100000 + 4 * uint32_t(c.words.size()), true, false, false};
        executor.addDefinitions(cindral::FunctionEmitter(generator).emit(function, decodeAll(0x100000, c.words), false));
        state.pc = 0x100000;
        // The case body only calls the generated function, with pc set to its entry.
        executor.addCase("    " + fn + "(rdram, ctx, runtime);\n", state);
    }
    // Diagnostics are cut to 4000 characters to keep the failure message readable.
    ASSERT_TRUE(executor.run(name + "_standin")) << executor.diagnostics.substr(0, 4000);

    // Reads eight bytes as little-endian, the byte order in which the little-endian qemu target's
    // sd stored them: byte offset + 7 becomes the most significant.
    auto word64 = [&](size_t offset) {
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | uint8_t(reference[offset + size_t(b)]);
        return v;
    };
    const size_t slotsAt = cases.size() * 16;
    size_t mismatches = 0;
    // Comparison stops counting after 40 mismatching cases so that one broken instruction does not
    // flood the log.
    for (size_t i = 0; i < cases.size() && mismatches < 40; ++i) {
        const MachineState& s = executor.results[i];
        const uint64_t r6 = word64(i * 16), r7 = word64(i * 16 + 8);
        // The slot of case i lies in the second half of the reference, at slotsAt + 16 * i.
        std::vector<uint8_t> slot(reference.begin() + long(slotsAt + i * 16), reference.begin() + long(slotsAt + i * 16 + 16));
        const bool same = s.gpr[6][0] == r6 && s.gpr[7][0] == r7 && s.memory == slot;
        if (!same) ++mismatches;
        EXPECT_TRUE(same) << cases[i].name << fmt::format(": r6 {:x} vs {:x}, r7 {:x} vs {:x}", s.gpr[6][0], r6, s.gpr[7][0], r7);
    }
}

}  // namespace

TEST(DifferentialQemu, BaseIntegerIsaMatchesMips3) {
    if (!toolsAvailable()) GTEST_SKIP() << "MIPS cross compiler or qemu-mipsn32el not available";
    runDifferential(false);
}

TEST(DifferentialQemu, ConditionalMovesMatchMips4) {
    if (!toolsAvailable()) GTEST_SKIP() << "MIPS cross compiler or qemu-mipsn32el not available";
    runDifferential(true);
}
