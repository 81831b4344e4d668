/*
 * Holds the GS debug aids: a fixed ring of recent events tagged with frame numbers, a survey that
 * counts each distinct draw or transfer key with its first and last vblank, and a batch log. The
 * batch log merges runs of matching kicks into one line with their bounding box. The survey and
 * the log are created on first use from environment variables and are written out at process exit
 * through atexit handlers. The survey's maps are guarded by its own mutex; the ring and the batch
 * log take no lock.
 */
#include "runtime/gs/gs_diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/support/ps2_test.h"

namespace {

// Start-time switches: whether each diagnostic variable was set when the
// process started. Their values are read again when the aid is first used.
const bool g_surveySetAtStart = std::getenv("RT_GS_STATE_SURVEY") != nullptr;
// The batch log is made only when this variable was set at start and is still non-empty at first
// use.
const bool g_batchLogSetAtStart = std::getenv("RT_GS_BATCH_LOG") != nullptr;

}  // namespace

void GSDebugRing::clear() {
    writeIndex = 0;
    count = 0;
    // Sequence numbers start again at 1, and -1 marks that no frame value has been seen yet.
    sequence = 1;
    frameIndex = 0;
    lastFrameValue = -1;
}

GSDebugEvent& GSDebugRing::push(std::uint64_t frameValue) {
    const std::int64_t value = static_cast<std::int64_t>(frameValue);
    // frameIndex steps only when the frame value changes after the first one. Example: values 5,
    // 5, 7 get indices 0, 0, 1.
    if (value != lastFrameValue) {
        if (lastFrameValue != -1) ++frameIndex;
        lastFrameValue = value;
    }
    GSDebugEvent& e = events[writeIndex];
    e = GSDebugEvent{};
    e.sequence = sequence++;
    e.frameValue = frameValue;
    e.frameIndex = frameIndex;
    // When full, the oldest slot is overwritten and count stays at kSize.
    writeIndex = (writeIndex + 1) % kSize;
    if (count < kSize) ++count;
    return e;
}

const GSDebugEvent& GSDebugRing::at(std::uint32_t i) const {
    // Index 0 is the oldest event held; i is taken modulo kSize and is not checked against count.
    const std::uint32_t oldest = (writeIndex + kSize - count) % kSize;
    return events[(oldest + i) % kSize];
}

std::string formatSurveyDrawKey(const GSSurveyDraw& d) {
    const GSContext& c = *d.context;
    char buf[512];
    int n = std::snprintf(
        buf, sizeof buf,
        "path=%u ctx=%d prim=%u iip=%d tme=%d fge=%d abe=%d aa1=%d fst=%d fix=%d "
        "frame=psm%02x,msk%08x,fbp%u,fbw%u zbuf=psm%02x,zmsk%d,zbp%u test=%05llx alpha=%llx "
        "fba=%llu pabe=%d dthe=%llu colclamp=%llu",
        d.path, d.prim.CTXT, unsigned{d.prim.prim}, d.prim.IIP, d.prim.TME, d.prim.FGE, d.prim.ABE,
        d.prim.AA1, d.prim.FST, d.prim.FIX, unsigned{c.PSM}, c.FBMSK, c.FBP, c.FBW,
        unsigned{c.ZPSM}, c.ZMSK, c.ZBP, static_cast<unsigned long long>(c.TEST & 0x7FFFF),
        static_cast<unsigned long long>(c.ALPHA & 0xFF000000FFull),
        static_cast<unsigned long long>(c.FBA & 1), d.PABE,
        static_cast<unsigned long long>(d.DTHE & 1), static_cast<unsigned long long>(d.COLCLAMP & 1));
    // An encoding error yields an empty key.
    if (n < 0) return {};
    // The texture part is appended only when the first part left room; snprintf truncates what
    // does not fit.
    if (d.prim.TME && n <= 511) {
        const GSTex0Reg& t = c.tex0;
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n),
                      " tex=psm%02x,cpsm%02x,csm%u,tfx%u,tcc%u,%ux%u,fbarea%d,self%d tex1=%llx "
                      "clamp=wms%llu,wmt%llu mip=%d texa=%u,%d,%u",
                      unsigned{t.PSM}, unsigned{t.CPSM}, unsigned{t.CSM}, unsigned{t.TFX},
                      unsigned{t.TCC}, 1u << t.TW, 1u << t.TH, t.TBP0 < 6720 ? 1 : 0,
                      t.TBP0 == c.FBP * 32 ? 1 : 0,
                      static_cast<unsigned long long>(c.TEX1 & 0xFFFFFFFFFull),
                      static_cast<unsigned long long>(c.CLAMP & 3),
                      static_cast<unsigned long long>((c.CLAMP >> 2) & 3),
                      c.MIPTBP1 != 0 ? 1 : 0, unsigned{d.TA0}, d.AEM, unsigned{d.TA1});
    }
    return std::string(buf);
}

