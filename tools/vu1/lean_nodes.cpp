/*
 * Writes the C++ source of the lean native form: one labelled block N<n> per explored node,
 * chained by goto along the node's edges. Each block checks the run-time conditions that
 * exploration assumed: loop budget, D and T bits, a busy XGKICK, a jump target, a conditional exit
 * and a store into a pending kick. When a check fails, the block jumps through a deoptStub to the
 * shared deopt label with its node number and reason. The emitted text uses vu, s, mem, c, cyc, R,
 * f, dn, dr and vuCode without declaring them. writeNodeBodies ends the text with the deopt tail
 * and a closing brace.
 */
#include "tools/vu1/lean_nodes.h"

#include <algorithm>

#include "tools/vu1/lean_dataflow.h"

namespace {

using Pair = VU1Interpreter::DecodedInstructionPair;

// Stub indents: four spaces at block level, twelve inside the kick-wait branch of writeKick.
const std::string kIndent = "    ";
const std::string kWaitIndent = "            ";

std::string dec(uint64_t value)
{
    return std::to_string(value);
}

// The XGKICK wait and kick of node n.
void writeKick(std::ostream& out, const Node& node, uint64_t n, uint32_t lower)
{
    // If an earlier kick is still pending and has not finished at cyc, the block must wait for it
    // or deoptimise before its own kick.
    out << "    if (c.kickPending)\n    {\n        if (cyc < c.kickEnd)\n        {\n";
    // A node whose kick-wait link is itself waits in place by moving cyc to the kick's end, except
    // under stress, where it deoptimises.
    if (node.kickWait == n) {
        out << "            if (Vu1Native::leanStress())\n"
            << deoptStub(n, "DeoptXgkickBusy", kWaitIndent)
            << "            cyc = c.kickEnd;\n            Vu1Native::leanSubmitKick(vu, c);\n";
    } else if (node.kickWait != kNoNode) {
        // Otherwise the wait is taken only when at least drain cycles remain. It commits the due Q
        // and P values, submits the kick and continues at the kick-wait node.
        const LeanSnapshot& entry = node.entrySnapshot;
        out << "            if (!Vu1Native::leanStress() && c.kickEnd - cyc >= " << node.drain << "u)\n"
            << "            {\n";
        if (entry.qDue != 0)
            out << "                Vu1Native::leanCommitQR(vu, c, R, cyc + " << unsigned(entry.qDue) << "u);\n";
        // P slots commit in order of due cycle, so the later one is left in s.p: pDue {3, 1}
        // writes c.p[1], then c.p[0].
        int order[2] = {0, 1};
        if (entry.pDue[1] < entry.pDue[0])
            std::swap(order[0], order[1]);
        for (int slot : order)
            if (entry.pDue[slot] != 0)
                out << "                s.p = c.p[" << slot << "];\n";
        out << "                cyc = c.kickEnd;\n                Vu1Native::leanSubmitKick(vu, c);\n"
            << "                goto N" << node.kickWait << ";\n            }\n"
            << deoptStub(n, "DeoptXgkickBusy", kWaitIndent);
    } else {
        out << deoptStub(n, "DeoptXgkickBusy", kWaitIndent);
    }
    // A kick that has already finished is submitted before the new one is issued.
    out << "        }\n        else\n            Vu1Native::leanSubmitKick(vu, c);\n    }\n";
    // Bits 11 to 14 of the lower word name the VI register passed to leanKick; a failed kick
    // deoptimises.
    out << "    if (!Vu1Native::leanKick(vu, c, mem, 0x4000u, R.vi[" << ((lower >> 11) & 0xfu) << "], cyc + "
        << node.stall << "u))\n"
        << deoptStub(n, "DeoptKickPacket", kIndent);
}

// The branch condition of a conditional branch, or "" for B, BAL, JR, JALR.
std::string branchCondition(uint32_t lower, uint32_t backup)
{
    // Operands compare as signed 16-bit values.
    const std::string a = "static_cast<int16_t>(" + viOperand((lower >> 11) & 0xfu, backup) + ")";
    const std::string b = "static_cast<int16_t>(" + viOperand((lower >> 16) & 0xfu, backup) + ")";
    switch (lower >> 25) {
    case 0x28: return a + " == " + b;
    case 0x29: return a + " != " + b;
    case 0x2c: return a + " < 0";
    case 0x2d: return a + " > 0";
    case 0x2e: return a + " <= 0";
    case 0x2f: return a + " >= 0";
    default: return "";
    }
}

// Returns false, with a message on err, when the node's edges do not fit its branch kind.
bool writeBlock(std::ostream& out, std::ostream& err, const LeanNodeContext& context, uint64_t n)
{
    const Node& node = context.nodes[n];
    out << "N" << n << ":\n";
    if (node.unsupported) {
        out << deoptStub(n, "DeoptStep", kIndent);
        return true;
    }
    const Pair pair = context.decoder.decodeInstructionPair(context.image.data(), node.pc);
    const int kind = lowerKind(pair);
    const uint32_t lower = pair.lower;
    const uint32_t opcode = lower >> 25;
    const uint32_t backup = node.entrySnapshot.viBackup;

    // The budget and stop check sits only at loop targets, nodes entered by an edge from a pc not
    // below their own. No cycle of the graph can keep rising in pc, so every cycle passes one.
    if (n < context.loopTargets.size() && context.loopTargets[n])
        out << "    if (cyc >= f.budgetEnd || Vu1Native::stopRequested(vu))\n" << deoptStub(n, "DeoptStep", kIndent);
    if (pair.dBit)
        out << "    if (Vu1Native::dBitEnabled(vu))\n" << deoptStub(n, "DeoptHaltBit", kIndent);
    if (pair.tBit)
        out << "    if (Vu1Native::tBitEnabled(vu))\n" << deoptStub(n, "DeoptHaltBit", kIndent);
    if (kind == kLowerXgkick)
        writeKick(out, node, n, lower);
    if (kind == kLowerBranch && (opcode == 0x24 || opcode == 0x25)) {
        // The target that exploration saw: its successor's, or for a jump
        // that ends the program (in the delay slot of the E bit) its exit's.
        if (!node.exit && (node.edges.size() != 1 || !node.edges[0].branchPending)) {
            err << "velloc: JR node without a single pending successor\n";
            return false;
        }
        const uint32_t target = node.exit ? node.exitSnapshot.branchTarget : node.edges[0].branchTarget;
        // The VI value times 8, masked to the 16 KiB code space, must equal the explored target:
        // VI 0x20 gives 0x100.
        out << "    if (((static_cast<uint32_t>(static_cast<uint16_t>(" << viOperand((lower >> 11) & 0xfu, backup)
            << ")) * 8u) & 0x3FFFu) != " << hx(target) << ")\n"
            << deoptStub(n, "DeoptDispatch", kIndent);
    } else if (kind == kLowerBranch && node.exit && !branchCondition(lower, backup).empty()) {
        // A conditional branch that ends the program (in the delay slot of
        // the E bit) leaves the branch state that exploration saw at the exit;
        // where the run-time outcome differs, the interpreter runs the pair.
        const std::string condition = branchCondition(lower, backup);
        // Bit 0 of the exit flags records whether exploration saw the branch taken.
        const bool exploredTaken = (node.exitSnapshot.flags & 1) != 0;
        out << "    if (" << (exploredTaken ? "!(" + condition + ")" : condition) << ")\n"
            << deoptStub(n, "DeoptDispatch", kIndent);
    } else if (kind == kLowerStore) {
        // A store whose address may conflict with a kick still in flight deoptimises.
        out << "    if (c.kickPending && Vu1Native::leanKickConflict(c, Vu1Native::leanStoreAddrR(R, " << hx(lower)
            << ", 0x4000u), cyc + " << node.stall << "u, 0x4000u))\n"
            << deoptStub(n, "DeoptKickWrite", kIndent);
    }
    if (node.qCommitBefore)
        out << "    Vu1Native::leanCommitQR(vu, c, R, cyc + " << unsigned(node.entrySnapshot.qDue) << "u);\n";
    if (node.pCommitBefore == 0 || node.pCommitBefore == 1)
        out << "    s.p = c.p[" << node.pCommitBefore << "];\n";
    if (node.stall != 0)
        out << "    cyc += " << node.stall << "u;\n";
    // Calls the pair's generated function, named X plus the pc's hex text without its first two
    // characters.
    out << "    X" << hex(node.pc).substr(2) << "(vu, s, mem, c, cyc, R);\n";
    if (node.pNewSlot == 0 || node.pNewSlot == 1)
        out << "    c.p[" << node.pNewSlot << "] = c.pNew;\n";

    std::string condition;
    if (kind == kLowerBranch) {
        const uint32_t it = (lower >> 16) & 0xfu;
        // Opcodes 0x21 and 0x25 write the register named by bits 16 to 19, unless it is VI0, with
        // the address two pairs on in units of 8 bytes: pc 0x100 gives 34.
        if ((opcode == 0x21 || opcode == 0x25) && it != 0)
            out << "    Vu1Native::rSetVi(R, s, " << it << "u, " << (node.pc + 16) / 8 << ");\n";
        // The condition is evaluated after the pair's body and the link write, and is held in
        // braces so that taken stays local.
        condition = branchCondition(lower, backup);
        if (!condition.empty())
            out << "    {\n        const bool taken = " << condition << ";\n";
    }
    const std::string tail = condition.empty() ? kIndent : "        ";
    if (node.qCommitAfter)
        out << tail << "Vu1Native::leanCommitQR(vu, c, R, cyc + 1u);\n";
    if (node.pCommitAfter == 0 || node.pCommitAfter == 1)
        out << tail << "s.p = c.p[" << node.pCommitAfter << "];\n";
    out << tail << "cyc += 1u;\n";

    // An exit stores the pc and branch state that exploration recorded, then ends the lean run
    // through leanEnd.
    if (node.exit) {
        const LeanSnapshot& x = node.exitSnapshot;
        out << tail << "s.pc = " << hx(x.pc) << ";\n"
            << tail << "s.branchPending = " << ((x.flags & 1) ? "true" : "false") << ";\n"
            << tail << "s.branchTarget = " << hx(x.branchTarget) << ";\n"
            << tail << "s.branchDelay = " << unsigned(x.branchDelay) << ";\n"
            << tail << "Vu1Native::leanEnd(vu, f, c, cyc, " << unsigned(x.qDue) << ", " << unsigned(x.pDue[0])
            << ", " << unsigned(x.pDue[1]) << ");\n"
            << tail << "return Vu1Native::Handled;\n";
        if (!condition.empty())
            out << "    }\n";
        return true;
    }
    if (!condition.empty()) {
        if (node.edges.size() != 2) {
            err << "velloc: conditional branch without two successors\n";
            return false;
        }
        // edges[0] is the taken successor, edges[1] the fall-through.
        out << "        if (taken)\n            goto N" << node.edges[0].node << ";\n        goto N"
            << node.edges[1].node << ";\n    }\n";
        return true;
    }
    if (node.edges.size() != 1) {
        err << "velloc: node without a single successor\n";
        return false;
    }
    out << "    goto N" << node.edges[0].node << ";\n";
    return true;
}

} // namespace

