/*
 * Maps pixel coordinates of a buffer to unit offsets in local memory through per-layout page
 * tables, and reads and writes single pixels of each supported storage mode. InitLookupTables must
 * run before any access: it fills every page table from the block and column tables and builds the
 * PSM-indexed mode index. A mode row ties a PSM code to its layout's address function, the kind of
 * unit it stores and its read and write functions; the public lookups find rows by PSM masked to 6
 * bits. ReadTexture reads through a one-page copy kept by the caller.
 */
#include "runtime/gs/gs_mem.h"

#include <cstring>

namespace GSMem {

namespace {

// Page tables: [bp mod 32][y mod page height][x mod page width] -> unit offset
// from the start of the buffer's first page.
std::uint16_t PageTableC32[32][32][64];
std::uint16_t PageTableZ32[32][32][64];
// Each table holds 32 copies of a page, one per bp mod 32, so a buffer that starts mid-page finds
// offsets from its page's start; C16 pages are 64x64, P8 128x64, P4 128x128.
std::uint16_t PageTableC16[32][64][64];
std::uint16_t PageTableC16S[32][64][64];
std::uint16_t PageTableZ16[32][64][64];
std::uint16_t PageTableZ16S[32][64][64];
std::uint16_t PageTableP8[32][64][128];
std::uint16_t PageTableP4[32][128][128];

// Geometry of one arrangement.
struct Arrangement {
    // First entry of the layout's page table, filled by InitLookupTables.
    std::uint16_t* table;
    std::uint32_t widthShift;         // log2 page width
    std::uint32_t heightShift;        // log2 page height
    std::uint32_t unitsPerPageShift;  // log2 units per page
    std::uint32_t unitMask;           // units in 4 MiB minus 1
    std::uint32_t bwShift;            // pages per row = bw >> bwShift
};

// C32 pages are 64x32 units, 2048 per page, with 2^20 words in 4 MiB; P4 pages are 128x128 = 16384
// nibbles, 2^23 in 4 MiB. P8 and P4 take half of bw as pages per row.
constexpr Arrangement kC32{&PageTableC32[0][0][0], 6, 5, 11, (1u << 20) - 1, 0};
constexpr Arrangement kZ32{&PageTableZ32[0][0][0], 6, 5, 11, (1u << 20) - 1, 0};
constexpr Arrangement kC16{&PageTableC16[0][0][0], 6, 6, 12, (1u << 21) - 1, 0};
constexpr Arrangement kC16S{&PageTableC16S[0][0][0], 6, 6, 12, (1u << 21) - 1, 0};
constexpr Arrangement kZ16{&PageTableZ16[0][0][0], 6, 6, 12, (1u << 21) - 1, 0};
constexpr Arrangement kZ16S{&PageTableZ16S[0][0][0], 6, 6, 12, (1u << 21) - 1, 0};
constexpr Arrangement kP8{&PageTableP8[0][0][0], 7, 6, 13, (1u << 22) - 1, 1};
constexpr Arrangement kP4{&PageTableP4[0][0][0], 7, 7, 14, (1u << 23) - 1, 1};

// Example C32, bp 0, bw 10, x 70, y 40: in-page position x 6, y 8, page 0 + 1 + 1*10 = 11, so the
// result is that table entry plus 11*2048 = 22528, masked.
template <const Arrangement& A>
inline std::uint32_t unitAddress(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    // Coordinates are cut to 16 bits before splitting.
    x &= 0xFFFF;
    y &= 0xFFFF;
    const std::uint32_t pw = 1u << A.widthShift;
    const std::uint32_t ph = 1u << A.heightShift;
    const std::uint32_t entry =
        A.table[(((bp & 31) << A.heightShift) + (y & (ph - 1))) * pw + (x & (pw - 1))];
    const std::uint32_t page = (bp >> 5) + (x >> A.widthShift) + (y >> A.heightShift) * (bw >> A.bwShift);
    // The sum wraps to the number of units in memory.
    return (entry + (page << A.unitsPerPageShift)) & A.unitMask;
}

// For each bp, a pixel's block comes from the block table at its block position, offset by bp, and
// the column table gives the unit within that block; page width and height are the products of the
// two tables' sizes.
template <std::size_t BlockRows, std::size_t BlockCols, std::size_t ColRows, std::size_t ColCols>
void buildPageTable(std::uint16_t* out, const std::uint8_t (&blocks)[BlockRows][BlockCols],
                    const std::uint16_t (&columns)[ColRows][ColCols]) {
    const std::uint32_t unitsPerBlock = ColRows * ColCols;
    const std::uint32_t pw = BlockCols * ColCols;
    const std::uint32_t ph = BlockRows * ColRows;
    for (std::uint32_t bp = 0; bp < 32; ++bp) {
        for (std::uint32_t y = 0; y < ph; ++y) {
            for (std::uint32_t x = 0; x < pw; ++x) {
                const std::uint32_t block = bp + blocks[y / ColRows][x / ColCols];
                out[(bp * ph + y) * pw + x] =
                    static_cast<std::uint16_t>(columns[y % ColRows][x % ColCols] + block * unitsPerBlock);
            }
        }
    }
}

// Loads and stores go through memcpy, so any byte address works, in host byte order.
inline std::uint32_t load32(const std::uint8_t* mem, std::uint32_t byteAddr) {
    std::uint32_t v;
    std::memcpy(&v, mem + byteAddr, 4);
    return v;
}
inline void store32(std::uint8_t* mem, std::uint32_t byteAddr, std::uint32_t v) {
    std::memcpy(mem + byteAddr, &v, 4);
}
inline std::uint32_t load16(const std::uint8_t* mem, std::uint32_t byteAddr) {
    std::uint16_t v;
    std::memcpy(&v, mem + byteAddr, 2);
    return v;
}
// Only the low 16 bits of v are stored.
inline void store16(std::uint8_t* mem, std::uint32_t byteAddr, std::uint32_t v) {
    const std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(mem + byteAddr, &h, 2);
}

// How a mode stores its value in the addressed unit.
enum class Unit : std::uint8_t {
    // No mode row uses None; its byte address and reads give 0.
    None,
    Word,        // 32 bits
    Word24,      // low 24 bits of a word
    Half,        // 16 bits
    Byte,        // 8 bits
    Nibble,      // 4 bits, even address in the low nibble
    HighByte,    // bits 24-31 of a word
    HighLow,     // bits 24-27 of a word
    HighHigh,    // bits 28-31 of a word
};

// Byte address of a unit and the extraction of its value from the 32 bits
// that hold it; shared by the direct reads and the cached texture read.
inline std::uint32_t unitByteAddress(Unit unit, std::uint32_t a) {
    // Word units, including the high-byte and high-nibble forms, take 4 bytes; halves 2; bytes 1;
    // two nibbles share a byte, so nibble unit 9 is the high nibble of byte 4.
    switch (unit) {
    case Unit::Word:
    case Unit::Word24:
    case Unit::HighByte:
    case Unit::HighLow:
    case Unit::HighHigh: return a << 2;
    case Unit::Half: return a << 1;
    case Unit::Byte: return a;
    case Unit::Nibble: return a >> 1;
    case Unit::None: break;
    }
    return 0;
}

// if constexpr leaves each instantiation one branch. High forms read only byte 3 of the word.
template <const Arrangement& A, Unit U>
std::uint32_t readUnit(const std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                       std::uint32_t y) {
    const std::uint32_t a = unitAddress<A>(bp, bw, x, y);
    const std::uint32_t byteAddr = unitByteAddress(U, a);
    if constexpr (U == Unit::Word) return load32(mem, byteAddr);
    if constexpr (U == Unit::Word24) return load32(mem, byteAddr) & 0xFFFFFF;
    if constexpr (U == Unit::Half) return load16(mem, byteAddr);
    if constexpr (U == Unit::Byte) return mem[byteAddr];
    if constexpr (U == Unit::Nibble) return (mem[byteAddr] >> ((a & 1) * 4)) & 0xF;
    if constexpr (U == Unit::HighByte) return mem[byteAddr + 3];
    if constexpr (U == Unit::HighLow) return mem[byteAddr + 3] & 0xF;
    if constexpr (U == Unit::HighHigh) return mem[byteAddr + 3] >> 4;
    return 0;
}

template <const Arrangement& A, Unit U>
void writeUnit(std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
               std::uint32_t value) {
    const std::uint32_t a = unitAddress<A>(bp, bw, x, y);
    const std::uint32_t byteAddr = unitByteAddress(U, a);
    if constexpr (U == Unit::Word) store32(mem, byteAddr, value);
    // Word24 keeps the word's top byte: writing 0x123456 over 0xAB000000 gives 0xAB123456.
    if constexpr (U == Unit::Word24)
        store32(mem, byteAddr, (load32(mem, byteAddr) & 0xFF000000u) | (value & 0xFFFFFF));
    if constexpr (U == Unit::Half) store16(mem, byteAddr, value);
    if constexpr (U == Unit::Byte) mem[byteAddr] = static_cast<std::uint8_t>(value);
    // Read-modify-write of one nibble; its neighbour in the same byte is kept.
    if constexpr (U == Unit::Nibble) {
        const std::uint32_t shift = (a & 1) * 4;
        mem[byteAddr] = static_cast<std::uint8_t>((mem[byteAddr] & ~(0xFu << shift)) | ((value & 0xF) << shift));
    }
    if constexpr (U == Unit::HighByte) mem[byteAddr + 3] = static_cast<std::uint8_t>(value);
    if constexpr (U == Unit::HighLow)
        mem[byteAddr + 3] = static_cast<std::uint8_t>((mem[byteAddr + 3] & 0xF0) | (value & 0xF));
    if constexpr (U == Unit::HighHigh)
        mem[byteAddr + 3] = static_cast<std::uint8_t>((mem[byteAddr + 3] & 0x0F) | ((value & 0xF) << 4));
}

// One row per supported mode.
struct ModeRow {
    // Rows on the same layout share one address function; P8H, P4HL and P4HH use the C32 layout
    // and differ only in the bits they touch.
    std::uint32_t psm;
    Unit unit;
    std::uint32_t (*address)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    ReadFn read;
    WriteFn write;
};

const ModeRow kModes[] = {
    {PSMCT32, Unit::Word, unitAddress<kC32>, ReadCT32, WriteCT32},
    {PSMCT24, Unit::Word24, unitAddress<kC32>, ReadCT24, WriteCT24},
    {PSMCT16, Unit::Half, unitAddress<kC16>, ReadCT16, WriteCT16},
    {PSMCT16S, Unit::Half, unitAddress<kC16S>, ReadCT16S, WriteCT16S},
    {PSMT8, Unit::Byte, unitAddress<kP8>, ReadP8, WriteP8},
    {PSMT4, Unit::Nibble, unitAddress<kP4>, ReadP4, WriteP4},
    {PSMT8H, Unit::HighByte, unitAddress<kC32>, ReadP8H, WriteP8H},
    {PSMT4HL, Unit::HighLow, unitAddress<kC32>, ReadP4HL, WriteP4HL},
    {PSMT4HH, Unit::HighHigh, unitAddress<kC32>, ReadP4HH, WriteP4HH},
    {PSMZ32, Unit::Word, unitAddress<kZ32>, ReadZ32, WriteZ32},
    {PSMZ24, Unit::Word24, unitAddress<kZ32>, ReadZ24, WriteZ24},
    {PSMZ16, Unit::Half, unitAddress<kZ16>, ReadZ16, WriteZ16},
    {PSMZ16S, Unit::Half, unitAddress<kZ16S>, ReadZ16S, WriteZ16S},
};

// Linear search over the rows; an unknown code gives null, so UnitAddress returns 0 and
// IsSupportedPsm false.
const ModeRow* findMode(std::uint32_t psm) {
    psm &= 63;
    for (const ModeRow& row : kModes) {
        if (row.psm == psm) return &row;
    }
    return nullptr;
}

// Mode rows indexed by PSM code, null for codes without one.
struct ModeIndex {
    // Direct lookup by PSM for the per-pixel paths; the constructor fills the entry for each
    // listed code.
    const ModeRow* rows[64] = {};
    ModeIndex() {
        for (const ModeRow& row : kModes) rows[row.psm] = &row;
    }
};
const ModeIndex& modeIndex() {
    // Built on first call; InitLookupTables calls it so later lookups find it built.
    static const ModeIndex index;
    return index;
}

}  // namespace

void InitLookupTables() {
    // C32 shares the P8 block table and C16 the P4 block table.
    buildPageTable(&PageTableC32[0][0][0], BlockTableP8, ColumnTable32);
    buildPageTable(&PageTableZ32[0][0][0], BlockTableZ32, ColumnTable32);
    buildPageTable(&PageTableC16[0][0][0], BlockTableP4, ColumnTable16);
    buildPageTable(&PageTableC16S[0][0][0], BlockTableC16S, ColumnTable16);
    buildPageTable(&PageTableZ16[0][0][0], BlockTableZ16, ColumnTable16);
    buildPageTable(&PageTableZ16S[0][0][0], BlockTableZ16S, ColumnTable16);
    buildPageTable(&PageTableP8[0][0][0], BlockTableP8, ColumnTable8);
    buildPageTable(&PageTableP4[0][0][0], BlockTableP4, ColumnTable4);
    (void)modeIndex();
}

std::uint32_t UnitAddress(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                          std::uint32_t y) {
    const ModeRow* row = findMode(psm);
    return row ? row->address(bp, bw, x, y) : 0;
}

bool IsSupportedPsm(std::uint32_t psm) { return findMode(psm) != nullptr; }

// Defines the public Write and Read pair for a mode; the mode rows hand these out.
#define GSMEM_DEFINE(name, arrangement, unit)                                                         \
    void Write##name(std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,           \
                     std::uint32_t y, std::uint32_t value) {                                           \
        writeUnit<arrangement, unit>(mem, bp, bw, x, y, value);                                        \
    }                                                                                                  \
    std::uint32_t Read##name(const std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, \
                             std::uint32_t y) {                                                        \
        return readUnit<arrangement, unit>(mem, bp, bw, x, y);                                         \
    }

