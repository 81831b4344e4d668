#pragma once

// A small assembler of VU instruction pairs for tests: mnemonics in the
// usual notation ("ADDx.xyz VF01, VF02, VF03", "IADDIU VI02, VI00, 0x10",
// "LQ.xyzw VF04, 3(VI01)", "IBNE VI01, VI02, loop") become instruction
// words, and VuProgram lays pairs out in code memory with labels.
// Encodings come from the interpreter's instruction table.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vutest {

// Control bits of the upper word.
inline constexpr uint32_t kIBit = 1u << 31;
inline constexpr uint32_t kEBit = 1u << 30;
inline constexpr uint32_t kMBit = 1u << 29;
inline constexpr uint32_t kDBit = 1u << 28;
inline constexpr uint32_t kTBit = 1u << 27;

// The fill words of half-empty pairs.
inline constexpr uint32_t kUpperNop = 0x000002ffu;     // NOP
inline constexpr uint32_t kLowerFill = 0x80000030u;    // IADD VI00, VI00, VI00
inline constexpr uint32_t kLowerNop = 0x8000033cu;     // NOP (MOVE with dest 0)

// Assembles one instruction. Throws std::invalid_argument on bad text.
// A branch offset may be given as a number of pairs; labels need VuProgram.
uint32_t assembleUpper(std::string_view text);
uint32_t assembleLower(std::string_view text);

class VuProgram {
public:
    // Marks the address of the next pair.
    void label(const std::string& name);
    // One pair; `flags` are ORed into the upper word.
    void pair(std::string_view upper, std::string_view lower, uint32_t flags = 0);
    // A lower instruction beside the upper NOP.
    void lower(std::string_view lower, uint32_t flags = 0);
    // An upper instruction beside IADD VI00, VI00, VI00.
    void upper(std::string_view upper, uint32_t flags = 0);
    // An I-bit pair: the lower word is the immediate for I.
    void immediate(std::string_view upper, uint32_t value, uint32_t flags = 0);
    void immediateFloat(std::string_view upper, float value, uint32_t flags = 0);
    // Raw words.
    void raw(uint32_t lowerWord, uint32_t upperWord);
    // Ends the program: upper NOP with the E bit, then a plain pair.
    void exit();

    uint32_t pc() const { return static_cast<uint32_t>(pairs_.size() * 8); }
    // The code bytes (lower word first, little-endian), labels resolved.
    std::vector<uint8_t> bytes() const;
    // The same laid into an image of `size` bytes (zero-filled).
    std::vector<uint8_t> image(uint32_t size) const;

private:
    struct Pending {
        std::string lowerText;
        uint32_t lowerWord = 0;
        uint32_t upperWord = 0;
        bool lowerIsText = false;
    };
    std::vector<Pending> pairs_;
    std::map<std::string, uint32_t> labels_;
};

} // namespace vutest
