#pragma once
// Encoder of VU instruction words for tests: field builders for the upper and
// lower formats, named helpers for the instructions the tests use, and a
// program builder that lays out pairs (lower word first) with branch fix-ups.

#include <cstdint>
#include <vector>

namespace vutest {

// Lane masks of the dest field.
enum Dest : uint32_t { X = 8, Y = 4, Z = 2, W = 1, XY = 12, XZ = 10, XYZ = 14, XW = 9, XYZW = 15 };
// Lane selectors (bc, fsf, ftf).
enum Field : uint32_t { FX = 0, FY = 1, FZ = 2, FW = 3 };

inline constexpr uint32_t kUpperNop = 0x000002ffu;
inline constexpr uint32_t kLowerNop = 0x8000033cu;
inline constexpr uint32_t kLowerIaddZero = 0x80000030u;  // IADD VI0, VI0, VI0
inline constexpr uint32_t kIBit = 1u << 31, kEBit = 1u << 30, kMBit = 1u << 29, kDBit = 1u << 28, kTBit = 1u << 27;

// ---- upper formats ----
uint32_t upperMain(uint32_t funct, uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft);
uint32_t upperSpecial(uint32_t index, uint32_t dest, uint32_t fs, uint32_t ft);

// Main-table functs and special indices used by name.
enum UpperFunct : uint32_t {
    U_ADDbc = 0x00, U_SUBbc = 0x04, U_MADDbc = 0x08, U_MSUBbc = 0x0c, U_MAXbc = 0x10, U_MINIbc = 0x14,
    U_MULbc = 0x18, U_MULq = 0x1c, U_MAXi = 0x1d, U_MULi = 0x1e, U_MINIi = 0x1f, U_ADDq = 0x20,
    U_MADDq = 0x21, U_ADDi = 0x22, U_MADDi = 0x23, U_SUBq = 0x24, U_MSUBq = 0x25, U_SUBi = 0x26,
    U_MSUBi = 0x27, U_ADD = 0x28, U_MADD = 0x29, U_MUL = 0x2a, U_MAX = 0x2b, U_SUB = 0x2c, U_MSUB = 0x2d,
    U_OPMSUB = 0x2e, U_MINI = 0x2f,
};
enum UpperIndex : uint32_t {
    S_ADDAbc = 0x00, S_SUBAbc = 0x04, S_MADDAbc = 0x08, S_MSUBAbc = 0x0c, S_ITOF0 = 0x10, S_ITOF4 = 0x11,
    S_ITOF12 = 0x12, S_ITOF15 = 0x13, S_FTOI0 = 0x14, S_FTOI4 = 0x15, S_FTOI12 = 0x16, S_FTOI15 = 0x17,
    S_MULAbc = 0x18, S_MULAq = 0x1c, S_ABS = 0x1d, S_MULAi = 0x1e, S_CLIP = 0x1f, S_ADDAq = 0x20,
    S_MADDAq = 0x21, S_ADDAi = 0x22, S_MADDAi = 0x23, S_SUBAq = 0x24, S_MSUBAq = 0x25, S_SUBAi = 0x26,
    S_MSUBAi = 0x27, S_ADDA = 0x28, S_MADDA = 0x29, S_MULA = 0x2a, S_SUBA = 0x2c, S_MSUBA = 0x2d,
    S_OPMULA = 0x2e, S_NOP = 0x2f,
};

inline uint32_t ADD(uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return upperMain(U_ADD, dest, fd, fs, ft); }
inline uint32_t SUB(uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return upperMain(U_SUB, dest, fd, fs, ft); }
inline uint32_t MUL(uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return upperMain(U_MUL, dest, fd, fs, ft); }
inline uint32_t MADD(uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return upperMain(U_MADD, dest, fd, fs, ft); }
inline uint32_t MULi(uint32_t dest, uint32_t fd, uint32_t fs) { return upperMain(U_MULi, dest, fd, fs, 0); }
inline uint32_t ADDi(uint32_t dest, uint32_t fd, uint32_t fs) { return upperMain(U_ADDi, dest, fd, fs, 0); }
inline uint32_t ADDbc(uint32_t bc, uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) {
    return upperMain(U_ADDbc + bc, dest, fd, fs, ft);
}
inline uint32_t CLIP(uint32_t fs, uint32_t ft) { return upperSpecial(S_CLIP, XYZ, fs, ft); }
inline uint32_t MULA(uint32_t dest, uint32_t fs, uint32_t ft) { return upperSpecial(S_MULA, dest, fs, ft); }

// ---- lower formats ----
// Opcode form: opcode, dest, ft/it (bits 20..16), fs/is (bits 15..11), imm11.
uint32_t lowerOpcode(uint32_t opcode, uint32_t dest, uint32_t t, uint32_t s, uint32_t imm11);
// Special group: funct, dest, ft/it, fs/is, fd/id (bits 10..6).
uint32_t lowerFunct(uint32_t funct, uint32_t dest, uint32_t t, uint32_t s, uint32_t d);
// Extended index form.
uint32_t lowerIndex(uint32_t index, uint32_t dest, uint32_t t, uint32_t s);

uint32_t LQ(uint32_t dest, uint32_t ft, uint32_t is, int32_t imm);
uint32_t SQ(uint32_t dest, uint32_t fs, uint32_t it, int32_t imm);
uint32_t ILW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm);
uint32_t ISW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm);
uint32_t IADDIU(uint32_t it, uint32_t is, uint32_t imm15);
uint32_t ISUBIU(uint32_t it, uint32_t is, uint32_t imm15);
uint32_t IADD(uint32_t id, uint32_t is, uint32_t it);
uint32_t ISUB(uint32_t id, uint32_t is, uint32_t it);
uint32_t IADDI(uint32_t it, uint32_t is, int32_t imm5);
uint32_t IAND(uint32_t id, uint32_t is, uint32_t it);
uint32_t IOR(uint32_t id, uint32_t is, uint32_t it);
uint32_t FCGET(uint32_t it);
uint32_t FCSET(uint32_t imm24);
uint32_t FMOR(uint32_t it, uint32_t is);
uint32_t FSOR(uint32_t it, uint32_t imm12);
uint32_t FSAND(uint32_t it, uint32_t imm12);
uint32_t FSSET(uint32_t imm12);
uint32_t B(int32_t offset);
uint32_t BAL(uint32_t it, int32_t offset);
uint32_t JR(uint32_t is);
uint32_t JALR(uint32_t it, uint32_t is);
uint32_t IBEQ(uint32_t it, uint32_t is, int32_t offset);
uint32_t IBNE(uint32_t it, uint32_t is, int32_t offset);
uint32_t MOVE(uint32_t dest, uint32_t ft, uint32_t fs);
uint32_t MR32(uint32_t dest, uint32_t ft, uint32_t fs);
uint32_t MFIR(uint32_t dest, uint32_t ft, uint32_t is);
uint32_t MTIR(uint32_t it, uint32_t fs, uint32_t fsf);
uint32_t LQI(uint32_t dest, uint32_t ft, uint32_t is);
uint32_t SQI(uint32_t dest, uint32_t fs, uint32_t it);
uint32_t DIV(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf);
uint32_t SQRT(uint32_t ft, uint32_t ftf);
uint32_t RSQRT(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf);
uint32_t WAITQ();
uint32_t WAITP();
uint32_t MFP(uint32_t dest, uint32_t ft);
uint32_t XGKICK(uint32_t is);
uint32_t RINIT(uint32_t fsf, uint32_t fs);
uint32_t RXOR(uint32_t fsf, uint32_t fs);
uint32_t RNEXT(uint32_t dest, uint32_t ft);
uint32_t RGET(uint32_t dest, uint32_t ft);
// Elementary functions by extended index; scalar forms take fsf.
uint32_t EFU(uint32_t index, uint32_t fs, uint32_t fsf = 0);
enum EfuIndex : uint32_t {
    E_ESADD = 0x70, E_ERSADD = 0x71, E_ELENG = 0x72, E_ERLENG = 0x73, E_EATANxy = 0x74, E_EATANxz = 0x75,
    E_ESUM = 0x76, E_ESQRT = 0x78, E_ERSQRT = 0x79, E_ERCPR = 0x7a, E_ESIN = 0x7c, E_EATAN = 0x7d, E_EEXP = 0x7e,
};

// Lays out a program pair by pair.
class Program {
public:
    // One pair: lower word first, upper word second.
    void pair(uint32_t upper, uint32_t lower);
    // A lower instruction with an upper NOP; an upper instruction with a lower IADD VI0, VI0, VI0.
    void lower(uint32_t lower) { pair(kUpperNop, lower); }
    void upper(uint32_t upper) { pair(upper, kLowerIaddZero); }
    // An I-bit pair loading `imm` into I.
    void immediate(uint32_t upper, uint32_t imm) { pair(upper | kIBit, imm); }
    // A branch (its offset fixed later by bind) followed by its delay-slot pair.
    size_t branch(uint32_t lowerWithoutOffset, uint32_t upper = kUpperNop);
    // Points the branch at `branchPair` to the next pair to be written.
    void bind(size_t branchPair);
    // Upper NOP with E, then a plain pair.
    void exit();
    size_t pairs() const { return words_.size() / 2; }
    // The code image, padded with zero pairs to `size` bytes.
    std::vector<uint8_t> image(size_t size) const;

private:
    std::vector<uint32_t> words_;
};

}  // namespace vutest
