/*
 * Turns one branch or jump plus its delay slot into a block of C++ text for the generated
 * function. emit picks a path by encoding: direct jumps, register jumps, conditional branches, or
 * a plain translation followed by the delay slot. Targets that analysis marks as labels become
 * gotos. Every other exit stores ctx->pc and then either returns or goes through
 * runtime->dispatchGuestBranch. Text builds up in output and emit moves it out, so each emitter
 * serves one branch; CodeGenerator::handleBranchDelaySlots makes a fresh one per call.
 */
#include "recompiler/codegen/control_flow_emitter.h"

#include <algorithm>
#include <vector>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/constant_tracking.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/model/control_flow_analyzer.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral {

namespace {

// Recognises the two nop encodings the delay-slot code skips: opcode 0, function 0 with rd, rt and
// sa all zero (rs is not checked), and opcode 9 with rs, rt and immediate all zero.
bool isNop(const Instruction& instruction) {
    if (instruction.opcode == 0 && instruction.function == 0 && instruction.rd == 0 &&
        instruction.rt == 0 && instruction.sa == 0)
        return true;
    return instruction.opcode == 9 && instruction.rs == 0 && instruction.rt == 0 &&
           instruction.simmediate == 0;
}

bool isJal(const Instruction& instruction) { return instruction.opcode == 3; }
bool isJalr(const Instruction& instruction) {
    return instruction.opcode == 0 && instruction.function == 9;
}

// Writes each non-empty line of `body` with `indent` in front.
void appendIndentedLines(std::string& output, std::string_view body, std::string_view indent) {
    // Empty lines are dropped and a last line without a newline still gets one, so "a\n\nb" with
    // indent "  " appends "  a\n  b\n". The loop runs while start <= size and ends once start
    // passes the last segment.
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        if (end > start) {
            output.append(indent);
            output.append(body.substr(start, end - start));
            output.push_back('\n');
        }
        start = end + 1;
    }
}

}  // namespace

// Matches opcode 1 with rt 2, 3, 18 or 19, opcodes 16 to 18 with rs 8 and rt 2 or 3, and opcodes
// 20 to 23, which branchCondition tests the same way as 4 to 7.
bool isLikelyBranch(const Instruction& instruction) {
    switch (instruction.opcode) {
        case 1: return instruction.rt == 2 || instruction.rt == 3 || instruction.rt == 18 || instruction.rt == 19;
        case 16: case 17: case 18:
            return instruction.rs == 8 && (instruction.rt == 2 || instruction.rt == 3);
        case 20: case 21: case 22: case 23: return true;
        default: return false;
    }
}

// Builds the test from register fields alone; for opcode 1 the rt groups {0,2,16,18} and
// {1,3,17,19} share a test. Opcode 17 tests fcr31 bit 0x800000 and opcode 18 vu0_status bit 0x1,
// negated for rt 0 and 2; anything else, opcode 16 included, yields "false".
std::string branchCondition(const Instruction& instruction) {
    const uint32_t rs = instruction.rs;
    switch (instruction.opcode) {
        case 1:
            switch (instruction.rt) {
                case 0: case 2: case 16: case 18: return fillTemplate("GPR_S64(ctx, {}) < 0", rs);
                case 1: case 3: case 17: case 19: return fillTemplate("GPR_S64(ctx, {}) >= 0", rs);
                default: return "false";
            }
        case 4: case 20: return fillTemplate("GPR_U64(ctx, {}) == GPR_U64(ctx, {})", rs, instruction.rt);
        case 5: case 21: return fillTemplate("GPR_U64(ctx, {}) != GPR_U64(ctx, {})", rs, instruction.rt);
        case 6: case 22: return fillTemplate("GPR_S64(ctx, {}) <= 0", rs);
        case 7: case 23: return fillTemplate("GPR_S64(ctx, {}) > 0", rs);
        case 17:
            if (rs != 8) return "false";
            return (instruction.rt == 0 || instruction.rt == 2) ? "!(ctx->fcr31 & 0x800000)"
                                                                : "(ctx->fcr31 & 0x800000)";
        case 18:
            if (rs != 8) return "false";
            return (instruction.rt == 0 || instruction.rt == 2) ? "!(ctx->vu0_status & 0x1)"
                                                                : "(ctx->vu0_status & 0x1)";
        default: return "false";
    }
}

