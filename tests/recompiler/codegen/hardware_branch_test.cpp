// Real-console results of the branch test programs: the same guest routines
// (branch, delay slot, taken and fall-through paths, link detection) emitted
// as whole functions and run in the stand-in runtime.
//
// Register jumps leave the generated function through the runtime's dispatch;
// the stand-in runtime runs the routine again from the target, as a runtime
// that finds the owner of a resume point does.
//
// Known differences, outside what generated code models: rows that run a
// branch in a delay slot ("beq: delay branch" of ee/branchdelay, "bc1t: delay
// branch" and "bc1tl: delay branch" of ee_fpu/branchdelay), and "jalr:
// non-ra", which prints the link address of the console program's own code.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_emitter.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

constexpr uint32_t kBase = 0x100000;
constexpr uint32_t kV0 = 2, kT0 = 8, kT2 = 10, kT9 = 25, kRa = 31;

struct BranchOp {
    const char* name;
    int operands;  // 2: rs, rt; 1: rs; 0: jump
    uint32_t (*encode)(uint32_t offset);
};

const BranchOp kBranchOps[] = {
    {"beq", 2, [](uint32_t o) { return iType(4, 4, 5, o); }},
    {"bne", 2, [](uint32_t o) { return iType(5, 4, 5, o); }},
    {"beql", 2, [](uint32_t o) { return iType(20, 4, 5, o); }},
    {"bnel", 2, [](uint32_t o) { return iType(21, 4, 5, o); }},
    {"blez", 1, [](uint32_t o) { return iType(6, 4, 0, o); }},
    {"bgtz", 1, [](uint32_t o) { return iType(7, 4, 0, o); }},
    {"blezl", 1, [](uint32_t o) { return iType(22, 4, 0, o); }},
    {"bgtzl", 1, [](uint32_t o) { return iType(23, 4, 0, o); }},
    {"bltz", 1, [](uint32_t o) { return regimm(0, 4, o); }},
    {"bgez", 1, [](uint32_t o) { return regimm(1, 4, o); }},
    {"bltzl", 1, [](uint32_t o) { return regimm(2, 4, o); }},
    {"bgezl", 1, [](uint32_t o) { return regimm(3, 4, o); }},
    {"bltzal", 1, [](uint32_t o) { return regimm(16, 4, o); }},
    {"bgezal", 1, [](uint32_t o) { return regimm(17, 4, o); }},
    {"bltzall", 1, [](uint32_t o) { return regimm(18, 4, o); }},
    {"bgezall", 1, [](uint32_t o) { return regimm(19, 4, o); }},
    {"j", 0, [](uint32_t) { return jType(2, (kBase + 0x18) >> 2); }},
    {"jal", 0, [](uint32_t) { return jType(3, (kBase + 0x18) >> 2); }},
};

// The test program's routine: result bit 1 when the branch is followed, 2 when
// ra changed, 4 when the delay slot ran.
std::vector<uint32_t> branchRoutine(uint32_t branchWord, std::vector<uint32_t> prefix = {}) {
    std::vector<uint32_t> routine = {
        iType(15, 0, kV0, 0),            // lui v0, 0
        rType(37, 0, kRa, kT9),          // or t9, zero, ra
        branchWord,                      // OP ..., branch (+0x18)
        iType(13, kV0, kV0, 4),          // ori v0, v0, 4   (delay slot)
        iType(4, 0, 0, 2),               // b skip
        0,
        iType(13, kV0, kV0, 1),          // branch: ori v0, v0, 1
        iType(4, kT9, kRa, 3),           // skip: beq t9, ra, done
        0,
        rType(37, 0, kT9, kRa),          // or ra, zero, t9
        iType(13, kV0, kV0, 2),          // ori v0, v0, 2
    };                                   // done: the function's end
    prefix.insert(prefix.end(), routine.begin(), routine.end());
    return prefix;
}

std::string describe(uint64_t result) {
    std::string text = (result & 1) ? "followed, " : "skipped, ";
    text += (result & 2) ? "set ra, " : "ignored ra, ";
    text += (result & 4) ? "ran delay slot" : "skipped delay slot";
    return text;
}

