// GS local-memory addressing: maps a pixel of a buffer in a given pixel
// storage mode to its place in the 4 MiB local memory, and reads and writes
// single pixels there. Page tables are built once by InitLookupTables.
#pragma once

#include <cstdint>

namespace GSMem {

inline constexpr std::uint32_t kLocalMemorySize = 0x400000;
inline constexpr std::uint32_t kPageBytes = 8192;
inline constexpr std::uint32_t kEmptyCacheTag = 0xFFFFFFFFu;

// Pixel storage mode codes.
enum Psm : std::uint32_t {
    PSMCT32 = 0x00,
    PSMCT24 = 0x01,
    PSMCT16 = 0x02,
    PSMCT16S = 0x0A,
    PSMT8 = 0x13,
    PSMT4 = 0x14,
    PSMT8H = 0x1B,
    PSMT4HL = 0x24,
    PSMT4HH = 0x2C,
    PSMZ32 = 0x30,
    PSMZ24 = 0x31,
    PSMZ16 = 0x32,
    PSMZ16S = 0x3A,
};

// A copy of one local-memory page. A tag that is not a multiple of 8192
// (kEmptyCacheTag) marks the cache empty.
struct TexturePageCache {
    alignas(64) std::uint8_t data[kPageBytes] = {};
    std::uint32_t tag = kEmptyCacheTag;
};

using WriteFn = void (*)(std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                         std::uint32_t y, std::uint32_t value);
using ReadFn = std::uint32_t (*)(const std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw,
                                 std::uint32_t x, std::uint32_t y);

// Published GS arrangements: position of a pixel within a column (column
// tables) and of a block within a page (block tables).
extern const std::uint16_t ColumnTable32[8][8];
extern const std::uint16_t ColumnTable16[8][16];
extern const std::uint16_t ColumnTable8[16][16];
extern const std::uint16_t ColumnTable4[16][32];
extern const std::uint8_t BlockTableP8[4][8];   // CT32 and T8
extern const std::uint8_t BlockTableZ32[4][8];
extern const std::uint8_t BlockTableP4[8][4];   // CT16 and T4
extern const std::uint8_t BlockTableC16S[8][4];
extern const std::uint8_t BlockTableZ16[8][4];
extern const std::uint8_t BlockTableZ16S[8][4];

// Builds the page tables; must run once before any other function.
void InitLookupTables();

// Unit address of a pixel (32-bit words, 16-bit halves, bytes or nibbles by
// mode; T8H/T4HL/T4HH use the CT32 word), reduced to 4 MiB. 0 for a code
// without an arrangement.
std::uint32_t UnitAddress(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                          std::uint32_t y);
// Whether psm (0..63) has read and write functions.
bool IsSupportedPsm(std::uint32_t psm);

void WriteCT32(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT24(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT16(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT16S(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP8(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP8H(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4HL(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4HH(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ32(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ24(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ16(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ16S(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteNull(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

std::uint32_t ReadCT32(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT24(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT16(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT16S(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP8(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP8H(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4HL(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4HH(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ32(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ24(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ16(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ16S(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadNull(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// The read and write function of a PSM code (taken modulo 64); the null pair
// for codes without one.
ReadFn ReadFunction(std::uint32_t psm);
WriteFn WriteFunction(std::uint32_t psm);

// The value of ReadFunction(psm) at the pixel, fetched through the one-page
// cache. Whoever writes local memory must empty the cache.
std::uint32_t ReadTexture(TexturePageCache& cache, const std::uint8_t* mem, std::uint32_t psm,
                          std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y);

}  // namespace GSMem

// Bits per pixel of a transfer in a pixel storage mode: 24 for CT24/Z24, 16
// for the 16-bit modes, 8 for T8/T8H, 4 for T4/T4HL/T4HH, 32 for every other
// code. The front end counts expected transfer bits with it and the backend
// packs local-to-host data by it.
std::uint32_t gsTransferBitsPerPixel(std::uint32_t psm);