GSMEM_DEFINE(CT32, kC32, Unit::Word)
GSMEM_DEFINE(CT24, kC32, Unit::Word24)
GSMEM_DEFINE(CT16, kC16, Unit::Half)
GSMEM_DEFINE(CT16S, kC16S, Unit::Half)
GSMEM_DEFINE(P8, kP8, Unit::Byte)
GSMEM_DEFINE(P8H, kC32, Unit::HighByte)
GSMEM_DEFINE(P4, kP4, Unit::Nibble)
GSMEM_DEFINE(P4HL, kC32, Unit::HighLow)
GSMEM_DEFINE(P4HH, kC32, Unit::HighHigh)
GSMEM_DEFINE(Z32, kZ32, Unit::Word)
GSMEM_DEFINE(Z24, kZ32, Unit::Word24)
GSMEM_DEFINE(Z16, kZ16, Unit::Half)
GSMEM_DEFINE(Z16S, kZ16S, Unit::Half)
#undef GSMEM_DEFINE

void WriteNull(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
// Handed out for codes with no row, so callers can call without checking: writes are dropped and
// reads give 0.
std::uint32_t ReadNull(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

ReadFn ReadFunction(std::uint32_t psm) {
    const ModeRow* row = modeIndex().rows[psm & 63];
    return row ? row->read : ReadNull;
}

WriteFn WriteFunction(std::uint32_t psm) {
    const ModeRow* row = modeIndex().rows[psm & 63];
    return row ? row->write : WriteNull;
}

// Unlike the direct reads, the byte address is masked to the memory size and read from the cached
// page; a miss copies the whole page holding it. A page already cached is not copied again, so
// after memory changes the cache holds the old bytes until its tag changes.
std::uint32_t ReadTexture(TexturePageCache& cache, const std::uint8_t* mem, std::uint32_t psm,
                          std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    const ModeRow* row = modeIndex().rows[psm & 63];
    if (!row || !mem) return 0;
    const std::uint32_t a = row->address(bp, bw, x, y);
    const std::uint32_t byteAddr = unitByteAddress(row->unit, a) & (kLocalMemorySize - 1);
    const std::uint32_t page = byteAddr & ~(kPageBytes - 1);
    if (cache.tag != page) {
        std::memcpy(cache.data, mem + page, kPageBytes);
        cache.tag = page;
    }
    const std::uint32_t off = byteAddr & (kPageBytes - 1);
    switch (row->unit) {
    case Unit::Word: return load32(cache.data, off);
    case Unit::Word24: return load32(cache.data, off) & 0xFFFFFF;
    case Unit::Half: return load16(cache.data, off);
    case Unit::Byte: return cache.data[off];
    case Unit::Nibble: return (cache.data[off] >> ((a & 1) * 4)) & 0xF;
    case Unit::HighByte: return cache.data[off + 3];
    case Unit::HighLow: return cache.data[off + 3] & 0xF;
    case Unit::HighHigh: return cache.data[off + 3] >> 4;
    case Unit::None: break;
    }
    return 0;
}

}  // namespace GSMem

// Unlike the mode lookups, psm is not masked; any unlisted code, including CT32 and Z32, counts 32
// bits.
std::uint32_t gsTransferBitsPerPixel(std::uint32_t psm) {
    switch (psm) {
    case GSMem::PSMCT24: case GSMem::PSMZ24: return 24;
    case GSMem::PSMCT16: case GSMem::PSMCT16S: case GSMem::PSMZ16: case GSMem::PSMZ16S: return 16;
    case GSMem::PSMT8: case GSMem::PSMT8H: return 8;
    case GSMem::PSMT4: case GSMem::PSMT4HL: case GSMem::PSMT4HH: return 4;
    default: return 32;
    }
}
