/*
 * Builds one VuProgram per sub-test from the program-building calls. execute() appends a register
 * dump and the exit, then loads and runs the program on a VuMachine; the formatting methods
 * afterwards read the dump area back as the console's text. dumpWord indexes from quadword 0x10,
 * so the layout execute() writes and the offsets read by integerRegister, vectorField and
 * statusChanges must stay in step. print() accumulates into out_, which lines() splits for
 * compareWithConsole. That function matches those lines token by token against the console's file
 * and a list of known differences.
 */
#include "vu_hardware_runner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vutest {
namespace {

constexpr uint32_t kDumpQuadword = 0x10;  // VI0 at byte 0x100
// Sixteen integer quadwords, 32 vector quadwords and three for clip, MAC and status: 51 quadwords,
// 816 bytes, all filled with 0xCC before each run.
constexpr uint32_t kDumpBytes = 16 * (16 + 32 + 3);
constexpr uint64_t kCycleBudget = 100000;

std::string vi(unsigned r) {
    char b[8];
    std::snprintf(b, sizeof b, "VI%u", r);
    return b;
}
std::string vfName(unsigned r) {
    char b[8];
    std::snprintf(b, sizeof b, "VF%u", r);
    return b;
}
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Splits on every single space, so two spaces in a row give an empty token and an empty line gives
// one empty token. Both sides of a comparison are split the same way.
std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : line) {
        if (c == ' ') {
            tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    tokens.push_back(current);
    return tokens;
}

}  // namespace

HardwareRunner::HardwareRunner(VU1Interpreter::Unit unit, uint32_t memoryBytes)
    : machine_(unit, memoryBytes, memoryBytes) {}

void HardwareRunner::setConstant(uint32_t byteOffset, std::array<uint32_t, 4> words) {
    for (unsigned k = 0; k < 4; ++k) machine_.setDataWord(byteOffset + 4 * k, words[k]);
}

void HardwareRunner::branch(std::string_view upper, std::string_view lower) {
    program_.pair(upper, lower);
    // This pair is the branch's delay slot, so nothing the caller appends next runs in that slot.
    program_.raw(kLowerFill, kUpperNop);
}

void HardwareRunner::loadFloat(unsigned vf, uint32_t byteOffset) {
    // LQ and ILW take quadword offsets, so the byte offset is divided by 16 and any remainder
    // below 16 is dropped.
    program_.lower("LQ.xyzw " + vfName(vf) + ", " + std::to_string(byteOffset / 16) + "(VI00)");
}

void HardwareRunner::loadIntegerX(unsigned r, uint32_t byteOffset) {
    program_.lower("ILW.x " + vi(r) + ", " + std::to_string(byteOffset / 16) + "(VI00)");
}

void HardwareRunner::setInteger(unsigned r, uint32_t v) {
    // Every 16-bit value in one instruction, except 0x8000 in two.
    if (v == 0x8000) {
        // For 0x8000, VI = 0 + (-1) = 0xffff, then 0xffff - 0x7fff = 0x8000.
        program_.lower("IADDI " + vi(r) + ", VI00, -1");
        program_.lower("ISUBIU " + vi(r) + ", " + vi(r) + ", 0x7fff");
    } else if (v & 0x8000) {
        program_.lower("ISUBIU " + vi(r) + ", VI00, " + hex(v & ~0x8000u));
    } else {
        program_.lower("IADDIU " + vi(r) + ", VI00, " + hex(v));
    }
}

bool HardwareRunner::execute() {
    // Taken before the dump is appended, so the observer can tell the test's own pairs from the
    // dump.
    const uint32_t bodyBytes = program_.pc();
    // The register dump.
    uint32_t pos = kDumpQuadword;
    // The integer registers are stored first because VI01 and VI02 are overwritten below. Storing
    // them later would dump those values instead of the test's.
    for (unsigned r = 0; r < 16; ++r) program_.lower("ISW.xyzw " + vi(r) + ", " + hex(pos++) + "(VI00)");
    program_.lower("IADDIU VI02, VI00, " + hex(pos));
    for (unsigned r = 0; r < 32; ++r) program_.lower("SQ.xyzw " + vfName(r) + ", " + hex(pos++) + "(VI00)");
    // Clip, MAC and status each pass through VI01 into dump quadwords 48, 49 and 50, the order
    // statusChanges reads them in.
    program_.lower("FCGET VI01");
    program_.lower("ISW.xyzw VI01, " + hex(pos++) + "(VI00)");
    program_.lower("FMOR VI01, VI00");
    program_.lower("ISW.xyzw VI01, " + hex(pos++) + "(VI00)");
    program_.lower("FSOR VI01, 0");
    program_.lower("ISW.xyzw VI01, " + hex(pos++) + "(VI00)");
    program_.exit();

    machine_.load(program_);
    // Filling after load and before the run makes any slot the dump fails to write show up as 0xCC
    // words, not as data from an earlier sub-test.
    std::memset(machine_.data.data() + kDumpQuadword * 16, 0xcc, kDumpBytes);
    VU1Interpreter& vu = machine_.vu;
    // Zeroed here so statusChanges can report every set bit as a change made by this run.
    vu.state.mac = vu.state.status = vu.state.clip = 0;
    vu.resetScheduler();
    if (observer_) observer_(program_, bodyBytes, machine_);
    // One budget for the run and the drain after it.
    const uint64_t start = vu.cycle;
    if (!machine_.run(kCycleBudget)) return false;
    const uint64_t spent = vu.cycle - start;
    // The drain gets only what the run left over. Spending exactly the whole budget counts as an
    // overrun even if the run itself returned true.
    return spent < kCycleBudget && machine_.drain(kCycleBudget - spent);
}