// The emitter keeps references to generator, both instructions and analysis, so they must outlive
// it.
ControlFlowEmitter::ControlFlowEmitter(CodeGenerator& generator, const Instruction& branch,
                                       const Instruction& delaySlot,
                                       const ControlFlowAnalysisResult& analysis,
                                       std::string delaySlotOverride)
    : generator(generator),
      branch(branch),
      delaySlot(delaySlot),
      analysis(analysis),
      delaySlotOverride(std::move(delaySlotOverride)) {}

bool ControlFlowEmitter::isLabel(uint32_t address) const {
    return analysis.labelTargets.count(address) != 0;
}

// Before the slot runs, pc is set to the slot address, in_delay_slot is raised and branch_pc holds
// the branch address, so code leaving from inside the slot sees where it was. A non-empty override
// replaces the translated slot even when the slot is a nop; translation gets no constant-address
// hint.
void ControlFlowEmitter::emitDelaySlot(std::string_view indent) {
    if (delaySlotOverride.empty() && isNop(delaySlot)) return;
    const uint32_t pc = branch.address;
    output += fillTemplate("{}ctx->pc = 0x{:X}u;\n", indent, pc + 4);
    output += fillTemplate("{}ctx->in_delay_slot = true;\n", indent);
    output += fillTemplate("{}ctx->branch_pc = 0x{:X}u;\n", indent, pc);
    std::string body;
    if (!delaySlotOverride.empty()) {
        body = delaySlotOverride;
    } else {
        if (generator.emitComments) {
            body = fillTemplate("// 0x{:x}: 0x{:x}", delaySlot.address, delaySlot.raw);
            const std::string disassembly = R5900Decoder::disassembleInstruction(delaySlot);
            if (!disassembly.empty()) body += "  " + disassembly;
            body += " (Delay Slot)\n";
        }
        body += InstructionTranslator(&generator).translate(delaySlot, MemoryAccessHint{});
    }
    appendIndentedLines(output, body, indent);
    output += fillTemplate("{}ctx->in_delay_slot = false;\n", indent);
}

// Targets at or before the branch, when the branch does not link, get a checkpoint that may return
// to the runtime, so a loop built from gotos can still yield. A branch at 0x1000 to 0x0FF0 gets
// the check; one to 0x1010 jumps straight.
void ControlFlowEmitter::emitInternalTarget(uint32_t target, uint32_t pc, std::string_view indent) {
    output += fillTemplate("{}ctx->pc = 0x{:X}u;\n", indent, target);
    if (target <= pc && !isJal(branch) && !isJalr(branch)) {
        output += fillTemplate("{}if (runtime->eeCheckpointDue()) {{\n", indent);
        output += fillTemplate("{}    return;\n", indent);
        output += fillTemplate("{}}}\n", indent);
    }
    output += fillTemplate("{}goto label_{:x};\n", indent, target);
}

// The generated function returns when dispatchGuestBranch reports false; on true the text after
// the block runs. returnPc is 0 for forms that do not link.
void ControlFlowEmitter::emitRuntimeBranchDispatch(std::string_view targetExpression, uint32_t pc,
                                                   uint32_t returnPc, std::string_view kind,
                                                   std::string_view mnemonic,
                                                   std::string_view indent) {
    output += fillTemplate(
        "{}if (!runtime->dispatchGuestBranch(rdram, ctx, {}, 0x{:X}u, 0x{:X}u, PS2Runtime::GuestBranchKind::{}, \"{}\")) {{\n",
        indent, targetExpression, pc, returnPc, kind, mnemonic);
    output += fillTemplate("{}    return;\n", indent);
    output += fillTemplate("{}}}\n", indent);
}

