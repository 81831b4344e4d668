// The GS front end: receives GIF packets, decodes their tags, turns PACKED and
// REGLIST data into GS register writes, hands IMAGE data to the raster
// backend, keeps every piece of drawing state the register writes produce and
// submits each completed primitive to the backend as a draw batch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/gs/gs_diagnostics.h"
#include "runtime/gs/gs_gif_walker.h"
#include "runtime/gs/gs_mem.h"
#include "runtime/gs/gs_raster_backend.h"
#include "runtime/gs/gs_types.h"
#include "runtime/gs/motion_tracker.h"
#include "runtime/gs/wide_layout.h"

// Implemented by the runtime's renderer to see every packet the GS parses.
class GSPacketObserver {
public:
    virtual ~GSPacketObserver() = default;
    virtual void onPacket(std::uint32_t pathIndex, const std::uint8_t* data, std::uint32_t size) {
        (void)pathIndex;
        (void)data;
        (void)size;
    }
    virtual void onPacketWithSideband(std::uint32_t pathIndex, const std::uint8_t* data,
                                      std::uint32_t size, const std::uint32_t* words,
                                      std::uint32_t count) {
        (void)pathIndex;
        (void)data;
        (void)size;
        (void)words;
        (void)count;
    }
    virtual std::uint32_t reprojectionCount() { return 0; }
    virtual void onReprojectedPacket(std::uint32_t index, const std::uint8_t* data,
                                     std::uint32_t size) {
        (void)index;
        (void)data;
        (void)size;
    }
};

// Privileged GS registers the front end touches (64-bit words of the block).
enum GSPrivReg : std::uint32_t {
    kPrivDispfb1 = 7,
    kPrivDisplay1 = 8,
    kPrivDispfb2 = 9,
    kPrivDisplay2 = 10,
    kPrivBgcolor = 14,
    kPrivCsr = 15,
    kPrivFrame = 16,     // frame number, read with acquire ordering
    kPrivSiglblid = 19,  // SIGID in the low, LBLID in the high 32 bits
    kPrivRegCount = 20,
};

// Per-vertex attributes the next XYZ write takes.
struct GSVertexAttributes {
    std::uint8_t r = 0x80;
    std::uint8_t g = 0x80;
    std::uint8_t b = 0x80;
    std::uint8_t a = 0x80;
    float q = 1.0f;
    float s = 0.0f;
    float t = 0.0f;
    std::uint16_t u = 0;
    std::uint16_t v = 0;
    std::uint8_t fog = 0;
};

// A vertex at (x, y, z) with fog `fog` and the other attributes from `a`.
inline GSVertex makeVertex(const GSVertexAttributes& a, float x, float y, double z, std::uint8_t fog) {
    GSVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = a.r;
    v.g = a.g;
    v.b = a.b;
    v.a = a.a;
    v.q = a.q;
    v.s = a.s;
    v.t = a.t;
    v.u = a.u;
    v.v = a.v;
    v.fog = fog;
    v.motion = 0;
    return v;
}

// Every piece of drawing state the register writes produce.
struct GSRegisterState {
    GSContext contexts[2];
    GSPrimFields activePrim;
    GSPrimFields primReg;
    GSPrimFields prmodeReg;
    std::uint8_t prmodeCont = 1;
    GSVertexAttributes attr;
    std::uint8_t FCR = 0, FCG = 0, FCB = 0;
    std::uint8_t PABE = 0;
    std::uint8_t TA0 = 0, AEM = 0, TA1 = 0;
    GSTexClutReg texClut;
    std::uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;
    GSTransferCommand transfer;  // BITBLTBUF, TRXPOS, TRXREG and TRXDIR (XDIR 3: none)
    std::uint64_t transferBitsLeft = 0;
    std::uint64_t drawStateGeneration = 0;
    std::array<GSVertex, 6> queue{};
    std::int32_t queuedVertices = 0;
    std::int32_t verticesSincePrim = 0;
    std::uint32_t packetVertexOrdinal = 0;
    std::uint32_t currentPathIndex = 2;
};

