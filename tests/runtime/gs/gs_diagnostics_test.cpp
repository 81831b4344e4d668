/*
 * Tests the GS diagnostics: survey key formatting, survey path expansion, the debug event ring,
 * batch-log run merging, and scenarios driven by environment variables. Scenarios whose variables
 * matter at process start are written as GSChildScenario tests that skip unless inChild() holds.
 * The GSDiagnosticsChild fixtures launch those scenarios through runChild with chosen variables
 * and check the files or stderr they leave. Survey and batch-log records are stamped with the
 * shared vblank counter that setVblank writes under the test mutex.
 */
#include "runtime/gs/gs_diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/gs/gs_frontend.h"
#include "runtime/support/ps2_test.h"
#include "tests/runtime/gs/gs_child_process.h"
#include "tests/runtime/gs/gs_test_support.h"

using gstest::Packet;

namespace {

// Survey and batch-log lines are stamped with this counter, so scenarios set it before each draw
// or transfer they expect to see recorded.
void setVblank(std::uint64_t v) {
    std::lock_guard<std::mutex> lock(ps2_test::g_mutex);
    ps2_test::g_currentVblank = v;
}

// Wraps the writes in a single A+D tag and feeds it through the overload without a path index.
// Draws sent this way appear as path=2 in the expected keys.
void send(GS& gs, const std::vector<std::pair<std::uint8_t, std::uint64_t>>& writes) {
    Packet p;
    p.adTag(writes);
    gs.processGIFPacket(p.data(), p.size());
}

// The sideband flag must be set on the backend before ownership moves into the GS.
std::unique_ptr<GS> recordingGS(bool sideband = false) {
    auto owned = std::make_unique<gstest::RecordingBackend>();
    owned->wantsSideband = sideband;
    return std::make_unique<GS>(std::move(owned));
}

// Key for a point (PRIM 0) drawn with reset state. Frame pointers are printed in decimal and PSM
// fields as two hex digits.
const std::string kPointKey =
    "path=2 ctx=0 prim=0 iip=0 tme=0 fge=0 abe=0 aa1=0 fst=0 fix=0 frame=psm00,msk00000000,fbp0,fbw10 "
    "zbuf=psm00,zmsk0,zbp0 test=00000 alpha=0 fba=0 pabe=0 dthe=0 colclamp=0";
// Key for the sprite in SurveyDraws. Its TEX0 write has PSM 0x13, TW 8 and TH 7, so the texture
// shows as psm13 and 1<<8 x 1<<7 = 256x128.
const std::string kSpriteKey =
    "path=2 ctx=0 prim=6 iip=0 tme=1 fge=0 abe=0 aa1=0 fst=0 fix=0 frame=psm00,msk00000000,fbp0,fbw10 "
    "zbuf=psm00,zmsk0,zbp0 test=00000 alpha=0 fba=0 pabe=0 dthe=0 colclamp=0 "
    "tex=psm13,cpsm00,csm0,tfx0,tcc0,256x128,fbarea1,self0 tex1=0 clamp=wms0,wmt0 mip=0 texa=0,0,0";
// One key per XDIR value 0, 1 and 2 after BITBLTBUF DPSM 0x13 and TRXREG 64x32. Direction 1 adds
// sbp, and direction 2 adds both sbp and dbp.
const std::string kTransferKeys[] = {
    "dir=0 spsm=00 dpsm=13 size=64x32 dst_fbarea=1",
    "dir=1 spsm=00 dpsm=13 size=64x32 dst_fbarea=1 sbp=0",
    "dir=2 spsm=00 dpsm=13 size=64x32 dst_fbarea=1 sbp=0 dbp=0",
};

// Writes BITBLTBUF (DPSM in bits 56 and up) and TRXREG (width in the low word, height from bit
// 32), then TRXDIR three times, giving one transfer per direction.
void transfers(GS& gs) {
    send(gs, {{0x50, 0x13ull << 56}, {0x52, 64 | (32ull << 32)}, {0x53, 0}, {0x53, 1}, {0x53, 2}});
}

TEST(GSSurveyKeys, DrawAndTransferKeyFormats) {
    // Fields are set wider than their registers so the expected key shows the masking. FBA 3
    // prints 1, DTHE 3 prints 1 and COLCLAMP 2 prints 0. TEST prints 5000d and ALPHA keeps its low
    // 40 bits. TW 10 and TH 15 give 1024x32768.
    GSContext c;
    c.PSM = 0x02;
    c.FBMSK = 0xFF000000;
    c.FBP = 0x70;
    c.FBW = 10;
    c.ZPSM = 0x31;
    c.ZMSK = 1;
    c.ZBP = 0x96;
    c.TEST = 0xFFF5000Dull;
    c.ALPHA = 0x345678FF00000044ull;
    c.FBA = 3;
    // TBP0 equals FBP * 32, which is why the key reports self1.
    c.tex0.TBP0 = 0x70 * 32;
    c.tex0.PSM = 0x14;
    c.tex0.TW = 10;
    c.tex0.TH = 15;
    c.TEX1 = 0xFF123456789ull;
    // WMS is bits 0-1 and WMT is bits 2-3, so 0xE prints wms2,wmt3.
    c.CLAMP = 0xE;
    c.MIPTBP1 = 1;
    GSSurveyDraw d;
    d.path = 0;
    // 0x7FF sets every PRIM flag and the CTXT bit, so the key shows prim=7, ctx=1 and each flag as
    // 1.
    d.prim = decodePrimRegister(0x7FF);
    d.context = &c;
    d.PABE = 1;
    d.DTHE = 3;
    d.COLCLAMP = 2;
    d.TA0 = 1;
    d.AEM = 1;
    d.TA1 = 255;
    EXPECT_EQ(formatSurveyDrawKey(d),
              "path=0 ctx=1 prim=7 iip=1 tme=1 fge=1 abe=1 aa1=1 fst=1 fix=1 frame=psm02,mskff000000,fbp112,"
              "fbw10 zbuf=psm31,zmsk1,zbp150 test=5000d alpha=ff00000044 fba=1 pabe=1 dthe=1 colclamp=0 "
              "tex=psm14,cpsm00,csm0,tfx0,tcc0,1024x32768,fbarea1,self1 tex1=123456789 clamp=wms2,wmt3 "
              "mip=1 texa=1,1,255");
    GSTransferCommand t;
    t.XDIR = 3;
    t.DBP = 6720;
    t.SPSM = 0x1B;
    // For dir=3 the key has no sbp/dbp fields, so the DBP set above does not appear.
    EXPECT_EQ(formatSurveyTransferKey(t), "dir=3 spsm=1b dpsm=00 size=0x0 dst_fbarea=0");
}

TEST(GSSurveyKeys, PidReplacesOnlyTheFirstMarker) {
    // Only the first %p takes the pid; the second stays literal. A path with no marker comes back
    // unchanged.
    EXPECT_EQ(expandSurveyPath("/tmp/a_%p_%p.txt", 42), "/tmp/a_42_%p.txt");
    EXPECT_EQ(expandSurveyPath("/tmp/plain", 42), "/tmp/plain");
}

TEST(GSDebugRing, WrapsAndCountsFrames) {
    GSDebugRing ring;
    // Each push receives frame index i / 100. The ring keeps the last 512 of 600, so the oldest
    // value is 600 - 512 = 88.
    for (std::uint64_t i = 0; i < 600; ++i) ring.push(i / 100).value = i;
    EXPECT_EQ(ring.count, 512u);
    EXPECT_EQ(ring.at(0).value, 88u);
    EXPECT_EQ(ring.at(511).value, 599u);
    // Sequences start at 1, so the 600th push carries 600. Its frame index is 599 / 100 = 5.
    EXPECT_EQ(ring.at(511).sequence, 600u);
    EXPECT_EQ(ring.at(511).frameIndex, 5u);
    ring.clear();
    EXPECT_EQ(ring.count, 0u);
    // clear() restarts the sequence as well as the count.
    EXPECT_EQ(ring.push(7).sequence, 1u);
}

TEST(GSDebugRing, FrontEndRecordsTagsListedRegistersAndDraws) {
    auto gs = recordingGS();
    gs->setDebugEvents(true);
    // The draw event takes frameValue from kPrivFrame in this block.
    alignas(8) std::uint64_t block[kPrivRegCount] = {};
    block[kPrivFrame] = 9;
    gs->setPrivRegs(block);
    send(*gs, {{0x4C, 1}, {0x01, 0x80}, {0x00, 0}, {0x05, 0}});
    const GSDebugRing& r = gs->debugRing();
    ASSERT_EQ(r.count, 4u);  // tag, FRAME_1, PRIM, draw (RGBAQ and XYZ2 are not listed)
    EXPECT_EQ(r.at(0).kind, GSDebugEventKind::GifTag);
    EXPECT_EQ(r.at(0).nloop, 4u);
    // 80 bytes is one 16-byte tag plus four A+D quadwords.
    EXPECT_EQ(r.at(0).packetSize, 80u);
    EXPECT_EQ(r.at(1).kind, GSDebugEventKind::Register);
    EXPECT_EQ(r.at(1).address, 0x4Cu);
    EXPECT_EQ(r.at(2).address, 0x00u);
    EXPECT_EQ(r.at(3).kind, GSDebugEventKind::Draw);
    EXPECT_EQ(r.at(3).vertexCount, 1u);
    EXPECT_EQ(r.at(3).frameValue, 9u);
    // FBP 1 comes from the FRAME_1 write of value 1 that precedes the draw.
    EXPECT_EQ(r.at(3).context.FBP, 1u);
    // Clears the pointer given to the GS before the stack block ends.
    gs->setPrivRegs(nullptr);
}

TEST(GSBatchLogRecord, MergesRunsOfIdenticalKicks) {
    // The first two kicks differ only in position and depth, so they merge into n=2 with z=2..7.
    // 1.5 shows as 2 in the box. Changing TBP0 starts a new line, and finish() writes the run
    // still open.
    const std::string path = gstest::makeTempDir() + "/log.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    GSBatchLog log(f);
    GSBatchLogKick k;
    k.vblank = 3;
    k.x = 1.5f;
    k.y = 2.0f;
    k.z = 7.0;
    log.kick(k);
    k.x = -4.0f;
    k.z = 2.0;
    log.kick(k);
    k.TBP0 = 5;
    log.kick(k);
    log.finish();
    EXPECT_EQ(gstest::readFile(path),
              "3 path=0 fbp=0 prim=0 fst=0 tme=0 ctx=0 tbp=0 psm=0 n=2 box=-4,2,2,2 z=2..7\n"
              "3 path=0 fbp=0 prim=0 fst=0 tme=0 ctx=0 tbp=5 psm=0 n=1 box=-4,2,-4,2 z=2..2\n");
}

// ---- Child-process scenarios (run only inside runChild) ----

TEST(GSChildScenario, SurveyDraws) {
    // The point is drawn at vblank 5 and again at 9, so its line carries 5 and 9. The TEX0 value
    // gives TBP0 0x100, PSM 0x13, TW 8 and TH 7, matching kSpriteKey.
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    auto gs = recordingGS();
    setVblank(5);
    send(*gs, {{0x00, 0}, {0x05, 0}});
    setVblank(9);
    send(*gs, {{0x05, 0}});
    transfers(*gs);
    send(*gs, {{0x06, 0x100 | (0x13ull << 20) | (8ull << 26) | (7ull << 30)}, {0x00, 6 | (1 << 4)},
               {0x05, 0}, {0x05, gstest::xyz2(160, 160, 0)}});
}

TEST(GSChildScenario, SurveyWritesEvery600Vblanks) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    auto gs = recordingGS();
    setVblank(5);
    send(*gs, {{0x00, 0}, {0x05, 0}});
    GSStateSurvey* survey = gsStateSurvey();
    ASSERT_NE(survey, nullptr);
    // After one draw at vblank 5 nothing is on disk yet. Advancing to 700 makes the file hold the
    // point line.
    EXPECT_FALSE(std::filesystem::exists(survey->path()));
    setVblank(700);
    send(*gs, {{0x05, 0}});
    EXPECT_EQ(gstest::readFile(survey->path()), "draw\t2\t5\t700\t" + kPointKey + "\n");
    // Removes the file so the child leaves nothing behind.
    std::remove(survey->path().c_str());
}