class EmittedRoutines {
public:
    // `entries` are resume points of the routine (targets a register jump
    // reaches through the runtime).
    std::string add(const std::vector<uint32_t>& words, const std::vector<uint32_t>& entries = {}) {
        const std::string name = "routine_" + std::to_string(count_++);
        generator_.functionNameOverrides[kBase] = name;
        generator_.setResumeEntryTargets({{kBase, entries}});
        cindral::Function function{name, kBase, kBase + 4 * uint32_t(words.size()), true, false, false};
        definitions += cindral::FunctionEmitter(generator_).emit(function, decodeAll(kBase, words), false);
        return name;
    }
    std::string definitions;

private:
    std::vector<cindral::Symbol> symbols_;
    std::vector<cindral::Section> sections_;
    cindral::CodeGenerator generator_{symbols_, sections_};
    int count_ = 0;
};

uint64_t signExtended32(const std::string& text) { return uint64_t(int64_t(int32_t(uint32_t(std::stoll(text))))); }

// Rows that each call one emitted routine and compare the result flags in v0
// with the console's text.
class RoutineRows {
public:
    MachineState start() const {
        MachineState state;
        state.pc = kBase;
        state.gpr[kRa][0] = 0x00ABCDE0;
        return state;
    }
    std::string routine(const std::vector<uint32_t>& words) { return routines_.add(words); }
    void add(const std::string& routine, const MachineState& state, const ExpectedRow& row) {
        executor_.addCase("    " + routine + "(rdram, ctx, runtime);\n", state);
        expectations_.push_back({row.section + " " + row.label, row.result});
    }
    size_t size() const { return expectations_.size(); }
    void check(const std::string& name) {
        executor_.addDefinitions(routines_.definitions);
        ASSERT_TRUE(executor_.run(name)) << executor_.diagnostics;
        for (size_t i = 0; i < expectations_.size(); ++i)
            EXPECT_EQ(describe(executor_.results[i].gpr[kV0][0]), expectations_[i].second) << expectations_[i].first;
    }

private:
    EmittedRoutines routines_;
    StandinExecutor executor_;
    std::vector<std::pair<std::string, std::string>> expectations_;  // row text, expected result
};

}  // namespace

TEST(HardwareBranch, ConditionalBranchesAndJumpsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee/shared.h")));
    std::map<std::string, const BranchOp*> ops;
    for (const BranchOp& op : kBranchOps) ops[op.name] = &op;

    RoutineRows rows;
    std::map<std::string, std::string> functionFor;
    for (const ExpectedRow& row : parseExpectedRows(readFile(hardwareTestPath("ee/branch.expected")))) {
        auto op = ops.find(row.section);
        if (op == ops.end()) continue;  // register jumps: see the note above
        if (!functionFor.count(row.section)) functionFor[row.section] = rows.routine(branchRoutine(op->second->encode(3)));
        MachineState state = rows.start();
        const auto operands = splitTrimmed(row.label.substr(row.section.size()), ',');
        for (int i = 0; i < op->second->operands; ++i) {
            const std::string& text = operands.at(size_t(i));
            if (auto c = constants.find(text); c != constants.end()) {
                state.gpr[4 + i][0] = (uint64_t(c->second[1]) << 32) | c->second[0];
                state.gpr[4 + i][1] = (uint64_t(c->second[3]) << 32) | c->second[2];
            } else {
                state.gpr[4 + i][0] = signExtended32(text);
            }
        }
        rows.add(functionFor[row.section], state, row);
    }
    ASSERT_GT(rows.size(), 250u);
    rows.check("hardware_branch");
}