void ControlFlowEmitter::emitJump() {
    const uint32_t pc = branch.address;
    // ra is written before the delay slot, so a slot reading register 31 sees the return address.
    if (isJal(branch)) output += fillTemplate("    SET_GPR_U32(ctx, 31, 0x{:X}u);\n", pc + 8);
    emitDelaySlot("    ");
    // Keeps the top four bits of pc + 4 and puts the target field shifted left by 2 below them: pc
    // 0x0010FFFC with field 0x40000 gives 0x00100000.
    const uint32_t target = ((pc + 4) & 0xF0000000u) | (branch.target << 2);
    if (isLabel(target)) {
        emitInternalTarget(target, pc, "    ");
        return;
    }
    output += fillTemplate("    ctx->pc = 0x{:X}u;\n", target);
    const std::string targetLiteral = fillTemplate("0x{:X}u", target);
    // A call site named in callSiteHandlerNames is resolved first as a syscall, then as a stub;
    // with neither, the call goes through the runtime as DirectCall.
    if (isJal(branch)) {
        std::string handler;
        if (auto it = generator.callSiteHandlerNames.find(pc);
            it != generator.callSiteHandlerNames.end() && !it->second.empty()) {
            if (auto name = ps2_runtime_calls::resolveSyscallName(it->second); !name.empty())
                handler = "ps2_syscalls::" + std::string(name);
            else if (auto stub = ps2_runtime_calls::resolveStubName(it->second); !stub.empty())
                handler = "ps2_stubs::" + std::string(stub);
        }
        if (handler.empty()) {
            emitRuntimeBranchDispatch(targetLiteral, pc, pc + 8, "DirectCall", "JAL", "    ");
            return;
        }
        // The handler runs with pc set to the return address; if it leaves pc elsewhere, the
        // generated function returns so the runtime continues from there.
        output += fillTemplate("    {{\n");
        output += fillTemplate("{}    ctx->pc = 0x{:X}u;\n", "    ", pc + 8);
        output += "        " + handler + "(rdram, ctx, runtime);\n";
        output += fillTemplate("    }}\n");
        output += fillTemplate("{}if (ctx->pc != 0x{:X}u) {{ return; }}\n", "    ", pc + 8);
        return;
    }
    // A tail call only names a function the output declares: one with a final
    // output name. Anything else goes back to the runtime.
    if (auto it = generator.functionNameOverrides.find(target);
        it != generator.functionNameOverrides.end() && !it->second.empty()) {
        output += "    " + it->second + "(rdram, ctx, runtime); return;\n";
        return;
    }
    emitRuntimeBranchDispatch(targetLiteral, pc, 0, "DirectJump", "J", "    ");
}

void ControlFlowEmitter::emitRegisterJump() {
    const uint32_t pc = branch.address;
    // Only function 8 through register 31 counts as a return; every other register jump gets the
    // jump-table switch when analysis has targets for it, sorted and deduplicated so each case
    // appears once.
    const bool isReturn = branch.function == 8 && branch.rs == 31;
    std::vector<uint32_t> cases;
    if (!isReturn) {
        if (auto it = analysis.jumpTableTargets.find(pc); it != analysis.jumpTableTargets.end()) {
            cases = it->second;
            std::sort(cases.begin(), cases.end());
            cases.erase(std::unique(cases.begin(), cases.end()), cases.end());
        }
    }
    output += fillTemplate("    {{\n");
    // The target is read before the link write and the delay slot, so a JALR whose rd equals rs,
    // or a slot that writes rs, does not change where control goes.
    output += fillTemplate("        const uint32_t jumpTarget = GPR_U32(ctx, {});\n", branch.rs);
    if (isJalr(branch) && branch.rd != 0)
        output += fillTemplate("        SET_GPR_U32(ctx, {}, 0x{:X}u);\n", branch.rd, pc + 8);
    emitDelaySlot("        ");
    output += fillTemplate("        ctx->pc = jumpTarget;\n");
    if (!cases.empty()) {
        output += fillTemplate("        switch (jumpTarget) {{\n");
        for (uint32_t target : cases)
            output += fillTemplate("            case 0x{:X}u: goto label_{:x};\n", target, target);
        output += fillTemplate("            default: break;\n");
        output += fillTemplate("        }}\n");
    }
    // Targets the switch does not match fall to the runtime: JALR as IndirectCall returning to pc
    // + 8, other non-return jumps as IndirectJump.
    if (isJalr(branch)) {
        emitRuntimeBranchDispatch("jumpTarget", pc, pc + 8, "IndirectCall", "JALR", "        ");
    } else if (isReturn) {
        // A return always leaves the function with pc set to the target; the strict-diagnostics
        // build also reports it to dispatchGuestBranch and ignores the result.
        const std::string lines[] = {
            fillTemplate("#if defined(DRAVO_STRICT_RETURN_DIAGNOSTICS) && DRAVO_STRICT_RETURN_DIAGNOSTICS"),
            fillTemplate("(void)runtime->dispatchGuestBranch(rdram, ctx, jumpTarget, 0x{:X}u, 0u, PS2Runtime::GuestBranchKind::Return, \"JR $ra\");", pc),
            fillTemplate("return;"),
            fillTemplate("#else"),
            fillTemplate("ctx->pc = jumpTarget;"),
            fillTemplate("return;"),
            fillTemplate("#endif"),
        };
        for (const std::string& line : lines) output += "        " + line + "\n";
    } else {
        emitRuntimeBranchDispatch("jumpTarget", pc, 0, "IndirectJump", "JR", "        ");
    }
    output += fillTemplate("    }}\n");
}

