#include "vu_test_encoder.h"

#include <cstring>
#include <stdexcept>

namespace vutest {

uint32_t upperMain(uint32_t funct, uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) {
    return (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | (fd & 31) << 6 | (funct & 63);
}

uint32_t upperSpecial(uint32_t index, uint32_t dest, uint32_t fs, uint32_t ft) {
    return (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | ((index >> 2) & 31) << 6 | 0x3c | (index & 3);
}

uint32_t lowerOpcode(uint32_t opcode, uint32_t dest, uint32_t t, uint32_t s, uint32_t imm11) {
    return (opcode & 0x7f) << 25 | (dest & 15) << 21 | (t & 31) << 16 | (s & 31) << 11 | (imm11 & 0x7ff);
}

uint32_t lowerFunct(uint32_t funct, uint32_t dest, uint32_t t, uint32_t s, uint32_t d) {
    return 0x80000000u | (dest & 15) << 21 | (t & 31) << 16 | (s & 31) << 11 | (d & 31) << 6 | (funct & 63);
}

uint32_t lowerIndex(uint32_t index, uint32_t dest, uint32_t t, uint32_t s) {
    return 0x80000000u | (dest & 15) << 21 | (t & 31) << 16 | (s & 31) << 11 | ((index >> 2) & 31) << 6 | 0x3c |
           (index & 3);
}

namespace {
uint32_t imm11(int32_t v) { return static_cast<uint32_t>(v) & 0x7ff; }
// imm15: bits 14..11 in the dest field, bits 10..0 in the immediate.
uint32_t imm15(uint32_t opcode, uint32_t it, uint32_t is, uint32_t v) {
    return lowerOpcode(opcode, (v >> 11) & 15, it, is, v & 0x7ff);
}
// imm12: bit 11 in bit 21, bits 10..0 in the immediate.
uint32_t imm12(uint32_t opcode, uint32_t it, uint32_t v) { return lowerOpcode(opcode, (v >> 11) & 1, it, 0, v & 0x7ff); }
uint32_t imm24(uint32_t opcode, uint32_t v) { return (opcode & 0x7f) << 25 | (v & 0xffffff); }
}  // namespace

uint32_t LQ(uint32_t dest, uint32_t ft, uint32_t is, int32_t imm) { return lowerOpcode(0x00, dest, ft, is, imm11(imm)); }
uint32_t SQ(uint32_t dest, uint32_t fs, uint32_t it, int32_t imm) { return lowerOpcode(0x01, dest, it, fs, imm11(imm)); }
uint32_t ILW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm) { return lowerOpcode(0x04, dest, it, is, imm11(imm)); }
uint32_t ISW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm) { return lowerOpcode(0x05, dest, it, is, imm11(imm)); }
uint32_t IADDIU(uint32_t it, uint32_t is, uint32_t v) { return imm15(0x08, it, is, v); }
uint32_t ISUBIU(uint32_t it, uint32_t is, uint32_t v) { return imm15(0x09, it, is, v); }
uint32_t IADD(uint32_t id, uint32_t is, uint32_t it) { return lowerFunct(0x30, 0, it, is, id); }
uint32_t ISUB(uint32_t id, uint32_t is, uint32_t it) { return lowerFunct(0x31, 0, it, is, id); }
uint32_t IADDI(uint32_t it, uint32_t is, int32_t v) { return lowerFunct(0x32, 0, it, is, static_cast<uint32_t>(v) & 31); }
uint32_t IAND(uint32_t id, uint32_t is, uint32_t it) { return lowerFunct(0x34, 0, it, is, id); }
uint32_t IOR(uint32_t id, uint32_t is, uint32_t it) { return lowerFunct(0x35, 0, it, is, id); }
uint32_t FCGET(uint32_t it) { return lowerOpcode(0x1c, 0, it, 0, 0); }
uint32_t FCSET(uint32_t v) { return imm24(0x11, v); }
uint32_t FMOR(uint32_t it, uint32_t is) { return lowerOpcode(0x1b, 0, it, is, 0); }
uint32_t FSOR(uint32_t it, uint32_t v) { return imm12(0x17, it, v); }
uint32_t FSAND(uint32_t it, uint32_t v) { return imm12(0x16, it, v); }
uint32_t FSSET(uint32_t v) { return imm12(0x15, 0, v); }
uint32_t B(int32_t offset) { return lowerOpcode(0x20, 0, 0, 0, imm11(offset)); }
uint32_t BAL(uint32_t it, int32_t offset) { return lowerOpcode(0x21, 0, it, 0, imm11(offset)); }
uint32_t JR(uint32_t is) { return lowerOpcode(0x24, 0, 0, is, 0); }
uint32_t JALR(uint32_t it, uint32_t is) { return lowerOpcode(0x25, 0, it, is, 0); }
uint32_t IBEQ(uint32_t it, uint32_t is, int32_t offset) { return lowerOpcode(0x28, 0, it, is, imm11(offset)); }
uint32_t IBNE(uint32_t it, uint32_t is, int32_t offset) { return lowerOpcode(0x29, 0, it, is, imm11(offset)); }
uint32_t MOVE(uint32_t dest, uint32_t ft, uint32_t fs) { return lowerIndex(0x30, dest, ft, fs); }
uint32_t MR32(uint32_t dest, uint32_t ft, uint32_t fs) { return lowerIndex(0x31, dest, ft, fs); }
uint32_t MFIR(uint32_t dest, uint32_t ft, uint32_t is) { return lowerIndex(0x3d, dest, ft, is); }
uint32_t MTIR(uint32_t it, uint32_t fs, uint32_t fsf) { return lowerIndex(0x3c, fsf & 3, it, fs); }
uint32_t LQI(uint32_t dest, uint32_t ft, uint32_t is) { return lowerIndex(0x34, dest, ft, is); }
uint32_t SQI(uint32_t dest, uint32_t fs, uint32_t it) { return lowerIndex(0x35, dest, it, fs); }
uint32_t DIV(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf) {
    return lowerIndex(0x38, (ftf & 3) << 2 | (fsf & 3), ft, fs);
}
uint32_t SQRT(uint32_t ft, uint32_t ftf) { return lowerIndex(0x39, (ftf & 3) << 2, ft, 0); }
uint32_t RSQRT(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf) {
    return lowerIndex(0x3a, (ftf & 3) << 2 | (fsf & 3), ft, fs);
}
uint32_t WAITQ() { return lowerIndex(0x3b, 0, 0, 0); }
uint32_t WAITP() { return lowerIndex(0x7b, 0, 0, 0); }
uint32_t MFP(uint32_t dest, uint32_t ft) { return lowerIndex(0x64, dest, ft, 0); }
uint32_t XGKICK(uint32_t is) { return lowerIndex(0x6c, 0, 0, is); }
uint32_t RINIT(uint32_t fsf, uint32_t fs) { return lowerIndex(0x42, fsf & 3, 0, fs); }
uint32_t RXOR(uint32_t fsf, uint32_t fs) { return lowerIndex(0x43, fsf & 3, 0, fs); }
uint32_t RNEXT(uint32_t dest, uint32_t ft) { return lowerIndex(0x40, dest, ft, 0); }
uint32_t RGET(uint32_t dest, uint32_t ft) { return lowerIndex(0x41, dest, ft, 0); }
uint32_t EFU(uint32_t index, uint32_t fs, uint32_t fsf) { return lowerIndex(index, fsf & 3, 0, fs); }

void Program::pair(uint32_t upper, uint32_t lower) {
    words_.push_back(lower);
    words_.push_back(upper);
}

size_t Program::branch(uint32_t lowerWithoutOffset, uint32_t upper) {
    const size_t at = pairs();
    pair(upper, lowerWithoutOffset);
    pair(kUpperNop, kLowerIaddZero);
    return at;
}

void Program::bind(size_t branchPair) {
    // The displacement counts pairs from the pair after the branch.
    const int32_t distance = static_cast<int32_t>(pairs()) - static_cast<int32_t>(branchPair) - 1;
    if (distance > 0x3ff || distance < -0x400) throw std::out_of_range("branch too far");
    uint32_t& word = words_[branchPair * 2];
    word = (word & ~0x7ffu) | imm11(distance);
}

void Program::exit() {
    pair(kUpperNop | kEBit, kLowerIaddZero);
    pair(kUpperNop, kLowerIaddZero);
}

std::vector<uint8_t> Program::image(size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    const size_t n = std::min(size, words_.size() * 4);
    std::memcpy(bytes.data(), words_.data(), n);
    return bytes;
}

}  // namespace vutest