// The link register is written before the delay slot runs: a delay slot that
// loads ra wins over the link, for the likely forms and JAL as well.
TEST(HardwareBranch, LinkIsWrittenBeforeTheDelaySlot) {
    REQUIRE_ORACLE_FILES();
    // The branch word jumps 4 instructions ahead (to target2) from index 2.
    struct Row { const char* name; uint32_t branch; uint32_t t0; };
    const Row rows[] = {{"bltzal", regimm(16, kT0, 4), 0xFFFF}, {"bltzall", regimm(18, kT0, 4), 0xFFFF},
                        {"bgezal", regimm(17, kT0, 4), 0},      {"bgezall", regimm(19, kT0, 4), 0},
                        {"jal", jType(3, (kBase + 0x1C) >> 2), 0}};
    std::map<std::string, std::string> expected;
    for (const ExpectedRow& row : parseExpectedRows(readFile(hardwareTestPath("ee/branchdelay.expected"))))
        expected[row.label] = row.result;
    std::istringstream lines(readFile(hardwareTestPath("ee/branchdelay.expected")));
    std::string line;
    while (std::getline(lines, line))
        if (const size_t colon = line.rfind(": "); colon != std::string::npos) expected[line.substr(0, colon)] = line.substr(colon + 2);

    EmittedRoutines routines;
    StandinExecutor executor;
    for (const Row& row : rows) {
        const std::string name = routines.add({
            rType(37, kRa, 0, kT2),              // move t2, ra
            iType(9, 0, kT0, row.t0),            // t0 = -1 or 0
            row.branch,                          // branch-and-link to target2
            iType(9, 0, kRa, 2),                 // li ra, 2 (delay slot)
            iType(9, 0, kV0, 1),                 // target1: li v0, 1
            jType(2, (kBase + 0x20) >> 2),       // j skip
            0,
            rType(37, kRa, 0, kV0),              // target2: move v0, ra
            rType(37, kT2, 0, kRa),              // skip: move ra, t2
        });
        MachineState state;
        state.pc = kBase;
        executor.addCase("    " + name + "(rdram, ctx, runtime);\n", state);
    }
    executor.addDefinitions(routines.definitions);
    ASSERT_TRUE(executor.run("hardware_link_order")) << executor.diagnostics;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string key = std::string(rows[i].name) + ": ra order";
        ASSERT_TRUE(expected.count(key)) << key;
        EXPECT_EQ(uint32_t(executor.results[i].gpr[kV0][0]), std::stoul(expected[key], nullptr, 16)) << key;
    }
}

// The FPU branches on the condition bit, set directly or by a compare.
TEST(HardwareBranch, FpuConditionBranchesMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const std::map<std::string, uint32_t> kinds = {{"bc1f", 0}, {"bc1t", 1}, {"bc1fl", 2}, {"bc1tl", 3}};
    RoutineRows rows;
    for (const ExpectedRow& row : parseExpectedRows(readFile(hardwareTestPath("ee_fpu/branch.expected")))) {
        ASSERT_TRUE(kinds.count(row.section)) << row.section;
        const std::string setup = splitTrimmed(row.label.substr(row.section.size()), '\n')[0];
        MachineState state = rows.start();
        state.fcr31 = setup == "1" ? 0x01800001u : 0x01000001u;
        std::vector<uint32_t> prefix;
        if (setup == "c.eq") prefix = {cop(17, 16, 0, 0, 0, 50)};
        if (setup == "c.f") prefix = {cop(17, 16, 0, 0, 0, 48)};
        if (setup == "c.f") state.fcr31 = 0x01800001u;
        rows.add(rows.routine(branchRoutine(cop(17, 8, kinds.at(row.section), 0, 0, 3), prefix)), state, row);
    }
    ASSERT_EQ(rows.size(), 16u);
    rows.check("hardware_fpu_branch");
}