TEST(GSChildScenario, SurveyEmptyAtFirstUse) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    // Emptying the variable before the survey's first use turns it off, even though the parent
    // passed a path.
    setenv("RT_GS_STATE_SURVEY", "", 1);
    auto gs = recordingGS();
    send(*gs, {{0x00, 0}, {0x05, 0}});
    transfers(*gs);
    EXPECT_EQ(gsStateSurvey(), nullptr);
}

TEST(GSChildScenario, SurveyNamedOnlyAfterStart) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    // The parent passes no variable; it is named here, after start. Only the transfer is expected
    // in the file, at vblank 0.
    setenv("RT_GS_STATE_SURVEY", (gstest::childOutDir() + "/late.txt").c_str(), 1);
    auto gs = recordingGS();
    send(*gs, {{0x00, 0}, {0x05, 0}});
    send(*gs, {{0x50, 0x13ull << 56}, {0x52, 64 | (32ull << 32)}, {0x53, 0}});
}

TEST(GSChildScenario, BatchLog) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    auto gs = recordingGS();
    setVblank(1);
    // XYOFFSET is 100,50 in 12.4 fixed point, so the vertex at 110,60 lands at 10,10. 120.25,55
    // lands at 20.25,5, shown as 20,5. Each XYZ2 kicks a point, giving n=2 with z=5..9.
    send(*gs, {{0x18, (100ull * 16) | ((50ull * 16) << 32)}, {0x00, 0},
               {0x05, gstest::xyz2(110 * 16, 60 * 16, 5)},
               {0x0D, gstest::xyz2(0, 0, 100)},  // XYZ3 does not draw and is not logged
               {0x05, gstest::xyz2(static_cast<std::uint16_t>(120.25 * 16), 55 * 16, 9)}});
    // TEX0 with TBP0 0x40 (64) and PSM 0x13 (19) starts a new batch line.
    send(*gs, {{0x06, 0x40 | (0x13ull << 20)}, {0x05, gstest::xyz2(110 * 16, 60 * 16, 1)}});
    setVblank(2);
    // Same state, but the new vblank starts a third line.
    send(*gs, {{0x05, gstest::xyz2(110 * 16, 60 * 16, 1)}});
}

