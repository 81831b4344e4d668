#pragma once

// A seed corpus for the loader fuzzers. libFuzzer reads its command line after
// LLVMFuzzerInitialize has run; when the command names no corpus or input,
// the harness writes its seeds into a fresh temporary directory and adds that
// directory to the command line, so that a run with a fixed seed and run count
// starts from whole files instead of from a few bytes. The directory (with
// what libFuzzer adds to it) is removed when the process exits.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzseed {

struct SeedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The bytes of a file, empty when it cannot be read.
inline std::vector<uint8_t> readSeedFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return bytes;
}

// Plain storage: it must outlive the exit handler that removes the directory.
inline char gSeedCorpusDir[64];
inline char* gSeedArgs[256];

inline void addSeedCorpus(int* argc, char*** argv, const char* prefix, const std::vector<SeedFile>& seeds) {
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-') return;  // a corpus or an input is given
    if (*argc + 2 > int(sizeof gSeedArgs / sizeof gSeedArgs[0])) return;
    std::snprintf(gSeedCorpusDir, sizeof gSeedCorpusDir, "/tmp/%s_XXXXXX", prefix);
    if (!mkdtemp(gSeedCorpusDir)) return;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gSeedCorpusDir, ignored);
    });
    for (const SeedFile& seed : seeds) {
        if (seed.bytes.empty()) continue;
        const std::string path = std::string(gSeedCorpusDir) + "/" + seed.name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) continue;
        std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), out);
        std::fclose(out);
    }
    for (int i = 0; i < *argc; ++i) gSeedArgs[i] = (*argv)[i];
    gSeedArgs[*argc] = gSeedCorpusDir;
    gSeedArgs[*argc + 1] = nullptr;
    *argc += 1;
    *argv = gSeedArgs;
}

}  // namespace fuzzseed
