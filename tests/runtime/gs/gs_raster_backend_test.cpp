/*
 * Checks the bodies GSRasterBackend supplies for its optional hooks, using a backend that
 * overrides only the required members with empty stubs. It also checks that GSDrawState can be
 * assigned through its GSContext and GSPrimFields bases separately, and it pins the numbers of two
 * GSSyncReason values.
 */
#include "runtime/gs/gs_raster_backend.h"

#include <gtest/gtest.h>

namespace {

// A backend that implements only what has no default, to check the defaults.
class MinimalBackend final : public GSRasterBackend {
public:
    void Initialize(std::uint8_t*, std::uint32_t) override {}
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand&) override {}
    void UploadImage(const std::uint8_t*, std::uint32_t) override {}
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentationResult Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, std::uint32_t) override { return false; }
    std::uint32_t ConsumeLocalToHostBytes(std::uint8_t*, std::uint32_t) override { return 0; }
    std::uint32_t ReadVram(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) const override {
        return 0;
    }
    void WriteVram(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {}
    void SnapshotVram(std::vector<std::uint8_t>&) const override {}
    GSTransferSnapshot GetTransferSnapshot() const override { return {}; }
    bool SerializeState(dravo::StateArchive&) override { return true; }
};

TEST(GSRasterBackendInterface, DefaultBodies) {
    MinimalBackend backend;
    GSRasterBackend& b = backend;
    // By default a backend takes primitives but no runs, depth snapshots or vertex sideband, and
    // reports state extras kind 0.
    EXPECT_TRUE(b.WantsPrimitives());
    EXPECT_FALSE(b.WantsRuns());
    EXPECT_FALSE(b.WantsDepthSnapshot());
    EXPECT_FALSE(b.WantsVertexSideband());
    EXPECT_EQ(b.StateExtrasKind(), 0u);
    GSPrimitiveBatch batch;
    // The default SubmitRun, SnapshotDepth and StateLoaded are only run here: nothing is asserted
    // beyond their returning.
    b.SubmitRun(batch, batch.v, 3, true);
    b.SnapshotDepth(0, 0, 0);
    b.StateLoaded(true);
}

TEST(GSRecords, DrawStateStartsWithTheContext) {
    GSContext ctx;
    ctx.FBP = 5;
    ctx.tex0.CBP = 77;
    ctx.FBA = 1;
    GSDrawState state;
    // Assigning through the GSContext base copies only the context part of the state.
    static_cast<GSContext&>(state) = ctx;
    EXPECT_EQ(state.FBP, 5u);
    EXPECT_EQ(state.tex0.CBP, 77u);
    EXPECT_EQ(state.FBA, 1u);
    GSPrimFields prim;
    prim.prim = 6;
    prim.FST = 1;
    prim.FIX = 1;
    static_cast<GSPrimFields&>(state) = prim;
    EXPECT_EQ(state.prim, 6);
    EXPECT_EQ(state.FST, 1);
    EXPECT_EQ(state.FIX, 1);
    // FBP is still 5 after the GSPrimFields assignment, so the two bases do not overwrite each
    // other.
    EXPECT_EQ(state.FBP, 5u);
    // Finish is 0 and Reset is 4; the test fixes these numbers so they cannot shift unnoticed.
    EXPECT_EQ(static_cast<std::uint32_t>(GSSyncReason::Finish), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(GSSyncReason::Reset), 4u);
}

}  // namespace