TEST(GSChildScenario, WideDebugLines) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    auto gs = recordingGS(/*sideband=*/true);
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> sprite = {
        {0x00, 6 | (1 << 4)}, {0x05, 0}, {0x05, gstest::xyz2(640 * 16, 448 * 16, 0)}};
    // TBP0 7000 is the 0x1b58 seen in the parent's first-draw lines.
    send(*gs, {{0x06, 7000}});
    for (int frame = 0; frame < 2; ++frame) {
        // Each frame is reset, then filled by one full-screen 640x448 textured sprite.
        gs->resetWideFrame();
        send(*gs, sprite);
    }
    EXPECT_EQ(gs->wideLayout().shown43, 1);
    gs->resetWideFrame();
    Packet tri;
    tri.adTag({{0x00, 3}, {0x05, 0}, {0x05, gstest::xyz2(16, 0, 0)}, {0x05, gstest::xyz2(0, 16, 0)}});
    // A small triangle on path index 0 changes the verdict, so shown43 drops to 0.
    gs->processGIFPacket(0, tri.data(), tri.size());
    EXPECT_EQ(gs->wideLayout().shown43, 0);
}

class HistogramObserver final : public GSPacketObserver {};

TEST(GSChildScenario, MotionHistogram) {
    if (!gstest::inChild()) GTEST_SKIP() << "child-process scenario";
    auto gs = recordingGS(/*sideband=*/true);
    HistogramObserver obs;
    gs->setPacketObserver(&obs);
    dravo::gs::MotionTracker& tracker = dravo::gs::MotionTracker::instance();
    dravo::gs::MotionContext ctx;
    ctx.m1 = dravo::gs::Mat4::identity();
    ctx.m2 = dravo::gs::Mat4::identity();
    // Element 12 is the x translation of m2.
    ctx.m2[12] = -1.0;  // one pixel
    const std::uint32_t id = tracker.publish(ctx);
    tracker.setEnabled(true);
    const Packet select = gstest::motionContextPacket(id);
    // The selecting packet must go through path index 0 for the id to take effect.
    gs->processGIFPacket(0, select.data(), select.size());
    Packet p;
    // Three packed XYZ2 points. The histogram counts them only when RT_MOTION_DEBUG is set.
    p.tag(3, 0, 1, 0x5, true, 0);
    p.packed(gstest::packedXyz2(2048 * 16, 2048 * 16, 0).first, 0);
    p.packed(gstest::packedXyz2(2050 * 16, 2048 * 16, 0).first, 0);
    p.packed(gstest::packedXyz2(100, 2048 * 16, 0).first, 0);  // out of range: motion 0
    gs->processGIFPacket(0, p.data(), p.size());
    const bool on = std::getenv("RT_MOTION_DEBUG") != nullptr;
    const GSMotionHistogram& h = gs->motionState().histogram;
    EXPECT_EQ(h.total, on ? 3u : 0u);
    EXPECT_EQ(h.buckets[0], on ? 1u : 0u);
    EXPECT_EQ(h.buckets[2], on ? 2u : 0u);
}

