// Diagnostic aids of the GS front end: the state survey (every distinct draw
// state and transfer kind per run, written to the file RT_GS_STATE_SURVEY
// names), the batch log (one line per run of identical draws, RT_GS_BATCH_LOG)
// and the in-memory ring of debug events. All are off unless asked for.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "runtime/gs/gs_types.h"

enum class GSDebugEventKind : std::uint8_t { GifTag = 0, Register = 1, Draw = 2, Transfer = 3 };

struct GSDebugEvent {
    std::uint64_t sequence = 0;
    std::uint64_t frameValue = 0;  // privileged word 16, 0 without a block
    std::uint64_t frameIndex = 0;
    GSDebugEventKind kind = GSDebugEventKind::GifTag;
    std::uint32_t address = 0;  // register events
    std::uint64_t value = 0;
    std::uint32_t packetSize = 0;  // GIF-tag events
    std::uint32_t nloop = 0;
    std::uint8_t flg = 0;
    std::uint8_t nreg = 0;
    GSPrimFields prim;
    GSContext context;  // the selected context (FRAME, ZBUF, TEX0, XYOFFSET, CLAMP, ALPHA, TEST)
    GSTransferCommand transfer;
    GSTransferSnapshot transferState;
    std::uint32_t vertexCount = 0;  // draw events
    double zMin = 0.0, zMax = 0.0;
    std::array<std::uint8_t, 3> rgbMin{}, rgbMax{};
    std::uint8_t alphaMin = 0, alphaMax = 0;
};

struct GSDebugRing {
    static constexpr std::uint32_t kSize = 512;
    std::uint8_t off = 1;  // debugEventsOff
    std::array<GSDebugEvent, kSize> events{};
    std::uint32_t writeIndex = 0;
    std::uint32_t count = 0;
    std::uint64_t sequence = 1;
    std::uint64_t frameIndex = 0;
    std::int64_t lastFrameValue = -1;

    void clear();
    // A fresh record stamped with its sequence and frame, to be filled in.
    GSDebugEvent& push(std::uint64_t frameValue);
    // The i-th oldest record held (i < count).
    const GSDebugEvent& at(std::uint32_t i) const;
};

// What a draw contributes to the survey key.
struct GSSurveyDraw {
    std::uint32_t path = 0;
    GSPrimFields prim;
    const GSContext* context = nullptr;
    std::uint8_t PABE = 0;
    std::uint64_t DTHE = 0;
    std::uint64_t COLCLAMP = 0;
    std::uint8_t TA0 = 0, AEM = 0, TA1 = 0;
};

std::string formatSurveyDrawKey(const GSSurveyDraw& d);
std::string formatSurveyTransferKey(const GSTransferCommand& t);
// The path with its first "%p" replaced by the process id.
std::string expandSurveyPath(const std::string& path, long pid);

class GSStateSurvey {
public:
    struct Entry {
        std::uint64_t count = 0;
        std::uint64_t first = ~std::uint64_t{0};
        std::uint64_t last = 0;
    };

    explicit GSStateSurvey(std::string path);
    // Records a draw key; writes the file when 600 vblanks passed since the last write.
    void recordDraw(const std::string& key, std::uint64_t vblank);
    void recordTransfer(const std::string& key, std::uint64_t vblank);
    // Writes every entry to the file (silently skipped when it cannot be opened).
    void write();
    const std::string& path() const { return path_; }

private:
    void writeLocked();

    std::string path_;
    std::mutex mutex_;
    std::map<std::string, Entry> draws_;
    std::map<std::string, Entry> transfers_;
    std::uint64_t lastWrite_ = 0;
};

// One drawing vertex kick as the batch log sees it.
struct GSBatchLogKick {
    std::uint64_t vblank = 0;
    std::uint32_t path = 0;
    std::uint32_t FBP = 0;
    std::uint32_t TBP0 = 0;
    std::uint32_t TPSM = 0;
    std::uint32_t prim = 0;
    std::uint8_t FST = 0, TME = 0, CTXT = 0;
    float x = 0.0f, y = 0.0f;  // screen position without the context offset
    double z = 0.0;
};

class GSBatchLog {
public:
    explicit GSBatchLog(std::FILE* file);
    void kick(const GSBatchLogKick& k);
    // Prints the open record and closes the file.
    void finish();

private:
    void printRecord();

    std::FILE* file_;
    std::uint8_t active_ = 0;
    GSBatchLogKick rec_;
    std::uint32_t count_ = 0;
    float minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
    double minZ_ = 0, maxZ_ = 0;
};

// The process-wide survey and log, created on first use; null while off.
GSStateSurvey* gsStateSurvey();
GSBatchLog* gsBatchLog();
// Whether draw keys go to the survey (RT_GS_STATE_SURVEY set at start).
bool gsSurveyDrawsAtStart();
// The current vblank of the test harness.
std::uint64_t gsCurrentVblank();