namespace {

constexpr uint32_t kT1 = 9, kT8 = 24;

// "la reg, kBase + offset" as lui/ori.
std::vector<uint32_t> loadAddress(uint32_t reg, uint32_t offset) {
    return {iType(15, 0, reg, kBase >> 16), iType(13, reg, reg, (kBase + offset) & 0xFFFF)};
}

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// JR and JALR to a target the register holds: the branch routine of the
// console program (with JALR linking into t9), and the link-order rows.
TEST(HardwareBranch, RegisterJumpsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    std::map<std::string, std::string> expected;
    for (const char* file : {"ee/branch.expected", "ee/branchdelay.expected"}) {
        std::istringstream lines(readFile(hardwareTestPath(file)));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.rfind(": ");
            if (colon == std::string::npos) continue;
            const size_t first = line.find_first_not_of(' ');
            expected[line.substr(first, colon - first)] = line.substr(colon + 2);
        }
    }
    struct Row {
        const char* key;
        std::vector<uint32_t> words;
        uint32_t entry;  // the register jump's target
        bool flags;      // the result is branch flags in v0, else a word in v0
    };
    // The branch program's register forms: la t8, branch; t9 = ra (JR) or 0
    // (JALR t9, t8); the jump; ori v0, 4 in the delay slot; b skip; branch:
    // ori v0, 1; skip: t9 unchanged? done; ori v0, 2 (JR puts ra back).
    const std::vector<uint32_t> jr = concat(concat({iType(15, 0, kV0, 0)}, loadAddress(kT8, 0x20)), {
        rType(37, 0, kRa, kT9), rType(8, kT8, 0, 0), iType(13, kV0, kV0, 4), iType(4, 0, 0, 2), 0,
        iType(13, kV0, kV0, 1), iType(4, kT9, kRa, 3), 0, rType(37, 0, kT9, kRa), iType(13, kV0, kV0, 2)});
    const std::vector<uint32_t> jalr = concat(concat({iType(15, 0, kV0, 0)}, loadAddress(kT8, 0x20)), {
        rType(37, 0, 0, kT9), rType(9, kT8, 0, kT9), iType(13, kV0, kV0, 4), iType(4, 0, 0, 2), 0,
        iType(13, kV0, kV0, 1), iType(4, kT9, 0, 2), 0, iType(13, kV0, kV0, 2)});
    // The link-order programs of the branch-delay test: the delay slot or the
    // target reads what the jump linked.
    const uint32_t moveT2Ra = rType(37, kRa, 0, kT2), moveRaT2 = rType(37, kT2, 0, kRa);
    const std::vector<Row> rows = {
        {"jr", jr, kBase + 0x20, true},
        {"jalr", jalr, kBase + 0x20, true},
        // jalr t0 with "li ra, 2" in the delay slot; target2 reads ra into v0.
        {"jalr: ra order", concat(concat({moveT2Ra}, loadAddress(kT0, 0x20)), {
             rType(9, kT0, 0, kRa), iType(9, 0, kRa, 2), iType(9, 0, kV0, 1), jType(2, (kBase + 0x24) >> 2), 0,
             rType(37, kRa, 0, kV0), moveRaT2}), kBase + 0x20, false},
        // jalr v0, t1 with "li v0, 1" in the delay slot.
        {"jalr: non-ra order", concat(concat({moveT2Ra}, loadAddress(kT1, 0x1C)), {
             rType(9, kT1, 0, kV0), iType(9, 0, kV0, 1), jType(2, (kBase + 0x20) >> 2), 0, 0, moveRaT2}),
         kBase + 0x1C, false},
        // jalr t0, t0: the target is read before the link is written.
        {"jalr: rs/rd match", concat(concat({moveT2Ra}, loadAddress(kT0, 0x20)), {
             rType(9, kT0, 0, kT0), 0, iType(9, 0, kV0, 1), jType(2, (kBase + 0x24) >> 2), 0,
             iType(9, 0, kV0, 2), moveRaT2}), kBase + 0x20, false},
        // jalr t0 with "ori t0, zero, 5" in the delay slot.
        {"jalr: clobber rs", concat(concat({moveT2Ra}, loadAddress(kT0, 0x24)), {
             rType(9, kT0, 0, kRa), iType(13, 0, kT0, 5), 0, iType(9, 0, kV0, 1), jType(2, (kBase + 0x28) >> 2), 0,
             iType(9, 0, kV0, 2), moveRaT2}), kBase + 0x24, false},
    };
    EmittedRoutines routines;
    StandinExecutor executor;
    for (const Row& row : rows) {
        ASSERT_TRUE(expected.count(row.key)) << row.key;
        const std::string name = routines.add(row.words, {row.entry});
        MachineState state;
        state.pc = kBase;
        state.gpr[kRa][0] = 0x00ABCDE0;
        state.gpr[kV0][0] = 0xFFFFFFFFFFFFFFFFull;
        executor.addCase("    runtime->registerJumpTarget = " + name + ";\n    " + name + "(rdram, ctx, runtime);\n",
                         state);
    }
    executor.addDefinitions(routines.definitions);
    ASSERT_TRUE(executor.run("hardware_register_jumps")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint64_t v0 = executor.results[i].gpr[kV0][0];
        if (rows[i].flags)
            EXPECT_EQ(describe(v0), expected[rows[i].key]) << rows[i].key;
        else
            EXPECT_EQ(uint32_t(v0), std::stoul(expected[rows[i].key], nullptr, 16)) << rows[i].key;
        EXPECT_EQ(executor.results[i].dispatches, 1) << rows[i].key;
    }
}
