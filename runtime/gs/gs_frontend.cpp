/*
 * Turns each GIF packet into GS register writes and raster-backend calls, all under the recursive
 * `mutex`. processGIFPacket drops packets it cannot use and consumes the path-0 motion-context
 * side channel. It may then run the wide-layout pass, which can swap the packet bytes for a
 * rewritten copy, and the motion pass, which hands the packet and per-vertex words to the
 * observer. After that it tries a single-call image upload and otherwise walks the tags with
 * Parser, whose callbacks become register writes and image uploads. The passes share `regs`,
 * `wide`, `motion` and `frame`, and reset returns all of them, the readback buffer and the debug
 * ring to their start values.
 */
#include "runtime/gs/gs_frontend.h"

#include "runtime/gs/gs_cpu_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

using dravo::gs::GifTag;
using dravo::gs::GifTagAction;
using dravo::gs::loadU32;
using dravo::gs::loadU64;
using dravo::gs::MotionTracker;

namespace {

// Wide scales at or above this count as no rewrite, so the default 1.0 leaves packets untouched
// and only scales below 0.999 trigger the pass.
constexpr float kNoRewriteScale = 0.999f;
constexpr std::uint64_t kMotionSideChannelTag = 0x1000000000000001ull;  // NLOOP 1, PACKED, NREG 1
constexpr std::uint64_t kAdRegs = 0xE;
constexpr std::uint32_t kMaxReprojections = 3;
// Fixed sideband words that replace the motion word of any vertex the wide pass classed as overlay
// or full-screen sprite.
constexpr std::uint32_t kOverlayWord = 0x7E017E01;
constexpr std::uint32_t kFullScreenSpriteWord = 0x7E027E02;

// RT_GS_TEST_LOAD_US: busy-wait microseconds per completed frame, read once.
long testLoadMicroseconds() {
    // The static lambda runs once per process, so later changes to the environment are ignored; an
    // unset variable gives 0 and so does a non-numeric one, through atol.
    static const long us = [] {
        const char* v = std::getenv("RT_GS_TEST_LOAD_US");
        return v ? std::atol(v) : 0L;
    }();
    return us;
}

// A motion half too large to interpolate with: magnitude above 200 or not a number.
bool motionHalfTooLarge(std::uint16_t h) {
    // An exponent field of all ones (bits 10-14) is infinity or NaN, caught before conversion:
    // 0x7C00 gives (0x7C00 >> 10) & 0x1F = 0x1F, so it is too large.
    if (((h >> 10) & 0x1F) == 0x1F) return true;
    const float f = dravo::gs::motionHalfToFloat(h);
    return f > 200.0f || f < -200.0f;
}

// Clears the low four bits, dropping a trailing partial quadword: 40 becomes 32.
std::uint32_t roundDownToQuadwords(std::uint32_t size) { return size & ~15u; }

}  // namespace

GS::GS() : GS(makeDefaultGSBackend()) {}

GS::GS(std::unique_ptr<GSRasterBackend> rasterBackend) : backend(std::move(rasterBackend)) {
    reset();
}

// The backend is moved out first, so `backend` is already null while the backend object is
// destroyed.
GS::~GS() {
    std::unique_ptr<GSRasterBackend> owned = std::move(backend);
    owned.reset();
}

void GS::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    resetUnlocked();
}