// The draw batch and the bookkeeping that decides when to rebuild it.
struct GSBatchState {
    GSPrimitiveBatch batch;
    std::uint64_t builtGeneration = 0;
    std::uint64_t batchSerialCounter = 0;
    std::uint64_t batchSerial = 0;  // 0 while no draw state was built
    std::uint8_t batchVertexClass = 0;
    std::vector<GSVertex> runVertices;
};

struct GSLastPath1Draw {
    std::uint32_t ZBP = 0;
    std::uint8_t ZPSM = 0;
    std::uint8_t ZMSK = 0;
    std::uint32_t FBP = 0;
    std::uint8_t valid = 0;
};

struct GSFrameState {
    GSLastPath1Draw lastPath1Draw;
    std::uint64_t frameCounter = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> frameByFbp;
    // FBP -> (current, previous) motion-frame identifiers.
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> motionFramesByFbp;
    std::array<std::uint8_t, 512> fbpDrawMarks{};
    std::uint32_t lastDrawFbp = 0xFFFFFFFF;
    std::unordered_map<std::uint32_t, std::uint8_t> suppressionByFbp;
};

struct GSPreferredSource {
    std::uint32_t TBP0 = 0;
    std::uint32_t TBW = 0;
    std::uint8_t PSM = 0;
    float reserved = 0.0f;
    std::uint32_t FBP = 0;  // the frame buffer it was drawn into
    std::uint8_t valid = 0;
};

struct GSMotionHistogram {
    std::array<std::uint64_t, 6> buckets{};  // lengths < 0.25, 1, 4, 16, 64, the rest
    std::uint64_t total = 0;
};

struct GSMotionState {
    std::uint32_t motionContextId = 0;  // 0: none
    std::uint8_t motionEnabled = 0;
    dravo::gs::MotionContext context;
    dravo::gs::Mat4 matrix;  // M2 * M1 of the current packet
    std::vector<std::uint32_t> words;
    std::array<std::vector<std::uint8_t>, 3> reprojected;
    std::vector<std::uint8_t> vertexFlags;
    std::uint64_t rememberedFrameId = 0;  // the id of the last usable record
    std::uint64_t currentFrameId = 0;
    std::uint64_t previousFrameId = 0;
    GSMotionHistogram histogram;
};

// What the wide-layout pass left for the current packet.
struct GSWideSummary {
    std::uint8_t rewritten = 0;
    std::uint8_t shown43 = 0;
    float scale = 1.0f;
};

// Decodes PRIM / PRMODE bits 0-10.
GSPrimFields decodePrimRegister(std::uint64_t value);

// The raster backend a default-constructed GS creates.
std::unique_ptr<GSRasterBackend> makeDefaultGSBackend();

class GS {
public:
    GS();
    // For a runtime (or a test) that brings its own backend; null means none.
    explicit GS(std::unique_ptr<GSRasterBackend> backend);
    ~GS();
    GS(const GS&) = delete;
    GS& operator=(const GS&) = delete;

    void reset();

    // Parses one GIF packet received on a 0-based path index (0 = path 1).
    void processGIFPacket(std::uint32_t pathIndex, const std::uint8_t* data, std::uint32_t size);
    // The same on path index 2.
    void processGIFPacket(const std::uint8_t* data, std::uint32_t size);

    // Runtime-facing settings (none of them is set by the tools).
    void setPrivRegs(std::uint64_t* regs);
    void setPacketObserver(GSPacketObserver* observer);
    void setSuppressDraws(std::uint8_t value);
    void setWantsPrimitives(std::uint8_t value);
    void setWantsRuns(std::uint8_t value);
    void setDebugEvents(bool on);
    void setWideScale(float scale, std::uint8_t clusterAnchors);
    // Starts a new frame for the wide layout (mode and overlay undecided).
    void resetWideFrame();

