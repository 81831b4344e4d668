/*
 * Plain data records for the emulated modules' state: RPC servers and clients, loaded SIF modules,
 * CD and host files, memory-card files and ports, SIF command handlers, Deci2 sessions, VAG
 * accumulation and MPEG playback. Scalar fields default to zero, false or null, and containers
 * start empty; the one exception is MpegStubState::nextHandle, which starts at 1.
 */
#pragma once
// Records of the high-level-emulation modules' state. Their handlers belong
// to the game runtime; these carry the fields those handlers keep.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct RpcServerState {
    uint32_t sid = 0;
    uint32_t function = 0;
    uint32_t buffer = 0;
    uint32_t clientData = 0;
};

struct RpcClientState {
    uint32_t server = 0;
    uint32_t busy = 0;
    uint32_t lastResult = 0;
};

struct SifModuleRecord {
    int id = 0;
    std::string path;
    uint32_t base = 0;
    uint32_t size = 0;
    bool started = false;
};

struct CdFileEntry {
    uint32_t lsn = 0;
    uint32_t size = 0;
    std::filesystem::path hostPath;
};

// The FILE pointer is stored as is; the record has no destructor that closes it.
struct OpenedHostFile {
    std::FILE* file = nullptr;
    std::string path;
    uint32_t flags = 0;
};

struct McOpenFile {
    int port = 0;
    std::filesystem::path hostPath;
    uint32_t mode = 0;
    uint64_t offset = 0;
};

struct McPortState {
    uint32_t type = 0;
    uint32_t freeClusters = 0;
    uint32_t formatted = 0;
    uint32_t lastResult = 0;
};

struct SifCmdHandler {
    uint32_t function = 0;
    uint32_t data = 0;
};

struct Deci2Session {
    int socket = 0;
    uint32_t protocol = 0;
    uint32_t handler = 0;
};

namespace ps2_syscalls {
// Unlike the other records, this one lives in the ps2_syscalls namespace.
struct VagAccumEntry {
    std::vector<uint8_t> bytes;
    uint32_t sampleRate = 0;
};
}  // namespace ps2_syscalls

struct MpegPlaybackPiece {
    std::vector<uint8_t> data;
};

struct MpegPlaybackState {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> frameY;
    std::vector<uint8_t> frameC;
    // A deque lets pieces be added or removed at either end without moving the others.
    std::deque<MpegPlaybackPiece> pieces;
};

struct MpegStubState {
    bool initialized = false;
    uint32_t nextHandle = 1;
    uint32_t frameCount = 0;
    uint64_t lastPts = 0;
    // Both maps are keyed by uint32 handles; each playback owns its stream, frame planes and
    // pieces by value.
    std::unordered_map<uint32_t, std::vector<uint8_t>> buffers;
    std::unordered_map<uint32_t, MpegPlaybackState> playbacks;
};