// Callers must hold `mutex`. The backend is flushed, synced and reset in that order, and the
// readback fields are cleared under their own mutex.
void GS::resetUnlocked() {
    regs.contexts[0] = GSContext{};
    regs.contexts[1] = GSContext{};
    regs.activePrim = GSPrimFields{};
    regs.drawStateGeneration += 1;
    regs.primReg = GSPrimFields{};
    regs.prmodeReg = GSPrimFields{};
    regs.attr = GSVertexAttributes{};
    regs.FCR = regs.FCG = regs.FCB = 0;
    regs.prmodeCont = 1;
    regs.PABE = 0;
    regs.SCANMSK = regs.DIMX = regs.DTHE = regs.COLCLAMP = 0;
    regs.TA0 = regs.AEM = regs.TA1 = 0;
    regs.texClut = GSTexClutReg{};
    regs.transfer = GSTransferCommand{};
    // XDIR 3 marks that no transfer is active.
    regs.transfer.XDIR = 3;
    regs.transferBitsLeft = 0;
    regs.queuedVertices = 0;
    regs.verticesSincePrim = 0;
    preferred = GSPreferredSource{};
    if (backend) {
        backend->Flush();
        backend->Sync(GSSyncReason::Reset);
        backend->Reset();
    }
    {
        std::lock_guard<std::mutex> readbackLock(readbackMutex);
        readback.clear();
        readbackCount = 0;
        readbackBytes = 0;
        readbackSerial = 0;
    }
    debug.clear();
    // The frame-width and scissor defaults go on after the contexts were cleared above, so both
    // contexts start at FBW 10 with a 0..639 by 0..447 scissor and no offset.
    for (GSContext& c : regs.contexts) {
        c.FBW = 10;
        c.SCAX0 = 0;
        c.SCAX1 = 639;
        c.SCAY0 = 0;
        c.SCAY1 = 447;
        c.OFX = 0;
        c.OFY = 0;
    }
}

void GS::setPrivRegs(std::uint64_t* block) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    privRegs = block;
}

void GS::setPacketObserver(GSPacketObserver* observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    packetObserver = observer;
}

void GS::setSuppressDraws(std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    suppress = value;
}

void GS::setWantsPrimitives(std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    wantsPrimitives = value;
}

void GS::setWantsRuns(std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    wantsRuns = value;
}

void GS::setDebugEvents(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    debug.off = on ? 0 : 1;
}

void GS::setWideScale(float scale, std::uint8_t clusterAnchors) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    wide.scale = scale;
    wide.clusterAnchors = clusterAnchors;
}

void GS::resetWideFrame() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    wide.mode = dravo::gs::kModeUndecided;
    wide.overlayStarted = 0;
}

void GS::orCsr(std::uint64_t bits) {
    if (!privRegs) return;
    // fetch_or adds bits without losing bits another thread sets at the same time; without a block
    // this does nothing.
    std::atomic_ref<std::uint64_t>(privRegs[kPrivCsr]).fetch_or(bits, std::memory_order_acq_rel);
}