uint32_t HardwareRunner::dumpWord(uint32_t quadword, unsigned lane) const {
    // quadword counts from the start of the dump: 0-15 hold integers, 16-47 vectors, and 48-50
    // clip, MAC and status.
    return machine_.dataWord((kDumpQuadword + quadword) * 16 + 4 * lane);
}

std::string HardwareRunner::integerRegister(unsigned r) const {
    char b[16];
    // Only the x word is printed, as at least four hex digits.
    std::snprintf(b, sizeof b, "%04x", dumpWord(r, 0));
    return b;
}

// The value is printed from the sign-cleared bits, with the sign as a separate character, so
// 0x80000000 prints as 80000000/-0.00. An all-ones exponent prints NaN or Inf, depending on
// whether the fraction is nonzero.
std::string formatFloatBits(uint32_t bits) {
    float magnitude;
    const uint32_t positive = bits & 0x7fffffffu;
    std::memcpy(&magnitude, &positive, 4);
    char value[96];
    if ((positive >> 23) == 0xff)
        std::snprintf(value, sizeof value, "%s", (positive & 0x7fffff) ? "NaN" : "Inf");
    else
        std::snprintf(value, sizeof value, "%0.2f", double(magnitude));
    char b[128];
    std::snprintf(b, sizeof b, "%08x/%c%s", bits, (bits & 0x80000000u) ? '-' : '+', value);
    return b;
}

std::string HardwareRunner::vectorField(unsigned vf, unsigned lane) const {
    return formatFloatBits(dumpWord(16 + vf, lane));
}

std::string HardwareRunner::vectorRegister(unsigned vf) const {
    std::string s;
    for (unsigned lane = 0; lane < 4; ++lane) {
        if (lane) s += ' ';
        s += vectorField(vf, lane);
    }
    return s;
}

std::string HardwareRunner::statusChanges() const {
    // The flags were cleared before the run, so every set bit is a change.
    const uint32_t clip = dumpWord(48, 0), mac = dumpWord(49, 0), status = dumpWord(50, 0);
    if (status == 0 && mac == 0 && clip == 0) return " (no flag changes)";
    char b[96];
    // The minus fields are always printed as zero: the flags start cleared, so every nonzero bit
    // is reported as set.
    std::snprintf(b, sizeof b, " st=+%04x,-%04x, mac=+%04x,-%04x, clip=%08x", status, 0u, mac, 0u, clip);
    return b;
}

// Text after the last newline becomes a final line; a trailing newline adds no empty line.
std::vector<std::string> HardwareRunner::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

const char* differenceName(Difference d) {
    switch (d) {
    case Difference::Rounding: return "rounding";
    case Difference::SignOfZero: return "sign of zero";
    case Difference::Saturation: return "saturation";
    case Difference::SpecialValue: return "special value";
    case Difference::Series: return "series approximation";
    case Difference::BranchBackup: return "JR/JALR backup";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

Comparison compareWithConsole(const std::vector<std::string>& model, const std::string& expectedFile,
                              const std::vector<KnownDifference>& known) {
    Comparison result;
    std::vector<std::string> expected;
    std::ifstream in(expectedFile);
    // An unreadable file gives a single failure and no comparison.
    if (!in) {
        result.failures.push_back("cannot read " + expectedFile);
        return result;
    }
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return so files with CRLF line ends compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        expected.push_back(line);
    }
    // A count mismatch is recorded, but the common leading lines are still compared.
    if (expected.size() != model.size())
        result.failures.push_back("line count " + std::to_string(model.size()) + ", console " +
                                  std::to_string(expected.size()));
    std::vector<bool> used(known.size(), false);
    for (size_t i = 0; i < std::min(expected.size(), model.size()); ++i) {
        if (model[i] == expected[i]) {
            ++result.equalLines;
            continue;
        }
        const auto a = splitTokens(model[i]), b = splitTokens(expected[i]);
        // Lines that split into different token counts count as one failure each, and no known
        // difference is consumed for them.
        if (a.size() != b.size()) {
            result.failures.push_back("line " + std::to_string(i) + " shape: '" + model[i] + "' vs '" + expected[i] + "'");
            continue;
        }
        for (size_t t = 0; t < a.size(); ++t) {
            if (a[t] == b[t]) continue;
            // Only the text before '/' (the bits, for a float lane) is matched against known
            // entries; a token without '/' is matched whole.
            const std::string modelValue = a[t].substr(0, a[t].find('/'));
            bool listed = false;
            // Each known entry can be consumed once, and the first unused match wins. Two equal
            // differing tokens on one line therefore need two entries.
            for (size_t k = 0; k < known.size(); ++k) {
                if (!used[k] && known[k].line == i && modelValue == known[k].model) {
                    used[k] = true;
                    listed = true;
                    ++result.reasons[known[k].reason];
                    break;
                }
            }
            // The failure is written as a KnownDifference initialiser with '?' as the reason,
            // ready to be pasted into the list.
            if (!listed)
                result.failures.push_back("{" + std::to_string(i) + ", \"" + modelValue + "\", ?},  // '" +
                                          model[i] + "' vs console '" + expected[i] + "'");
        }
    }
    // Entries never consumed are failures too, so a stale list fails even when every line matches.
    for (size_t k = 0; k < known.size(); ++k)
        if (!used[k])
            result.failures.push_back("listed difference not seen: line " + std::to_string(known[k].line) + " " +
                                      known[k].model);
    return result;
}

}  // namespace vutest