void ControlFlowEmitter::emitConditionalBranch() {
    const uint32_t pc = branch.address;
    const bool likely = isLikelyBranch(branch);
    const std::string variable = fillTemplate("branch_taken_0x{:x}", pc);
    // The link forms write ra whether or not the branch is taken, after the
    // condition has read its operand and before the delay slot runs.
    const bool links = branch.opcode == 1 && branch.rt >= 16 && branch.rt <= 19;
    const std::string link = fillTemplate("SET_GPR_U32(ctx, 31, 0x{:X}u);", pc + 8);

    output += fillTemplate("    {{\n");
    // The condition is stored before the link write and the delay slot, so a slot or link that
    // changes a compared register cannot change the outcome.
    output += "        const bool " + variable + " = (" + branchCondition(branch) + ");\n";
    if (links) output += "        " + link + "\n";
    // The offset counts in words from the slot: pc 0x2000 with simmediate 3 gives 0x2010, and with
    // -2 gives 0x1FFC.
    const uint32_t target = pc + 4 + (branch.simmediate << 2);
    // Likely branches run the slot only on the taken path; the others run it before the test.
    if (likely) {
        output += "        if (" + variable + ") {\n";
        emitDelaySlot("            ");
    } else {
        emitDelaySlot("        ");
        output += "        if (" + variable + ") {\n";
    }
    // Targets without a label leave the function with pc set to the target.
    if (isLabel(target)) {
        emitInternalTarget(target, pc, "            ");
    } else {
        output += fillTemplate("            ctx->pc = 0x{:X}u;\n", target);
        output += fillTemplate("            return;\n");
    }
    output += fillTemplate("        }}\n");
    output += fillTemplate("    }}\n");
}

std::string ControlFlowEmitter::emit() {
    const uint32_t pc = branch.address;
    // When the delay-slot address is itself a label, control arriving with pc there runs only the
    // slot and continues at pc + 8, through that label or through label_fallthrough, which is
    // placed after the branch code for exactly this case.
    if (isLabel(pc + 4)) {
        output += fillTemplate("    if (ctx->pc == 0x{:X}u) {{\n", pc + 4);
        emitDelaySlot("        ");
        output += fillTemplate("        ctx->pc = 0x{:X}u;\n", pc + 8);
        if (isLabel(pc + 8))
            output += fillTemplate("        goto label_{:x};\n", pc + 8);
        else
            output += fillTemplate("        goto label_fallthrough_0x{:x};\n", pc);
        output += fillTemplate("    }}\n");
    }
    output += fillTemplate("    ctx->pc = 0x{:X}u;\n", pc);

    if (branch.opcode == 2 || branch.opcode == 3) {
        emitJump();
    } else if (branch.opcode == 0 && (branch.function == 8 || branch.function == 9)) {
        emitRegisterJump();
    } else if (branch.isBranch) {
        emitConditionalBranch();
    } else {
        // An instruction of none of these kinds is translated as itself and then followed by its
        // slot.
        output += "    " + InstructionTranslator(&generator).translate(branch, MemoryAccessHint{}) + "\n";
        emitDelaySlot("    ");
    }

    if (isLabel(pc + 4) && !isLabel(pc + 8))
        output += fillTemplate("label_fallthrough_0x{:x}:\n", pc);
    // The not-taken path, and paths where a runtime dispatch returned true, leave with pc at the
    // instruction after the slot.
    output += fillTemplate("    ctx->pc = 0x{:X}u;\n", pc + 8);
    return std::move(output);
}

// The Function argument is unused; the second overload passes a delay-slot text that replaces the
// slot translation.
std::string CodeGenerator::handleBranchDelaySlots(const Instruction& branch,
                                                  const Instruction& delaySlot, const Function&,
                                                  const ControlFlowAnalysisResult& analysis) {
    return ControlFlowEmitter(*this, branch, delaySlot, analysis).emit();
}

std::string CodeGenerator::handleBranchDelaySlots(const Instruction& branch,
                                                  const Instruction& delaySlot, const Function&,
                                                  const ControlFlowAnalysisResult& analysis,
                                                  std::string delaySlotOverride) {
    return ControlFlowEmitter(*this, branch, delaySlot, analysis, std::move(delaySlotOverride)).emit();
}

}  // namespace cindral