// Shifts the motion frame ids and files them, with a new frame count, under the FBP of the last
// path-1 draw. The test busy-wait and the depth snapshot are both skipped while bit 0 of
// `suppress` is set.
void GS::completeFrame() {
    const std::uint32_t fbp = frame.lastPath1Draw.FBP;
    motion.previousFrameId = motion.currentFrameId;
    motion.currentFrameId = motion.rememberedFrameId;
    frame.motionFramesByFbp[fbp] = {motion.currentFrameId, motion.previousFrameId};
    frame.frameCounter += 1;
    frame.frameByFbp[fbp] = frame.frameCounter;
    const long loadUs = testLoadMicroseconds();
    if (loadUs > 0 && !(suppress & 1)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(loadUs);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    if (backend->WantsDepthSnapshot() && !(suppress & 1)) {
        // Context 1's frame width wins unless it is 0, in which case context 0's is used.
        const std::uint32_t fbw = regs.contexts[1].FBW != 0 ? regs.contexts[1].FBW : regs.contexts[0].FBW;
        backend->SnapshotDepth(frame.lastPath1Draw.ZBP, fbw, fbp);
    }
}

// Copies the packet into `widePacket` and gives the wide layout the active PRIM bits plus both
// contexts' offsets and TBP0. On return `data` points at that copy, so the rest of
// processGIFPacket sees any rewritten bytes; `size` is unchanged.
void GS::runWidePass(std::uint32_t pathIndex, const std::uint8_t*& data, std::uint32_t size,
                     bool sideband) {
    widePacket.assign(data, data + size);
    dravo::gs::PrimState ps;
    ps.prim = regs.activePrim.prim;
    ps.TME = regs.activePrim.TME;
    ps.ABE = regs.activePrim.ABE;
    ps.CTXT = regs.activePrim.CTXT;
    for (int c = 0; c < 2; ++c) {
        ps.OFX[c] = regs.contexts[c].OFX;
        ps.OFY[c] = regs.contexts[c].OFY;
        ps.TBP0[c] = regs.contexts[c].tex0.TBP0;
    }
    wide.sideband = sideband ? 1 : 0;
    wide.clearPacketState();
    wide.parsePacket(pathIndex, widePacket.data(), size, ps);
    wide.flushUnit(pathIndex, ps);
    wide.resolvePacket();
    // Counts as rewritten only when the scale is below 0.999 and `shown43` is 0.
    wideResult.rewritten = (wide.scale < kNoRewriteScale && !wide.shown43) ? 1 : 0;
    wideResult.shown43 = wide.shown43;
    wideResult.scale = wide.scale;
    // The boundary flag is consumed here, and a frame completes only once a path-1 draw has been
    // recorded.
    if (wide.frameBoundary) {
        wide.frameBoundary = 0;
        if (frame.lastPath1Draw.valid) completeFrame();
    }
    data = widePacket.data();
}

// `motionEnabled` is cleared for every packet. A motion record is read only on path 0 with
// sideband wanted, a nonzero context id, draws not suppressed and a successful readContext. With
// an observer, it yields motion words and reprojected copies; without one, it turns on per-vertex
// motion with M2 * M1.
void GS::runMotionPass(std::uint32_t pathIndex, const std::uint8_t* data, std::uint32_t size,
                       bool sideband) {
    motion.motionEnabled = 0;
    bool wordsFromMotion = false;
    MotionTracker& tracker = MotionTracker::instance();
    dravo::gs::MotionContext record;
    if (pathIndex == 0 && sideband && motion.motionContextId != 0 && !(suppress & 1) &&
        tracker.readContext(motion.motionContextId, record)) {
        motion.rememberedFrameId = record.frameId;
        if (packetObserver) {
            const std::uint32_t whole = roundDownToQuadwords(size);
            MotionTracker::packetMotion(data, whole, record, motion.words);
            accumulateMotionStats();
            // Capped at 3 because `motion.reprojected` holds three buffers.
            const std::uint32_t n = std::min(packetObserver->reprojectionCount(), kMaxReprojections);
            motion.vertexFlags.assign(wide.vertexClasses.size(), 0);
            for (std::size_t i = 0; i < wide.vertexClasses.size(); ++i)
                motion.vertexFlags[i] = wide.vertexClasses[i] == dravo::gs::kClassOverlay ? 1 : 0;
            bool tooLarge = false;
            // A single oversized or non-finite half in any word cancels every reprojection of this
            // packet, but the words still go out with the sideband below.
            for (std::uint32_t w : motion.words)
                tooLarge = tooLarge || motionHalfTooLarge(static_cast<std::uint16_t>(w)) ||
                           motionHalfTooLarge(static_cast<std::uint16_t>(w >> 16));
            if (!tooLarge) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::vector<std::uint8_t>& copy = motion.reprojected[i];
                    // Interpolation fractions are evenly spaced: with n = 3 they are 1/4, 2/4 and
                    // 3/4.
                    MotionTracker::packetReproject(data, whole, record,
                                                   static_cast<double>(i + 1) / (n + 1), copy,
                                                   motion.vertexFlags);
                    packetObserver->onReprojectedPacket(i, copy.data(),
                                                        static_cast<std::uint32_t>(copy.size()));
                }
            }
            wordsFromMotion = true;
        } else {
            motion.motionEnabled = 1;
            motion.context = record;
            motion.matrix = dravo::gs::mul(record.m2, record.m1);
        }
    }
    // The word list is sized to the wide pass's vertex classes. Words from this packet's motion
    // pass are kept, otherwise the list is zero-filled, and overlay and full-screen-sprite
    // vertices get their fixed words either way.
    if (packetObserver && sideband) {
        if (!wordsFromMotion) motion.words.clear();
        motion.words.resize(wide.vertexClasses.size(), 0);
        for (std::size_t i = 0; i < wide.vertexClasses.size(); ++i) {
            if (wide.vertexClasses[i] == dravo::gs::kClassOverlay) motion.words[i] = kOverlayWord;
            if (wide.vertexClasses[i] == dravo::gs::kClassFullScreenSprite)
                motion.words[i] = kFullScreenSpriteWord;
        }
        packetObserver->onPacketWithSideband(pathIndex, data, roundDownToQuadwords(size),
                                             motion.words.data(),
                                             static_cast<std::uint32_t>(motion.words.size()));
    } else if (packetObserver) {
        packetObserver->onPacket(pathIndex, data, roundDownToQuadwords(size));
    }
}

