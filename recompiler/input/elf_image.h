#pragma once

// Thin reader of an ELF file on top of elfutils' libelf. The image keeps an
// unmodified copy of the file's bytes for the whole of its life: every section
// and segment byte pointer it hands out points into that copy, never into a
// buffer libelf manages. Headers, section names and program headers come from
// libelf (working on a private copy of its own); symbol and relocation records
// are read straight from the owned copy at the section's entry-size stride in
// the file's byte order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cindral {

struct ElfSectionHeader {
    size_t index = 0;
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t entrySize = 0;
};

struct ElfSegmentHeader {
    uint32_t type = 0;
    uint32_t flags = 0;
    uint64_t offset = 0;
    uint64_t virtualAddress = 0;
    uint64_t fileSize = 0;
    uint64_t memorySize = 0;
};

// One symbol record, as stored in a symbol section.
struct ElfSymbolRecord {
    uint32_t nameOffset = 0;
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t info = 0;  // binding in the high nibble, type in the low
    uint16_t sectionIndex = 0;
};

// One relocation record of a SHT_REL or SHT_RELA section.
struct ElfRelocationRecord {
    uint64_t offset = 0;
    uint64_t info = 0;
    int64_t addend = 0;
    uint32_t symbolIndex = 0;  // symbol part of info for the file's class
    uint32_t type = 0;         // type part of info for the file's class
};

class ElfImage {
public:
    // Reads and checks the file; null when it cannot be read or is not an ELF
    // file this reader accepts.
    static std::unique_ptr<ElfImage> load(const std::string& path);
    // The same from bytes already in memory.
    static std::unique_ptr<ElfImage> fromBytes(std::vector<uint8_t> bytes);

    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;

    bool is64() const { return is64_; }
    bool bigEndian() const { return bigEndian_; }
    uint16_t machine() const { return machine_; }
    uint16_t fileType() const { return fileType_; }  // e_type: ET_REL, ET_EXEC, ET_DYN, ...
    uint64_t entry() const { return entry_; }

    const std::vector<ElfSectionHeader>& sections() const { return sections_; }
    const std::vector<ElfSegmentHeader>& segments() const { return segments_; }

    // Pointer to the file bytes [offset, offset + size), or null when that
    // range is empty or does not lie wholly inside the file.
    const uint8_t* fileBytes(uint64_t offset, uint64_t size) const;
    size_t fileSize() const { return bytes_.size(); }

    // Size of one record in the file's class.
    size_t symbolRecordSize() const { return is64_ ? 24 : 16; }
    size_t relRecordSize() const { return is64_ ? 16 : 8; }
    size_t relaRecordSize() const { return is64_ ? 24 : 12; }

    // Record `index` of a symbol or relocation section, read at the section's
    // entry-size stride. The caller has checked that the stride is at least
    // the record size and that the section's bytes lie inside the file.
    ElfSymbolRecord symbolAt(const ElfSectionHeader& section, uint64_t index) const;
    ElfRelocationRecord relocationAt(const ElfSectionHeader& section, uint64_t index,
                                     bool withAddend) const;

    // The zero-terminated string at `offset` of string section `sectionIndex`;
    // empty when the section, the offset or the terminator is not there.
    std::string stringAt(size_t sectionIndex, uint64_t offset) const;

private:
    ElfImage() = default;
    bool read();

    uint16_t read16(uint64_t offset) const;
    uint32_t read32(uint64_t offset) const;
    uint64_t read64(uint64_t offset) const;
    uint64_t readAddress(uint64_t offset) const { return is64_ ? read64(offset) : read32(offset); }

    std::vector<uint8_t> bytes_;
    bool is64_ = false;
    bool bigEndian_ = false;
    uint16_t machine_ = 0;
    uint16_t fileType_ = 0;
    uint64_t entry_ = 0;
    std::vector<ElfSectionHeader> sections_;
    std::vector<ElfSegmentHeader> segments_;
};

}  // namespace cindral
