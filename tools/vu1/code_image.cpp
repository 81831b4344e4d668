// Builds the VU1 code image from an ELF's overlay table or reads a raw file.

#include "tools/vu1/code_image.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "tools/vu1/vu1_records.h"

namespace {

// One section header as far as the image needs it. The name stays in the
// file: `nameAt` is the file offset of its first byte.
struct Sec {
    uint64_t nameAt = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Bounds-checked little-endian reads from the file. Every sum is 64-bit.
class ElfBytes {
public:
    explicit ElfBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool has(uint64_t offset, uint64_t count) const
    {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::optional<uint32_t> u32(uint64_t offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(bytes_[offset + k]) << (8 * k);
        return v;
    }
    std::optional<uint16_t> u16(uint64_t offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    // The offset of the file's last zero byte; none when it has none. A
    // zero-terminated string at `offset` ends inside the file exactly when
    // `offset` is not beyond that byte.
    std::optional<uint64_t> lastZero() const
    {
        for (uint64_t at = bytes_.size(); at > 0; --at)
            if (bytes_[at - 1] == 0)
                return at - 1;
        return std::nullopt;
    }
    // Whether the zero-terminated string at `offset`, which ends inside the
    // file, begins with `text` (and, when `whole`, is exactly `text`). Reads
    // at most one byte more than `text` holds.
    bool nameIs(uint64_t offset, std::string_view text, bool whole) const
    {
        for (size_t k = 0; k < text.size(); ++k)
            if (bytes_[offset + k] != static_cast<uint8_t>(text[k]))
                return false;
        return !whole || bytes_[offset + text.size()] == 0;
    }
    const uint8_t* at(uint64_t offset) const { return bytes_.data() + offset; }

private:
    const std::vector<uint8_t>& bytes_;
};

constexpr const char* kTruncated = "ELF truncated";
constexpr std::string_view kOverlayPrefix = ".DVP.overlay";
constexpr std::string_view kTableName = ".DVP.ovlytab";

bool fail(std::string& error, const char* message)
{
    error = message;
    return false;
}

// Reads all section headers and their names; false with `error` set.
bool readSections(const ElfBytes& elf, std::vector<Sec>& sections, std::string& error)
{
    const uint32_t tableOffset = *elf.u32(32);
    const uint16_t count = *elf.u16(48);
    const uint16_t namesIndex = *elf.u16(50);
    if (count == 0)
        return fail(error, "no .DVP.ovlytab in ELF");
    const auto namesOffset = elf.u32(uint64_t(tableOffset) + 40ull * namesIndex + 16);
    if (!namesOffset)
        return fail(error, kTruncated);
    const std::optional<uint64_t> lastZero = elf.lastZero();
    for (uint32_t index = 0; index < count; ++index) {
        const uint64_t header = uint64_t(tableOffset) + 40ull * index;
        if (!elf.has(header, 40))
            return fail(error, kTruncated);
        Sec sec;
        sec.nameAt = uint64_t(*namesOffset) + *elf.u32(header);
        if (!lastZero || sec.nameAt > *lastZero)
            return fail(error, kTruncated);
        sec.addr = *elf.u32(header + 12);
        sec.offset = *elf.u32(header + 16);
        sec.size = *elf.u32(header + 20);
        sections.push_back(std::move(sec));
    }
    return true;
}

// The last section (address at least 1) that holds [load, load + length).
const Sec* sourceSection(const std::vector<Sec>& sections, uint32_t load, uint32_t length)
{
    const Sec* found = nullptr;
    for (const Sec& sec : sections)
        if (sec.addr >= 1 && sec.addr <= load && uint64_t(load) + length <= uint64_t(sec.addr) + sec.size)
            found = &sec;
    return found;
}

} // namespace

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    // istream::read turns a failing read into a stream state; reading through
    // the buffer directly would throw.
    bytes.clear();
    char chunk[4096];
    while (in && bytes.size() < limit) {
        in.read(chunk, std::streamsize(std::min(sizeof chunk, limit - bytes.size())));
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    return true;
}

bool readElfFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::error_code ignored;
    const std::filesystem::file_type type = std::filesystem::status(path, ignored).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
        return false;
    return readFile(path, bytes);
}

bool imageFromElf(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& image, std::string& error,
                  std::ostream& log)
{
    const ElfBytes elf(bytes);
    if (bytes.size() < 52 || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return fail(error, "not an ELF");
    if (bytes[4] != 1 || bytes[5] != 1)
        return fail(error, "not a 32-bit little-endian ELF");

    std::vector<Sec> sections;
    if (!readSections(elf, sections, error))
        return false;

    const Sec* table = nullptr;
    std::vector<const Sec*> overlays;
    for (const Sec& sec : sections) {
        if (elf.nameIs(sec.nameAt, kTableName, true))
            table = &sec;
        if (elf.nameIs(sec.nameAt, kOverlayPrefix, false))
            overlays.push_back(&sec);
    }
    if (table == nullptr)
        return fail(error, "no .DVP.ovlytab in ELF");
    const uint32_t rows = table->size / 12;
    if (rows != overlays.size())
        return fail(error, "overlay table/section count mismatch");

    image.assign(kCodeImageSize, 0);
    for (uint32_t row = 0; row < rows; ++row) {
        const uint64_t rowOffset = uint64_t(table->offset) + 12ull * row;
        const auto vuAddress = elf.u32(rowOffset + 8);
        if (!vuAddress)
            return fail(error, kTruncated);
        const uint32_t length = overlays[row]->size;
        if (uint64_t(*vuAddress) + length > kCodeImageSize)
            return fail(error, "overlay exceeds VU1 code memory");
        const uint32_t load = *elf.u32(rowOffset + 4);
        const Sec* source = sourceSection(sections, load, length);
        if (source == nullptr)
            return fail(error, "overlay load address not inside any section");
        const uint64_t from = uint64_t(source->offset) + (load - source->addr);
        if (!elf.has(from, length))
            return fail(error, kTruncated);
        std::copy(elf.at(from), elf.at(from) + length, image.begin() + *vuAddress);
        log << "overlay " << row << ": " << length << " bytes -> VU " << hex(*vuAddress) << "\n";
    }
    return true;
}