// Every tag resets Q to 1.0 before its data. A set PRE bit sends the tag's PRIM field through the
// ordinary register-write path.
void GS::beginTag(const GifTag& tag, std::uint32_t size) {
    regs.attr.q = 1.0f;
    recordTagEvent(size, tag);
    if (tag.pre) writeRegisterUnlocked(dravo::gs::kRegPrim, tag.prim);
}

// Accepts one exact layout: an A+D tag whose four quadwords write BITBLTBUF and the three
// registers after it in order, then an IMAGE tag at byte 80. Its quadwords must fill the rest, so
// nloop 4 needs exactly 96 + 64 = 160 bytes. Any mismatch returns false, and the tag walk handles
// the packet instead.
bool GS::tryWholeImageUpload(const std::uint8_t* data, std::uint32_t size) {
    if (size < 96) return false;
    if ((loadU64(data) & 0xFC00000000007FFFull) != 0x1000000000000004ull) return false;
    if ((loadU64(data + 8) & 0xF) != kAdRegs) return false;
    std::uint64_t values[4];
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* q = data + 16 + 16 * i;
        if ((loadU64(q + 8) & 0xFF) != static_cast<std::uint64_t>(dravo::gs::kRegBitbltbuf + i))
            return false;
        values[i] = loadU64(q);
    }
    // `values[3]` is the TRXDIR write and must select direction 0. TRXREG's width and height
    // (`values[2]`) must both be nonzero.
    if ((values[3] & 3) != 0) return false;                                       // XDIR 0
    if ((values[2] & 0xFFF) == 0 || ((values[2] >> 32) & 0xFFF) == 0) return false;  // RRW, RRH
    const GifTag image = dravo::gs::decodeGifTag(data + 80);
    if (image.flg != dravo::gs::kGifImage || image.nloop == 0) return false;
    // The 64-bit arithmetic keeps 16 * nloop from overflowing before the comparison.
    if (std::uint64_t{size} != 96 + std::uint64_t{16} * image.nloop) return false;
    // The same steps, in the same order, as the tag loop would take; only the
    // walk over the A+D quadwords is skipped.
    beginTag(dravo::gs::decodeGifTag(data), size);
    writeImageRegisters(values[0], values[1], values[2], values[3]);
    beginTag(image, size);
    uploadImageData(data + 96, 16 * image.nloop);
    return true;
}

struct GS::Parser {
    GS& gs;
    std::uint32_t pathIndex;
    const std::uint8_t* data;
    std::uint32_t size;