    // Read access for the runtime and tests; take `lock()` around it when
    // another thread may be parsing.
    std::recursive_mutex& lock() { return mutex; }
    GSRasterBackend* rasterBackend() const { return backend.get(); }
    const GSRegisterState& registers() const { return regs; }
    // Write access for tests that start from a prepared register state.
    GSRegisterState& registers() { return regs; }
    const GSBatchState& batchState() const { return batch; }
    const GSFrameState& frameState() const { return frame; }
    const GSPreferredSource& preferredSource() const { return preferred; }
    const GSMotionState& motionState() const { return motion; }
    const GSWideSummary& wideSummary() const { return wideResult; }
    const dravo::gs::WideLayout& wideLayout() const { return wide; }
    dravo::gs::WideLayout& wideLayout() { return wide; }
    const GSDebugRing& debugRing() const { return debug; }
    std::uint64_t fastUploadCount() const { return fastUploads; }
    std::uint8_t suppressDraws() const { return suppress; }

    // The parser's steps; each needs `mutex` held.
    void writeRegisterUnlocked(std::uint8_t address, std::uint64_t value);
    void writeRegisterPacked(std::uint8_t descriptor, std::uint64_t low, std::uint64_t high);
    void vertexKick(bool draw);
    GSPrimitiveBatch buildDrawBatch(int count) const;
    void updatePreferredDisplaySourceForDraw(const GSPrimitiveBatch& b);
    bool fastPath1Run(const std::uint8_t* descriptors, std::uint32_t nreg, std::uint32_t nloop,
                      const std::uint8_t* payload);
    void uploadImageNativeUnlocked(std::uint64_t bitbltbuf, std::uint64_t trxpos,
                                   std::uint64_t trxreg, std::uint64_t trxdir,
                                   const std::uint8_t* data, std::uint32_t size);
    void accumulateMotionStats();

private:
    friend struct GSRegisterFile;
    struct Parser;

    void resetUnlocked();
    void runWidePass(std::uint32_t pathIndex, const std::uint8_t*& data, std::uint32_t size,
                     bool sideband);
    void completeFrame();
    void runMotionPass(std::uint32_t pathIndex, const std::uint8_t* data, std::uint32_t size,
                       bool sideband);
    bool tryWholeImageUpload(const std::uint8_t* data, std::uint32_t size);
    // The two halves of uploadImageNativeUnlocked.
    void writeImageRegisters(std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg,
                             std::uint64_t trxdir);
    void uploadImageData(const std::uint8_t* data, std::uint32_t size);
    void beginTag(const dravo::gs::GifTag& tag, std::uint32_t size);
    void writePrim(const GSPrimFields& prim);
    void queueVertex(float x, float y, double z, std::uint8_t fog);
    const GSContext& selectedContext() const { return regs.contexts[regs.activePrim.CTXT & 1]; }
    std::uint8_t vertexClass(std::uint32_t ordinal) const;
    void recordDebugEvent(GSDebugEventKind kind, std::uint32_t address, std::uint64_t value);
    void recordTagEvent(std::uint32_t size, const dravo::gs::GifTag& tag);
    void recordDrawEvent(const GSPrimitiveBatch& b);
    void feedDrawDiagnostics(const GSVertex& v);
    void surveyTransfer();
    void orCsr(std::uint64_t bits);

    std::recursive_mutex mutex;
    std::mutex readbackMutex;
    std::mutex spareMutex;  // for the runtime's use

    std::uint64_t* privRegs = nullptr;
    GSRegisterState regs;
    GSBatchState batch;
    std::unique_ptr<GSRasterBackend> backend;
    GSPacketObserver* packetObserver = nullptr;
    std::uint8_t wantsPrimitives = 1;
    std::uint8_t wantsRuns = 0;
    GSMotionState motion;
    dravo::gs::WideLayout wide;
    std::vector<std::uint8_t> widePacket;
    GSWideSummary wideResult;
    GSFrameState frame;
    std::uint8_t suppress = 0;

    std::vector<std::uint8_t> readback;
    std::uint32_t readbackCount = 0;
    std::uint64_t readbackBytes = 0;
    std::uint64_t readbackSerial = 0;

    GSPreferredSource preferred;
    GSDebugRing debug;
    std::uint64_t fastUploads = 0;
};