// Stub text: records the node and reason in dn and dr, then jumps to the shared deopt label.
std::string deoptStub(uint64_t node, const std::string& reason, const std::string& indent)
{
    return indent + "{\n" + indent + "    dn = " + dec(node) + "u;\n" + indent + "    dr = Vu1Native::" + reason +
           ";\n" + indent + "    goto deopt;\n" + indent + "}\n";
}

// VI0 is emitted as the constant 0, and the register named by the entry snapshot's viBackup reads
// from c.viBackup.
std::string viOperand(uint32_t reg, uint32_t backup)
{
    if (reg == 0)
        return "0";
    if (reg == backup)
        return "c.viBackup";
    return "R.vi[" + dec(reg) + "]";
}

// Stops at the first block that fails and returns false, leaving the blocks written so far in out.
bool writeNodeBodies(std::ostream& out, std::ostream& err, const LeanNodeContext& context,
                     const std::vector<uint64_t>& indices)
{
    for (uint64_t n : indices)
        if (!writeBlock(out, err, context, n))
            return false;
    // Shared deopt tail: passes the failing node's kLeanNodes entry and the reason to leanDeopt.
    out << "deopt:\n    return Vu1Native::leanDeopt(vu, f, c, cyc, vu1gen::kLeanNodes[dn], vu1gen::kLeanTiming, dr, "
           "vuCode);\n}\n\n";
    return true;
}