std::string formatSurveyTransferKey(const GSTransferCommand& t) {
    char suffix[64] = "";
    // The source base is added for local-to-host transfers, and both bases for local-to-local
    // ones.
    if (t.XDIR == 1)
        std::snprintf(suffix, sizeof suffix, " sbp=%u", t.SBP);
    else if (t.XDIR == 2)
        std::snprintf(suffix, sizeof suffix, " sbp=%u dbp=%u", t.SBP, t.DBP);
    char buf[256];
    std::snprintf(buf, sizeof buf, "dir=%u spsm=%02x dpsm=%02x size=%ux%u dst_fbarea=%d%s", t.XDIR,
                  unsigned{t.SPSM}, unsigned{t.DPSM}, unsigned{t.RRW}, unsigned{t.RRH},
                  t.DBP < 6720 ? 1 : 0, suffix);
    return std::string(buf);
}

std::string expandSurveyPath(const std::string& path, long pid) {
    std::string out = path;
    const std::size_t at = out.find("%p");
    // Only the first "%p" is replaced. Example: "gs_%p.tsv" with pid 42 gives "gs_42.tsv".
    if (at != std::string::npos) out.replace(at, 2, std::to_string(pid));
    return out;
}

GSStateSurvey::GSStateSurvey(std::string path) : path_(std::move(path)) {}

namespace {

void recordEntry(std::map<std::string, GSStateSurvey::Entry>& map, const std::string& key,
                 std::uint64_t vblank) {
    // operator[] creates an Entry the first time a key is seen.
    GSStateSurvey::Entry& e = map[key];
    e.count += 1;
    e.first = std::min(e.first, vblank);
    e.last = std::max(e.last, vblank);
}

constexpr std::uint64_t kSurveyWriteInterval = 600;

}  // namespace

void GSStateSurvey::recordDraw(const std::string& key, std::uint64_t vblank) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordEntry(draws_, key, vblank);
    // Only draws trigger the periodic rewrite, at most once every kSurveyWriteInterval vblanks;
    // transfers are saved with the next rewrite.
    if (vblank >= lastWrite_ + kSurveyWriteInterval) {
        lastWrite_ = vblank;
        writeLocked();
    }
}

void GSStateSurvey::recordTransfer(const std::string& key, std::uint64_t vblank) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordEntry(transfers_, key, vblank);
}

void GSStateSurvey::write() {
    std::lock_guard<std::mutex> lock(mutex_);
    writeLocked();
}

void GSStateSurvey::writeLocked() {
    // The whole file is rewritten each time; if it cannot be opened, the write is skipped.
    std::FILE* f = std::fopen(path_.c_str(), "w");
    if (!f) return;
    const auto dump = [f](const char* kind, const std::map<std::string, Entry>& map) {
        // One tab-separated line per key: kind, count, first vblank, last vblank and key, in key
        // order.
        for (const auto& [key, e] : map)
            std::fprintf(f, "%s\t%llu\t%llu\t%llu\t%s\n", kind,
                         static_cast<unsigned long long>(e.count),
                         static_cast<unsigned long long>(e.first),
                         static_cast<unsigned long long>(e.last), key.c_str());
    };
    dump("draw", draws_);
    dump("xfer", transfers_);
    std::fclose(f);
}

