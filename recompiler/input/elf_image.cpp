/*
 * Parses an ELF file held in memory and exposes its headers and records. ElfImage::read checks the
 * identification and header on the owned bytes and bounds-checks both header tables. It then lets
 * libelf parse a patched scratch copy for the file header, the section headers and their names.
 * Program headers with a non-standard stride, and all symbol and relocation records, are decoded
 * here by read16, read32 and read64 in the file's byte order. No method changes bytes_ after read,
 * so pointers from fileBytes stay valid for the image's life.
 */
#include "recompiler/input/elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>

#include "recompiler/input/regular_file.h"

namespace cindral {
namespace {

// EI_NIDENT and the EI_CLASS and EI_DATA values from the ELF standard.
constexpr size_t kIdentSize = 16;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLsb = 1;
constexpr uint8_t kDataMsb = 2;

// Header field offsets that differ between the two classes.
struct HeaderLayout {
    size_t headerSize;
    size_t phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
    size_t phdrSize, shdrSize;
};
// Field offsets within the ELF32 and ELF64 file headers, plus the size of one program header and
// one section header record; e_phoff, for instance, lies at 28 in a 32-bit header and at 32 in a
// 64-bit one.
constexpr HeaderLayout kLayout32{52, 28, 32, 42, 44, 46, 48, 50, 32, 40};
constexpr HeaderLayout kLayout64{64, 32, 40, 54, 56, 58, 60, 62, 56, 64};

// True when [offset, offset + count * stride) lies inside a file of `fileSize`
// bytes, computed without wrap.
bool tableFits(uint64_t offset, uint64_t count, uint64_t stride, uint64_t fileSize) {
    if (offset > fileSize) return false;
    // A count times a stride fits in 128 bits, so the end cannot wrap: 3 records of 40 bytes at
    // 0x100 end at 0x178 and fit a file of 0x178 bytes.
    const unsigned __int128 end = static_cast<unsigned __int128>(count) * stride + offset;
    return end <= fileSize;
}

// Owns one libelf descriptor over a buffer that outlives it.
struct LibelfHandle {
    // Releases the descriptor on every return path of read, including the early false returns
    // after elf_memory.
    Elf* elf = nullptr;
    ~LibelfHandle() {
        if (elf) elf_end(elf);
    }
};

}  // namespace

std::unique_ptr<ElfImage> ElfImage::load(const std::string& path) {
    // Only regular files (or links to them) are read: a directory opens as a
    // stream whose end lies at the largest offset, and a device or FIFO may
    // never end.
    RegularFileContents file = readRegularFile(path);
    // The reason for a refusal is dropped; callers see only null.
    if (!file.failure.empty()) return nullptr;
    return fromBytes(std::move(file.bytes));
}

std::unique_ptr<ElfImage> ElfImage::fromBytes(std::vector<uint8_t> bytes) {
    std::unique_ptr<ElfImage> image(new ElfImage());
    image->bytes_ = std::move(bytes);
    // An image that fails its checks is destroyed here, so no partly read image is returned.
    if (!image->read()) return nullptr;
    return image;
}

uint16_t ElfImage::read16(uint64_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    // There is no bounds check here; each caller must already have proven the offset lies inside
    // bytes_.
    return bigEndian_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t ElfImage::read32(uint64_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    if (bigEndian_)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint64_t ElfImage::read64(uint64_t offset) const {
    const uint64_t a = read32(offset);
    const uint64_t b = read32(offset + 4);
    // In big-endian the first word is the high one: bytes 00 00 00 01 00 00 00 02 give
    // 0x0000000100000002.
    return bigEndian_ ? (a << 32 | b) : (b << 32 | a);
}

bool ElfImage::read() {
    // Identification and header, checked on the owned bytes.
    if (bytes_.size() < kIdentSize) return false;
    if (bytes_[0] != 0x7f || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F') return false;
    const uint8_t cls = bytes_[4];
    const uint8_t data = bytes_[5];
    if (cls != kClass32 && cls != kClass64) return false;
    if (data != kDataLsb && data != kDataMsb) return false;
    is64_ = cls == kClass64;
    bigEndian_ = data == kDataMsb;
    const HeaderLayout& layout = is64_ ? kLayout64 : kLayout32;
    // Header fields are read only once the file holds a whole header of its class: 52 bytes for
    // ELF32, 64 for ELF64.
    if (bytes_.size() < layout.headerSize) return false;

    const uint64_t phoff = readAddress(layout.phoff);
    const uint64_t shoff = readAddress(layout.shoff);
    const uint16_t phentsize = read16(layout.phentsize);
    const uint16_t phnum = read16(layout.phnum);
    const uint16_t shentsize = read16(layout.shentsize);
    const uint16_t shnum = read16(layout.shnum);
    const uint64_t fileSize = bytes_.size();

    if (phnum > 0) {
        // Program header entries smaller than a record are refused; larger ones are allowed and
        // are read at their stride below.
        if (phentsize < layout.phdrSize) return false;
        if (!tableFits(phoff, phnum, phentsize, fileSize)) return false;
    }
    // A section table whose entries are smaller than a record is treated as absent rather than
    // refused.
    const bool hasSections = shnum > 0 && shentsize >= layout.shdrSize;
    if (hasSections && !tableFits(shoff, shnum, shentsize, fileSize)) return false;

    // libelf works on a private copy: it may write into the buffer it is given,
    // and the copy is normalised for what this reader decides itself (the
    // identification version and section tables whose entries are too small).
    std::vector<uint8_t> scratch(bytes_);
    // Forced to EV_CURRENT so that libelf's version check cannot reject a file this reader has
    // accepted.
    scratch[6] = 1;  // EI_VERSION
    if (!hasSections) {
        // Clearing the three 2-byte fields and the 4- or 8-byte e_shoff makes libelf see no
        // section table at all.
        for (size_t field : {layout.shentsize, layout.shnum, layout.shstrndx}) scratch[field] = scratch[field + 1] = 0;
        for (size_t i = 0; i < (is64_ ? 8u : 4u); ++i) scratch[layout.shoff + i] = 0;
    }
    // For 3 ELF32 entries at a 48-byte stride, the first 40 bytes of entry i move to shoff + i*40.
    // The copy reads from bytes_ rather than scratch, so entries that are overwritten earlier do
    // not corrupt the later sources.
    if (hasSections && shentsize != layout.shdrSize) {
        // libelf reads section headers at their record size only: the copy
        // holds them packed at that size, in the space of the wider table.
        for (size_t i = 0; i < shnum; ++i)
            std::copy_n(bytes_.begin() + shoff + i * shentsize, layout.shdrSize,
                        scratch.begin() + shoff + i * layout.shdrSize);
        // The 2-byte e_shentsize is written in the file's byte order: in big-endian the low byte
        // is the second one.
        scratch[layout.shentsize + (bigEndian_ ? 1 : 0)] = static_cast<uint8_t>(layout.shdrSize);
        scratch[layout.shentsize + (bigEndian_ ? 0 : 1)] = 0;
    }
    if (phnum > 0 && phentsize != layout.phdrSize) {
        // libelf reads program headers at their record size only; this reader
        // honours the stride, so it reads them itself below.
        for (size_t field : {layout.phentsize, layout.phnum}) scratch[field] = scratch[field + 1] = 0;
    }

    // Must come before any other libelf call.
    elf_version(EV_CURRENT);
    LibelfHandle handle;
    // `scratch` is declared before `handle`, so elf_end runs before the buffer it parses is freed.
    handle.elf = elf_memory(reinterpret_cast<char*>(scratch.data()), scratch.size());
    if (!handle.elf || elf_kind(handle.elf) != ELF_K_ELF) return false;
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(handle.elf, &ehdr)) return false;
    machine_ = ehdr.e_machine;
    fileType_ = ehdr.e_type;
    entry_ = ehdr.e_entry;

    // Program headers.
    segments_.clear();
    for (uint16_t i = 0; i < phnum; ++i) {
        ElfSegmentHeader seg;
        if (phentsize == layout.phdrSize) {
            GElf_Phdr phdr;
            if (!gelf_getphdr(handle.elf, i, &phdr)) return false;
            seg.type = phdr.p_type;
            seg.flags = phdr.p_flags;
            seg.offset = phdr.p_offset;
            seg.virtualAddress = phdr.p_vaddr;
            seg.fileSize = phdr.p_filesz;
            seg.memorySize = phdr.p_memsz;
        } else {
            // ELF64 places p_flags second. ELF32 places it last and has p_paddr between p_vaddr
            // and p_filesz; p_paddr is skipped in both layouts.
            const uint64_t at = phoff + uint64_t(i) * phentsize;
            seg.type = read32(at);
            if (is64_) {
                seg.flags = read32(at + 4);
                seg.offset = read64(at + 8);
                seg.virtualAddress = read64(at + 16);
                seg.fileSize = read64(at + 32);
                seg.memorySize = read64(at + 40);
            } else {
                seg.offset = read32(at + 4);
                seg.virtualAddress = read32(at + 8);
                seg.fileSize = read32(at + 16);
                seg.memorySize = read32(at + 20);
                seg.flags = read32(at + 24);
            }
        }
        // A segment without file bytes has none that could lie past the end.
        if (seg.fileSize != 0 && !tableFits(seg.offset, 1, seg.fileSize, fileSize)) return false;
        segments_.push_back(seg);
    }

    // Section headers.
    sections_.clear();
    if (hasSections) {
        size_t count = 0;
        // The count comes from libelf's view of the packed copy, and index 0 is the null section.
        if (elf_getshdrnum(handle.elf, &count) != 0) return false;
        size_t names = 0;
        // A missing name table is not fatal; the sections then keep empty names.
        const bool haveNames = elf_getshdrstrndx(handle.elf, &names) == 0;
        for (size_t i = 0; i < count; ++i) {
            Elf_Scn* scn = elf_getscn(handle.elf, i);
            GElf_Shdr shdr;
            if (!scn || !gelf_getshdr(scn, &shdr)) return false;
            ElfSectionHeader sec;
            sec.index = i;
            if (haveNames) {
                const char* name = elf_strptr(handle.elf, names, shdr.sh_name);
                if (name) sec.name = name;
            }
            sec.type = shdr.sh_type;
            sec.flags = shdr.sh_flags;
            sec.address = shdr.sh_addr;
            sec.size = shdr.sh_size;
            sec.offset = shdr.sh_offset;
            sec.link = shdr.sh_link;
            sec.info = shdr.sh_info;
            sec.entrySize = shdr.sh_entsize;
            sections_.push_back(std::move(sec));
        }
    }
    return true;
}

const uint8_t* ElfImage::fileBytes(uint64_t offset, uint64_t size) const {
    // An empty range gives null, so a zero-size section has no byte pointer.
    if (size == 0 || !tableFits(offset, 1, size, bytes_.size())) return nullptr;
    return bytes_.data() + offset;
}

ElfSymbolRecord ElfImage::symbolAt(const ElfSectionHeader& section, uint64_t index) const {
    // The layouts differ: ELF32 has name, value, size, info, other, index; ELF64 has name, info,
    // other, index, value, size. st_other is not read.
    const uint64_t at = section.offset + index * section.entrySize;
    ElfSymbolRecord sym;
    sym.nameOffset = read32(at);
    if (is64_) {
        sym.info = bytes_[at + 4];
        sym.sectionIndex = read16(at + 6);
        sym.value = read64(at + 8);
        sym.size = read64(at + 16);
    } else {
        sym.value = read32(at + 4);
        sym.size = read32(at + 8);
        sym.info = bytes_[at + 12];
        sym.sectionIndex = read16(at + 14);
    }
    return sym;
}

ElfRelocationRecord ElfImage::relocationAt(const ElfSectionHeader& section, uint64_t index,
                                           bool withAddend) const {
    const uint64_t at = section.offset + index * section.entrySize;
    ElfRelocationRecord rel;
    if (is64_) {
        rel.offset = read64(at);
        rel.info = read64(at + 8);
        rel.addend = withAddend ? static_cast<int64_t>(read64(at + 16)) : 0;
        // ELF64 keeps the symbol in the high 32 bits of r_info. ELF32 keeps it above an 8-bit
        // type, so 0x00000502 gives symbol 5 and type 2.
        rel.symbolIndex = static_cast<uint32_t>(rel.info >> 32);
        rel.type = static_cast<uint32_t>(rel.info & 0xffffffffu);
    } else {
        rel.offset = read32(at);
        rel.info = read32(at + 4);
        // The 32-bit addend is sign-extended.
        rel.addend = withAddend ? static_cast<int32_t>(read32(at + 8)) : 0;
        rel.symbolIndex = static_cast<uint32_t>(rel.info >> 8);
        rel.type = static_cast<uint32_t>(rel.info & 0xff);
    }
    return rel;
}

std::string ElfImage::stringAt(size_t sectionIndex, uint64_t offset) const {
    // The search stops at the section end, so an unterminated string never reads past the section;
    // a genuine empty string also comes back empty.
    if (sectionIndex >= sections_.size()) return {};
    const ElfSectionHeader& table = sections_[sectionIndex];
    const uint8_t* base = fileBytes(table.offset, table.size);
    if (!base || offset >= table.size) return {};
    const uint8_t* begin = base + offset;
    const uint8_t* end = base + table.size;
    for (const uint8_t* p = begin; p < end; ++p)
        if (*p == 0) return std::string(reinterpret_cast<const char*>(begin), p - begin);
    return {};
}

}  // namespace cindral