    // Tries the path-1 run shortcut only for PACKED data on path 0, with runs and primitives both
    // wanted, and only when nloop * nreg * 16 (computed in 64 bits) fits in the bytes left after
    // the tag. When fastPath1Run declines, the walker falls back to walking the data.
    GifTagAction onTag(const GifTag& tag, std::uint64_t, std::uint64_t dataPos) {
        gs.beginTag(tag, size);
        if (tag.flg == dravo::gs::kGifPacked && pathIndex == 0 && gs.wantsRuns && gs.wantsPrimitives &&
            std::uint64_t{tag.nloop} * tag.nreg * 16 <= size - dataPos) {
            std::uint8_t descriptors[16];
            for (std::uint32_t i = 0; i < tag.nreg; ++i) descriptors[i] = tag.descriptor(i);
            if (gs.fastPath1Run(descriptors, tag.nreg, tag.nloop, data + dataPos))
                return GifTagAction::SkipData;
        }
        return GifTagAction::Walk;
    }
    void onPacked(std::uint8_t desc, std::uint64_t lo, std::uint64_t hi, std::uint64_t) {
        gs.writeRegisterPacked(desc, lo, hi);
    }
    void onReglist(std::uint8_t reg, std::uint64_t value, std::uint64_t) {
        gs.writeRegisterUnlocked(reg, value);
    }
    // Lowers the outstanding transfer bits by the chunk size but stops at 0: 100 bits left and a
    // 16-byte chunk (128 bits) leave 0.
    void onImage(const std::uint8_t* bytes, std::uint32_t len) {
        const std::uint64_t bits = std::uint64_t{len} * 8;
        gs.regs.transferBitsLeft = gs.regs.transferBitsLeft > bits ? gs.regs.transferBitsLeft - bits : 0;
        gs.backend->UploadImage(bytes, len);
    }
};

// Packets without a path index are treated as path index 2.
void GS::processGIFPacket(const std::uint8_t* data, std::uint32_t size) {
    processGIFPacket(2, data, size);
}

void GS::processGIFPacket(std::uint32_t pathIndex, const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Packets with null data, under 16 bytes, or arriving with no backend are dropped without any
    // effect.
    if (!data || size < 16 || !backend) return;

    if (pathIndex == 0) {
        const MotionTracker& tracker = MotionTracker::instance();
        // A 32-byte path-0 packet that writes only the motion-context register, while the tracker
        // is enabled, just stores its low 32 data bits as the context id. The packet is consumed
        // there: no observer call and no drawing.
        if (size == 32 && tracker.enabled() && loadU64(data) == kMotionSideChannelTag &&
            loadU64(data + 8) == kAdRegs && data[24] == dravo::gs::kRegMotionContext) {
            motion.motionContextId = loadU32(data + 16);
            return;
        }
    }

    const bool sideband = backend->WantsVertexSideband();
    // Vertex ordinals count from 0 within each packet.
    regs.packetVertexOrdinal = 0;

    // On path 0 without an observer, once the frame's wide mode is decided, the pass is skipped
    // for mode Other or before the overlay starts. The vertex classes are then cleared and the
    // default class is 1 unless the mode is Path1; otherwise the pass runs only for a rewrite
    // scale, a depth snapshot or a sideband.
    if (pathIndex == 0 && !packetObserver && wide.mode != dravo::gs::kModeUndecided &&
        (wide.mode == dravo::gs::kModeOther || !wide.overlayStarted)) {
        wide.vertexClasses.clear();
        wide.defaultClass = wide.mode != dravo::gs::kModePath1 ? 1 : 0;
    } else if (wide.scale < kNoRewriteScale || backend->WantsDepthSnapshot() || sideband) {
        runWidePass(pathIndex, data, size, sideband);
    }

    // Runs on every path: off path 0 it only forwards the packet to the observer.
    runMotionPass(pathIndex, data, size, sideband);
    regs.currentPathIndex = pathIndex;
    // The whole-image shortcut comes after both passes, so observers still see upload packets.
    if (tryWholeImageUpload(data, size)) return;

    Parser parser{*this, pathIndex, data, size};
    dravo::gs::walkGifPacket(data, size, parser);
}

// A software backend with no local memory attached (the runtime attaches it
// through Initialize). Its class is 64-byte aligned, so plain new/delete pair
// the aligned allocation with its virtual deleting destructor.
std::unique_ptr<GSRasterBackend> makeDefaultGSBackend() { return std::make_unique<GSCpuBackend>(); }