// ---- Parent sides ----

class GSDiagnosticsChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Each parent test gets a fresh temp directory, passed to the child as its output
        // directory.
        dir = gstest::makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    std::string dir;
};

TEST_F(GSDiagnosticsChild, SurveyFileByteForByte) {
    const gstest::ChildResult r =
        gstest::runChild("SurveyDraws", dir, {{"RT_GS_STATE_SURVEY", dir + "/survey_%p_%p.txt"}});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    // Only the first %p becomes the child's pid.
    const std::string file = dir + "/survey_" + std::to_string(r.pid) + "_%p.txt";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(gstest::readFile(file), "draw\t2\t5\t9\t" + kPointKey + "\n" +     //
                                          "draw\t2\t9\t9\t" + kSpriteKey + "\n" +  //
                                          "xfer\t1\t9\t9\t" + kTransferKeys[0] + "\n" +
                                          "xfer\t1\t9\t9\t" + kTransferKeys[1] + "\n" +
                                          "xfer\t1\t9\t9\t" + kTransferKeys[2] + "\n");
}

TEST_F(GSDiagnosticsChild, SurveyPeriodicWrite) {
    const gstest::ChildResult r =
        gstest::runChild("SurveyWritesEvery600Vblanks", dir, {{"RT_GS_STATE_SURVEY", dir + "/periodic.txt"}});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

TEST_F(GSDiagnosticsChild, SurveyOffWhenEmptyAtFirstUse) {
    const gstest::ChildResult r =
        gstest::runChild("SurveyEmptyAtFirstUse", dir, {{"RT_GS_STATE_SURVEY", dir + "/never.txt"}});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.txt"));
    // The whole directory stays empty, not just the named file.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(GSDiagnosticsChild, SurveyNamedAfterStartRecordsOnlyTransfers) {
    // No variables are passed; the child sets RT_GS_STATE_SURVEY itself.
    const gstest::ChildResult r = gstest::runChild("SurveyNamedOnlyAfterStart", dir, {});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(gstest::readFile(dir + "/late.txt"), "xfer\t1\t0\t0\t" + kTransferKeys[0] + "\n");
}

TEST_F(GSDiagnosticsChild, BatchLogFileByteForByte) {
    const gstest::ChildResult r = gstest::runChild("BatchLog", dir, {{"RT_GS_BATCH_LOG", dir + "/batch.txt"}});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(gstest::readFile(dir + "/batch.txt"),
              "1 path=2 fbp=0 prim=0 fst=0 tme=0 ctx=0 tbp=0 psm=0 n=2 box=10,5,20,10 z=5..9\n"
              "1 path=2 fbp=0 prim=0 fst=0 tme=0 ctx=0 tbp=64 psm=19 n=1 box=10,10,10,10 z=1..1\n"
              "2 path=2 fbp=0 prim=0 fst=0 tme=0 ctx=0 tbp=64 psm=19 n=1 box=10,10,10,10 z=1..1\n");
}

TEST_F(GSDiagnosticsChild, BatchLogNeedsTheVariableAtStart) {
    // Without the variable at start nothing is logged (and no file is made).
    const gstest::ChildResult r = gstest::runChild("BatchLog", dir, {});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(GSDiagnosticsChild, WideDebugVerdictsAndFirstDraws) {
    const std::string firstDraw =
        "[wide] first draw: path 2 prim 6 tme 1 abe 0 ctxt 0 tbp 0x1b58 box 0..640 x 0..448\n";
    const std::string verdict = "[wide] 2D-backed: shown 4:3\n";
    const std::string driving = "[wide] driving: shown wide\n";
    const std::string path1 = "[wide] first draw: path 0 prim 3 tme 0 abe 0 ctxt 0 tbp 0x1b58 box 0..1 x 0..1\n";
    struct Case {
        const char* level;
        std::string expected;
    };
    // Level 1 prints only verdicts. Level 2 also prints a first-draw line per wide frame: two
    // sprite frames, then the triangle. Level 0 prints nothing.
    const Case cases[] = {
        {"1", verdict + driving},
        {"2", firstDraw + verdict + firstDraw + path1 + driving},
        {"0", ""},
    };
    for (const Case& c : cases) {
        const gstest::ChildResult r = gstest::runChild("WideDebugLines", dir, {{"RT_WIDE_DEBUG", c.level}});
        ASSERT_EQ(r.exitCode, 0) << r.stderrText;
        EXPECT_EQ(r.stderrText, c.expected) << "RT_WIDE_DEBUG=" << c.level;
    }
}

TEST_F(GSDiagnosticsChild, MotionHistogramOnlyWhenAsked) {
    // Runs once with the variable and once without. The child chooses its expected counts from
    // getenv.
    for (const char* value : {static_cast<const char*>("1"), static_cast<const char*>(nullptr)}) {
        std::vector<std::pair<std::string, std::string>> env;
        if (value) env.emplace_back("RT_MOTION_DEBUG", value);
        const gstest::ChildResult r = gstest::runChild("MotionHistogram", dir, env);
        EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    }
}

}  // namespace
