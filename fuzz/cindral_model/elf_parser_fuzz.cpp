// Fuzzes ELF loading: the input is either a whole file (when it starts with
// the ELF magic) or a list of edits to a seed program. Every input is written
// to a temporary file and run through parse, extractFunctions and readWord
// over every section with data.
//
// The seed corpus holds the seed program, an edit list of it and a small real
// program from the fixtures. Each run writes and parses a whole file, and the
// suite's run count is sized to about a minute in the sanitizer build.
// Runs in the test suite: 24000

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz/cindral_model/seed_corpus.h"
#include "fuzz/cindral_model/seed_program.h"
#include "fuzz/oracle_seed.h"
#include "recompiler/input/elf_parser.h"

namespace {

const std::vector<uint8_t>& seed() {
    static const std::vector<uint8_t> program = fuzzseed::seedProgram();
    return program;
}

// A plain array: it must outlive the exit handler that removes the file.
char gTempPath[64];

const char* tempPath() {
    if (!gTempPath[0]) {
        std::snprintf(gTempPath, sizeof gTempPath, "/tmp/elf_parser_fuzz_%d.elf", int(getpid()));
        std::atexit([] { std::remove(gTempPath); });
    }
    return gTempPath;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzseed::addSeedCorpus(argc, argv, "elf_parser_fuzz_corpus",
                            {{"seed_program.elf", seed()},
                             {"seed_edits", {0x10, 0x00, 0x42, 0x01, 0x60, 0x01, 0x00, 0x00, 0x34, 0x02, 0x08, 0x01}},
                             {"lsudelay.elf", fuzzseed::readSeedFile(oracle_files::seedPath("ee-hwtests/ee/lsudelay.elf"))}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool raw = size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
    const std::vector<uint8_t> file = raw ? std::vector<uint8_t>(data, data + size)
                                          : fuzzseed::mutateSeed(seed(), data, size);
    {
        std::FILE* out = std::fopen(tempPath(), "wb");
        if (!out) return 0;
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    cindral::RecompilerReporter reporter;
    cindral::ElfParser parser(tempPath());
    parser.reporter = &reporter;
    if (!parser.parse()) return 0;
    const std::vector<cindral::Function> functions = parser.extractFunctions();
    for (size_t i = 1; i < functions.size(); ++i)
        if (functions[i].start <= functions[i - 1].start || functions[i].end <= functions[i].start) __builtin_trap();
    for (const cindral::Section& s : parser.getSections()) {
        if (!s.data) continue;
        const uint64_t end = uint64_t(s.address) + s.size;
        for (uint64_t a = s.address, n = 0; a < end + 4 && n < 4096; a += 4, ++n) {
            try {
                (void)parser.readWord(uint32_t(a));
            } catch (const std::runtime_error&) {
            }
        }
    }
    return 0;
}
