/*
 * Builds the inputs for the velloc tests and runs the tool in a child process. Code images are
 * 16384 bytes of NOP pairs that programs or single pairs are written over, all words
 * little-endian. buildElf lays out a minimal 32-bit little-endian MIPS executable with section
 * data, then a section-name table, then section headers. runTool forks, sends the child's stderr
 * and stdout to temporary files, sets or clears DRAVO_VU1_RECOMP_FLAGS, and returns the exit
 * status, both captured texts and the child's peak resident size.
 */
#include "velloc_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/vu1/run_sequence.h"
#include "tools/vu1/tool_driver.h"

namespace vellocTest {

namespace {

// The bytes are written low byte first, and the vector must already hold at least at + 4 bytes;
// put16 needs at + 2.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = uint8_t(value >> (8 * k));
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

} // namespace

std::vector<uint8_t> nopImage()
{
    // 16384 bytes hold 2048 pairs of 8 bytes: the lower word at pc and the upper word at pc + 4.
    std::vector<uint8_t> image(16384);
    for (uint32_t pc = 0; pc < 16384; pc += 8)
        putPair(image, pc, vutest::kLowerNop, vutest::kUpperNop);
    return image;
}

std::vector<uint8_t> imageOf(const vutest::VuProgram& program)
{
    std::vector<uint8_t> image = nopImage();
    const std::vector<uint8_t> code = program.bytes();
    // The program overwrites the image from byte 0, and any pairs past its end stay NOPs.
    if (code.size() > image.size())
        throw std::invalid_argument("program does not fit the code image");
    std::copy(code.begin(), code.end(), image.begin());
    return image;
}

void putPair(std::vector<uint8_t>& image, uint32_t pc, uint32_t lower, uint32_t upper)
{
    put32(image, pc, lower);
    put32(image, pc + 4, upper);
}

std::vector<uint8_t> buildElf(const std::vector<ElfSection>& sections)
{
    // 52 bytes is the ELF32 header. The ident bytes give 32-bit class, little-endian data and
    // version 1; the e_ident bytes not set here stay zero.
    std::vector<uint8_t> elf(52, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(elf.data(), ident, sizeof ident);
    put16(elf, 16, 2);       // executable
    put16(elf, 18, 8);       // MIPS
    put32(elf, 20, 1);
    // Offsets 40 and 46 hold the header size (52) and the section-header entry size (40). No
    // program headers are written.
    put16(elf, 40, 52);
    put16(elf, 46, 40);

    std::vector<uint32_t> offsets;
    for (const ElfSection& sec : sections) {
        offsets.push_back(uint32_t(elf.size()));
        elf.insert(elf.end(), sec.bytes.begin(), sec.bytes.end());
    }
    // The name table starts with a NUL so that offset 0 is the empty name used by the null header.
    std::string names(1, '\0');
    std::vector<uint32_t> nameOffsets;
    for (const ElfSection& sec : sections) {
        nameOffsets.push_back(uint32_t(names.size()));
        names += sec.name;
        names += '\0';
    }
    const uint32_t shstrtabName = uint32_t(names.size());
    names += ".shstrtab";
    names += '\0';
    const uint32_t namesOffset = uint32_t(elf.size());
    elf.insert(elf.end(), names.begin(), names.end());
    while (elf.size() % 4 != 0)
        elf.push_back(0);

    const uint32_t headers = uint32_t(elf.size());
    // The header count is sections plus two, the null header at index 0 and .shstrtab last; for
    // two sections that gives 4, with .shstrtab at index 3.
    const uint16_t count = uint16_t(sections.size() + 2);
    elf.resize(elf.size() + 40u * count, 0);
    for (size_t k = 0; k < sections.size(); ++k) {
        const size_t h = headers + 40 * (k + 1);
        put32(elf, h + 0, nameOffsets[k]);
        put32(elf, h + 4, 1);   // PROGBITS
        // SHF_ALLOC (2) is set only for sections given a load address. The fields are sh_addr at
        // 12, sh_offset at 16, sh_size at 20 and sh_addralign at 32.
        put32(elf, h + 8, sections[k].addr != 0 ? 2 : 0);
        put32(elf, h + 12, sections[k].addr);
        put32(elf, h + 16, offsets[k]);
        put32(elf, h + 20, uint32_t(sections[k].bytes.size()));
        put32(elf, h + 32, 1);
    }
    const size_t last = headers + 40u * (count - 1);
    put32(elf, last + 0, shstrtabName);
    put32(elf, last + 4, 3);   // STRTAB
    put32(elf, last + 16, namesOffset);
    put32(elf, last + 20, uint32_t(names.size()));
    put32(elf, last + 32, 1);

    // e_shoff, e_shnum and e_shstrndx are filled in last, once the header offset and count are
    // known.
    put32(elf, 32, headers);
    put16(elf, 48, count);
    put16(elf, 50, uint16_t(count - 1));
    return elf;
}

std::vector<uint8_t> overlayTable(const std::vector<std::pair<uint32_t, uint32_t>>& rows)
{
    // Each row is 12 bytes with its first word left zero; two rows give 24 bytes.
    std::vector<uint8_t> table(12 * rows.size(), 0);
    for (size_t k = 0; k < rows.size(); ++k) {
        put32(table, 12 * k + 4, rows[k].first);
        put32(table, 12 * k + 8, rows[k].second);
    }
    return table;
}

std::string scratchDir(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "velloc_test_scratch" / name;
    // Removing the directory first means each test starts with it empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string readText(const std::string& path)
{
    // A missing file yields an empty string, since the failed stream gives an empty iterator
    // range.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

ToolRun runTool(const std::vector<std::string>& args, const std::optional<std::string>& flagsEnv)
{
    char errTemplate[] = "/tmp/velloc_test_errXXXXXX";
    char outTemplate[] = "/tmp/velloc_test_outXXXXXX";
    const int errFd = mkstemp(errTemplate);
    const int outFd = mkstemp(outTemplate);
    ToolRun run;
    // Output still buffered here would be written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errFd, 2);
        dup2(outFd, 1);
        if (flagsEnv)
            setenv("DRAVO_VU1_RECOMP_FLAGS", flagsEnv->c_str(), 1);
        else
            unsetenv("DRAVO_VU1_RECOMP_FLAGS");
        // storage must outlive argv, because argv points into its strings' buffers; "velloc" fills
        // argv[0], and the trailing null ends the array.
        std::vector<std::string> storage = args;
        storage.insert(storage.begin(), "velloc");
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int status = dravo_vu1_recomp_main(int(storage.size()), argv.data());
        fflush(nullptr);
        // _exit skips atexit handlers and static destructors in the forked copy of the test
        // process, which is why the child flushes first.
        _exit(status);
    }
    int wstatus = 0;
    struct rusage usage {};
    // wait4 also fills in rusage, giving the child's peak resident size. A child killed by a
    // signal reports status -1.
    wait4(child, &wstatus, 0, &usage);
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // The files are read back by name after the parent's descriptors are closed, and then
    // unlinked.
    close(errFd);
    close(outFd);
    run.err = readText(errTemplate);
    run.out = readText(outTemplate);
    unlink(errTemplate);
    unlink(outTemplate);
    return run;
}

VU1Interpreter baseInterpreter()
{
    return makeBaseInterpreter();
}

} // namespace vellocTest