GSBatchLog::GSBatchLog(std::FILE* file) : file_(file) {}

void GSBatchLog::printRecord() {
    if (!active_ || !file_) return;
    std::fprintf(file_,
                 "%llu path=%u fbp=%u prim=%u fst=%d tme=%d ctx=%d tbp=%u psm=%u n=%u "
                 "box=%.0f,%.0f,%.0f,%.0f z=%.0f..%.0f\n",
                 static_cast<unsigned long long>(rec_.vblank), rec_.path, rec_.FBP, rec_.prim,
                 rec_.FST, rec_.TME, rec_.CTXT, rec_.TBP0, rec_.TPSM, count_, minX_, minY_, maxX_,
                 maxY_, minZ_, maxZ_);
}

void GSBatchLog::kick(const GSBatchLogKick& k) {
    // A kick extends the current run only when every identifying field, the vblank included,
    // matches.
    const bool same = active_ && k.vblank == rec_.vblank && k.path == rec_.path &&
                      k.FBP == rec_.FBP && k.prim == rec_.prim && k.FST == rec_.FST &&
                      k.TME == rec_.TME && k.CTXT == rec_.CTXT && k.TBP0 == rec_.TBP0;
    if (same) {
        count_ += 1;
        minX_ = std::min(minX_, k.x);
        maxX_ = std::max(maxX_, k.x);
        minY_ = std::min(minY_, k.y);
        maxY_ = std::max(maxY_, k.y);
        minZ_ = std::min(minZ_, k.z);
        maxZ_ = std::max(maxZ_, k.z);
        return;
    }
    // Any other kick prints the finished run and starts a new one with this kick's position as its
    // box.
    printRecord();
    active_ = 1;
    rec_ = k;
    count_ = 1;
    minX_ = maxX_ = k.x;
    minY_ = maxY_ = k.y;
    minZ_ = maxZ_ = k.z;
}

void GSBatchLog::finish() {
    // Prints the last open run before closing the file; after this, printRecord writes nothing.
    printRecord();
    active_ = 0;
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

GSStateSurvey* gsStateSurvey() {
    // The static is initialised once, even with several threads; a variable that is unset or empty
    // leaves the survey null for the rest of the process.
    static GSStateSurvey* const survey = []() -> GSStateSurvey* {
        const char* v = std::getenv("RT_GS_STATE_SURVEY");
        if (!v || !*v) return nullptr;
        static GSStateSurvey instance(expandSurveyPath(v, static_cast<long>(getpid())));
        // Registered once the survey is fully built, so it runs before its destructor.
        std::atexit([] { gsStateSurvey()->write(); });
        return &instance;
    }();
    return survey;
}

GSBatchLog* gsBatchLog() {
    static GSBatchLog* const log = []() -> GSBatchLog* {
        if (!g_batchLogSetAtStart) return nullptr;
        const char* v = std::getenv("RT_GS_BATCH_LOG");
        if (!v || !*v) return nullptr;
        // A file that cannot be opened leaves the log null for good.
        std::FILE* f = std::fopen(v, "w");
        if (!f) return nullptr;
        static GSBatchLog instance(f);
        std::atexit([] { gsBatchLog()->finish(); });
        return &instance;
    }();
    return log;
}

// Reports only whether the survey variable was set at start; gsStateSurvey checks the variable's
// current value itself.
bool gsSurveyDrawsAtStart() { return g_surveySetAtStart; }

std::uint64_t gsCurrentVblank() {
    // The vblank counter is read under the test support's mutex.
    std::lock_guard<std::mutex> lock(ps2_test::g_mutex);
    return ps2_test::g_currentVblank;
}
