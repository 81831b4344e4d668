/*
 * Writes the step form in three parts. First, a kP constant holding each supported pc's decoded
 * pair. Next, step functions S<pc>, plus P<pc> for plain-step nodes. Last, rt_vu1_native_execute,
 * which rejects unknown start pcs, sets up a frame, jumps to the entry node's label and runs node
 * blocks until done or deopt. Each node block calls its step function and picks a successor from
 * the explored edges; anything unmatched hands back through noteDeopt. The pair constants must be
 * written before writeStepForm, because the functions name them.
 */
#include "tools/vu1/step_output.h"

#include <iomanip>
#include <sstream>

#include "tools/vu1/output_tail.h"

namespace {

using Pair = VU1Interpreter::DecodedInstructionPair;
using Vu1Native::Pipeline;

Pair decodeAt(const OutputFormInput& input, uint32_t pc)
{
    return input.decoder.decodeInstructionPair(input.image.data(), pc);
}

// Lower-case hexadecimal digits without prefix ("0" for zero).
std::string bare(uint32_t value)
{
    return hex(value).substr(2);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// "        Vu1Native::setPc(vu, 0x<pc>u);\n", or nothing with --exact.
std::string setPcLine(const OutputFormInput& input, uint32_t pc)
{
    // Under --exact the pc is never set before a hand-back.
    if (input.exact)
        return "";
    return "        Vu1Native::setPc(vu, " + hx(pc) + ");\n";
}

bool lowerIsBranch(const Pair& pair)
{
    return pair.lowerUsage.pipeline == Pipeline::Branch;
}

// The successor may be reached by a plain jump: one edge that falls through
// to the next pair with no branch pending, from a pair that branches not.
bool fallsThrough(const OutputFormInput& input, size_t index, const Pair& pair)
{
    const Node& node = input.nodes[index];
    // Pairs are 8 bytes, and the pc wraps inside the 16 KiB image, so pc 0x3ff8 falls through to
    // 0x0000. Delay-slot targets are excluded even when their single edge matches.
    return node.edges.size() == 1 && !input.flags.delaySlotTargets[index] && !node.edges[0].branchPending &&
           !lowerIsBranch(pair) && node.edges[0].pc == ((node.pc + 8) & 0x3fffu);
}

void writeStepFunction(std::ostream& out, char letter, uint32_t pc, bool exactPair, bool notExact, bool plain)
{
    // The three flags are step's template arguments: exact pair, not --exact, and plain.
    out << "    __attribute__((flatten, noinline)) Vu1Native::StepResult " << letter << bare(pc)
        << "(VU1Interpreter &vu, const Vu1Native::Frame &f, uint32_t stall)\n    {\n"
        << "        return Vu1Native::step<" << boolText(exactPair) << ", " << boolText(notExact) << ", "
        << boolText(plain) << ">(vu, f, kP" << bare(pc) << ", stall, 0x" << bare(pc) << "u);\n    }\n";
}

void writeHandBack(std::ostream& out, const std::string& indent, const std::string& setPc, const char* reason)
{
    // setPc carries its own fixed indent, so only the deopt lines use `indent`.
    out << setPc << indent << "    Vu1Native::noteDeopt(vu, Vu1Native::" << reason << ");\n"
        << indent << "    goto deopt;\n";
}

} // namespace

std::string emitUsage(const VU1Interpreter::InstructionUsage& u)
{
    std::ostringstream text;
    // The braces are positional, so the field order is the order the printed initializer fills.
    // The unsigned() and int() casts keep uint8_t and bool fields printing as numbers rather than
    // characters.
    text << "{{{{" << unsigned(u.vfReads[0].reg) << "," << unsigned(u.vfReads[0].mask) << "},{"
         << unsigned(u.vfReads[1].reg) << "," << unsigned(u.vfReads[1].mask) << "}}},{" << unsigned(u.vfWrite.reg)
         << "," << unsigned(u.vfWrite.mask) << "}," << unsigned(u.vfReadCount) << "," << u.viReadMask << ","
         << u.viWriteMask << "," << unsigned(u.accReadMask) << "," << unsigned(u.accWriteMask) << ","
         << unsigned(u.latency) << "," << unsigned(u.vfLatency) << "," << unsigned(u.viLatency)
         << ",static_cast<Vu1Native::Pipeline>(" << unsigned(static_cast<uint8_t>(u.pipeline)) << "),"
         << int(u.waitQ) << "," << int(u.waitP) << "," << int(u.readsClip) << "," << int(u.writesClip) << ","
         << int(u.integerOp) << "," << int(u.reserved) << "}";
    return text.str();
}

std::string emitPair(const VU1Interpreter::DecodedInstructionPair& p)
{
    std::ostringstream text;
    text << "{" << hx(p.lower) << "," << hx(p.upper) << "," << emitUsage(p.lowerUsage) << ","
         << emitUsage(p.upperUsage) << "," << int(p.iBit) << "," << int(p.eBit) << "," << int(p.mBit) << ","
         << int(p.dBit) << "," << int(p.tBit) << "," << unsigned(p.hazardReg) << "," << unsigned(p.dualWriteReg)
         << "}";
    return text.str();
}

bool qualifiesForPlainStep(const OutputFormInput& input, size_t index)
{
    const Node& node = input.nodes[index];
    // The plain step is refused under --exact, for unsupported and exit nodes, for any I, E, D or
    // T bit, and whenever the node does not simply fall through.
    if (input.exact || node.unsupported || node.exit)
        return false;
    const Pair pair = decodeAt(input, node.pc);
    if (pair.iBit || pair.eBit || pair.dBit || pair.tBit)
        return false;
    return fallsThrough(input, index, pair);
}

std::set<uint32_t> plainStepPcs(const OutputFormInput& input)
{
    std::set<uint32_t> pcs;
    for (size_t i = 0; i < input.nodes.size(); ++i)
        if (qualifiesForPlainStep(input, i))
            pcs.insert(input.nodes[i].pc);
    return pcs;
}

void writeStepPairConstants(std::ostream& out, const OutputFormInput& input)
{
    // Every pc in supportedPcs gets a constant, whatever its flag value. The map keeps the pcs
    // ascending.
    for (const auto& [pc, supported] : input.flags.supportedPcs) {
        (void)supported;
        out << "    constexpr Vu1Native::Pair kP" << bare(pc) << " = " << emitPair(decodeAt(input, pc)) << ";\n";
    }
}

void writeStepNodeBlock(std::ostream& out, const OutputFormInput& input, size_t index)
{
    const Node& node = input.nodes[index];
    const std::string setPc = setPcLine(input, node.pc);
    out << "N" << index << ":\n";
    // The budget check sits only at loop targets of supported nodes, and never under --exact.
    if (!input.exact && !node.unsupported && input.flags.loopTargets[index]) {
        out << "    if (Vu1Native::overBudget(vu, f))\n    {\n";
        writeHandBack(out, "    ", setPc, "DeoptStep");
        out << "    }\n";
    }
    if (node.unsupported) {
        // An unsupported node leaves at once, with no deopt reason noted.
        out << "    goto deopt;\n";
        return;
    }
    const Pair pair = decodeAt(input, node.pc);
    if (!pair.iBit && pair.lowerUsage.pipeline == Pipeline::Xgkick) {
        out << "    if (Vu1Native::xgkickActive(vu))\n    {\n        Vu1Native::waitXgkick(vu);\n"
            << "        if (!Vu1Native::timingDrained(vu))\n        {\n";
        writeHandBack(out, "        ", setPc, "DeoptXgkickBusy");
        out << "        }\n";
        // Once the kick has drained, control jumps to the node's kick-wait successor. When that
        // successor is this same node or none, the block continues instead.
        if (node.kickWait != kNoNode && node.kickWait != index)
            out << "        goto N" << node.kickWait << ";\n";
        out << "    }\n";
    }
    const auto haltCheck = [&](const char* query) {
        out << "    if (Vu1Native::" << query << "(vu))\n    {\n";
        writeHandBack(out, "    ", setPc, "DeoptHaltBit");
        out << "    }\n";
    };
    if (pair.dBit)
        haltCheck("dBitEnabled");
    if (pair.tBit)
        haltCheck("tBitEnabled");

    // Only Continue proceeds. Ended counts as done only on exit nodes, and any other result is a
    // step deopt.
    out << "    switch (" << (qualifiesForPlainStep(input, index) ? "P" : "S") << bare(node.pc) << "(vu, f, "
        << node.stall << "u))\n    {\n    case Vu1Native::Continue:\n        break;\n    case Vu1Native::Ended:\n        "
        << (node.exit ? "goto done;" : "Vu1Native::noteDeopt(vu, Vu1Native::DeoptExit);\n        goto deopt;")
        << "\n    default:\n        Vu1Native::noteDeopt(vu, Vu1Native::DeoptStep);\n        goto deopt;\n    }\n";

    if (node.exit) {
        // An exit node whose step returned Continue has no successor here, so it hands back.
        out << "    Vu1Native::noteDeopt(vu, Vu1Native::DeoptExit);\n    goto deopt;\n";
    } else if (!input.exact && !pair.iBit && fallsThrough(input, index, pair)) {
        out << "    goto N" << node.edges[0].node << ";\n";
    } else {
        // The dispatch matches the interpreter's pc and pending-branch state against each edge in
        // order. A pending edge must also match the branch target.
        out << "    {\n        const uint32_t pc = Vu1Native::pc(vu);\n"
            << "        const bool pending = Vu1Native::branchPending(vu);\n";
        for (const Edge& edge : node.edges) {
            out << "        if (pc == " << hx(edge.pc) << " && ";
            if (edge.branchPending)
                out << "pending && Vu1Native::branchTarget(vu) == " << hx(edge.branchTarget);
            else
                out << "!pending";
            out << ")\n            goto N" << edge.node << ";\n";
        }
        out << "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptDispatch);\n        goto deopt;\n    }\n";
    }
}

void writeStepForm(std::ostream& out, const OutputFormInput& input)
{
    const std::set<uint32_t> plain = plainStepPcs(input);
    const char* notExact = boolText(!input.exact);
    // Every supported pc gets an S function, which carries --exact as passed. The extra P function
    // is always built with not-exact set to true.
    for (const auto& [pc, supported] : input.flags.supportedPcs) {
        (void)supported;
        const bool exactPair = input.flags.exactPcs.count(pc) != 0;
        writeStepFunction(out, 'S', pc, exactPair, !input.exact, false);
        if (plain.count(pc))
            writeStepFunction(out, 'P', pc, exactPair, true, true);
    }
    // The closing brace ends the unnamed namespace that the main stream opened.
    out << "}\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_execute(\n"
        << "    VU1Interpreter &vu, uint8_t *vuCode, uint32_t codeSize, uint8_t *vuData, uint32_t dataSize, GS &gs, "
           "PS2Memory *memory,\n"
        << "    uint32_t startPC, uint32_t top, uint32_t itop, uint32_t maxCycles)\n{\n";
    // Unknown start pcs return NotHandled before beginExecute, so no frame is set up for them.
    out << "    switch (startPC)\n    {\n";
    for (uint32_t entry : input.entries)
        out << "    case " << hx(entry) << ":\n        break;\n";
    out << "    default:\n        return Vu1Native::NotHandled;\n    }\n";
    out << "    Vu1Native::Frame f = Vu1Native::beginExecute(vu, codeSize, vuData, dataSize, gs, memory, startPC, top, "
           "itop, maxCycles, "
        << notExact << ");\n";
    // Entries have no repeats, so the case labels are unique. The default is unreachable after the
    // first switch.
    out << "    switch (startPC)\n    {\n";
    for (size_t i = 0; i < input.entries.size(); ++i)
        out << "    case " << hx(input.entries[i]) << ":\n        goto N" << input.entryNodes[i] << ";\n";
    out << "    default:\n        goto deopt;\n    }\n\n";
    for (size_t i = 0; i < input.nodes.size(); ++i)
        writeStepNodeBlock(out, input, i);
    // done ends the run natively, while deopt hands the frame back to the interpreter along with
    // the code pointer.
    out << "done:\n    Vu1Native::endRun(vu, f);\n    return Vu1Native::Handled;\n"
        << "deopt:\n    return Vu1Native::continueInInterpreter(vu, f, vuCode);\n}\n\n";
    writeQueryTail(out, input.flags, input.image);
}
