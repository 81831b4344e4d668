#pragma once
// Runs the console's VU hardware-test microprograms on the interpreter and
// prints their results in the console's own text format, so the output can
// be compared line by line with what a real console printed.
//
// Each sub-test: the code memory is cleared, the program is written pair by
// pair, the register dump is appended (VI0-VI15 to quadwords 0x10.., VF0-VF31
// after them, then clip, MAC and status), the dump area is filled with 0xCC,
// MAC, status and clip are cleared, the scheduler is reset, and the program
// runs from address 0 within a fixed cycle budget; every queue is drained
// before the dump is read. Other registers and the data memory carry over.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "vu_test_machine.h"

namespace vutest {

class HardwareRunner {
public:
    HardwareRunner(VU1Interpreter::Unit unit, uint32_t memoryBytes);

    void setConstant(uint32_t byteOffset, std::array<uint32_t, 4> words);

    // Program building (one pair per call).
    void reset() { program_ = VuProgram(); }
    void lower(std::string_view text) { program_.lower(text); }
    void upper(std::string_view text) { program_.upper(text); }
    void pair(std::string_view upper, std::string_view lower) { program_.pair(upper, lower); }
    void immediate(float value, std::string_view upper = "NOP") { program_.immediateFloat(upper, value); }
    void immediateBits(uint32_t bits, std::string_view upper = "NOP") { program_.immediate(upper, bits); }
    void label(const std::string& name) { program_.label(name); }
    // A lower instruction beside an upper one, followed by its delay-slot pair.
    void branch(std::string_view upper, std::string_view lower);

    // Load helpers of the test programs.
    void loadFloat(unsigned vf, uint32_t byteOffset);
    void loadIntegerX(unsigned vi, uint32_t byteOffset);
    void setInteger(unsigned vi, uint32_t value);

    // Appends the dump and the exit and runs; false on a cycle-budget overrun.
    bool execute();

    // Output in the console's format.
    void print(const std::string& text) { out_ += text; }
    std::string integerRegister(unsigned vi) const;
    std::string vectorRegister(unsigned vf) const;
    std::string vectorField(unsigned vf, unsigned lane) const;
    std::string statusChanges() const;
    std::vector<std::string> lines() const;

    VuMachine& machine() { return machine_; }

    // Called by every execute() of every runner once the program is loaded
    // and the machine is ready to start it (an empty function: none). The
    // program's first `bodyBytes` bytes are the test's own pairs, the rest the
    // register dump and the exit.
    using Observer = std::function<void(const VuProgram& program, uint32_t bodyBytes, const VuMachine& machine)>;
    static void setObserver(Observer observer) { observer_ = std::move(observer); }

private:
    uint32_t dumpWord(uint32_t quadword, unsigned lane) const;

    VuMachine machine_;
    VuProgram program_;
    std::string out_;
    static inline Observer observer_;
};

// Formats a float lane as the console test printed it: bits, '/', sign, value.
std::string formatFloatBits(uint32_t bits);

// Why a line of the model differs from the console.
enum class Difference { Rounding, SignOfZero, Saturation, SpecialValue, Series, BranchBackup };
const char* differenceName(Difference d);

// One known difference: in line `line` (0-based, of the expected file), the
// token that differs holds `model` in the model's output.
struct KnownDifference {
    unsigned line;
    const char* model;
    Difference reason;
};

// Compares the model's lines with the console's file token by token. Every
// differing token must be listed; every listed difference must occur.
// Returns the number of lines that matched fully and counts the reasons.
struct Comparison {
    unsigned equalLines = 0;
    std::map<Difference, unsigned> reasons;
    std::vector<std::string> failures;
};
Comparison compareWithConsole(const std::vector<std::string>& model, const std::string& expectedFile,
                              const std::vector<KnownDifference>& known);

}  // namespace vutest
