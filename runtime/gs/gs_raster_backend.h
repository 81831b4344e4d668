// The interface through which the GS front end hands primitives, texture
// look-up set-up, local-memory transfers and presentation to a backend.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/gs/gs_types.h"

namespace dravo {
// Only used by reference below, so the declaration is enough.
class StateArchive;
}

// Abstract backend. The pure virtual methods must be implemented. The optional ones either answer
// a capability query (WantsPrimitives true, the other Wants* queries false) or do nothing by
// default.
class GSRasterBackend {
public:
    virtual ~GSRasterBackend() = default;

    virtual bool WantsPrimitives() const { return true; }
    virtual void Initialize(std::uint8_t* vram, std::uint32_t size) = 0;
    virtual void Reset() = 0;
    virtual void Submit(const GSPrimitiveBatch& batch) = 0;
    // A backend that answers true here needs to override SubmitRun; the default drops the run.
    virtual bool WantsRuns() const { return false; }
    virtual void SubmitRun(const GSPrimitiveBatch& batch, const GSVertex* vertices,
                           std::uint32_t count, bool strip) {
        (void)batch;
        (void)vertices;
        (void)count;
        (void)strip;
    }
    virtual void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) = 0;
    virtual void BeginTransfer(const GSTransferCommand& cmd) = 0;
    virtual void UploadImage(const std::uint8_t* data, std::uint32_t size) = 0;
    virtual void Flush() = 0;
    // SnapshotDepth is empty by default, so a backend asking for depth snapshots has to override
    // it.
    virtual bool WantsDepthSnapshot() const { return false; }
    virtual bool WantsVertexSideband() const { return false; }
    virtual void SnapshotDepth(std::uint32_t zbp, std::uint32_t fbw, std::uint32_t fbp) {
        (void)zbp;
        (void)fbw;
        (void)fbp;
    }
    virtual void TextureFlush() = 0;
    virtual void Sync(GSSyncReason reason) = 0;
    virtual GSPresentationResult Present(const GSPresentationRequest& request) = 0;
    virtual bool ClearFramebuffer(const GSContext& ctx, std::uint32_t colour) = 0;
    // Returns how many bytes it copied into dst, at most size.
    virtual std::uint32_t ConsumeLocalToHostBytes(std::uint8_t* dst, std::uint32_t size) = 0;
    virtual std::uint32_t ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw,
                                   std::uint32_t x, std::uint32_t y) const = 0;
    virtual void WriteVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                           std::uint32_t y, std::uint32_t value) = 0;
    virtual void SnapshotVram(std::vector<std::uint8_t>& out) const = 0;
    virtual GSTransferSnapshot GetTransferSnapshot() const = 0;
    virtual bool SerializeState(dravo::StateArchive& archive) = 0;
    // The default reports kind 0, writes no extras and ignores the load outcome.
    virtual std::uint32_t StateExtrasKind() const { return 0; }
    virtual void SerializeStateExtras(dravo::StateArchive& archive) { (void)archive; }
    virtual void StateLoaded(bool ok) { (void)ok; }
};
