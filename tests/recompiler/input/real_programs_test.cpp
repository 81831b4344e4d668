// Real programs written by others (stripped, so discovery rests on the code
// scan), and compiler output whose symbol table is the truth the scan of its
// stripped copy is measured against.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "elf_test_support.h"
#include "oracle_files.h"
#include "recompiler/input/elf_parser.h"

using namespace elftest;
using cindral::ElfParser;
using cindral::Function;
using cindral::Section;

namespace {

// FNV-1a over the starts, little-endian.
uint64_t hashStarts(const std::vector<Function>& functions) {
    uint64_t h = 1469598103934665603ull;
    for (const Function& f : functions)
        for (int i = 0; i < 4; ++i) {
            h ^= (f.start >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    return h;
}

struct RealProgram {
    const char* path;  // under the fixtures directory; "examples/" and a name for a built example
    size_t functions;
    uint64_t startsHash;
};

// Function counts and start hashes of the code scan over each program. A
// change here changes what the scan finds: explain it in the commit.
const RealProgram kRealPrograms[] = {
{"ee-elf/homebrew/console_demo.elf", 375, 0x78577973ba02401eull},
    {"ee-elf/homebrew/cubes_demo.elf", 422, 0xecc7c92ed0f5ef64ull},
    {"ee-hwtests/ee/alu.elf", 154, 0xaf5e0a8f5710f148ull},
    {"ee-hwtests/ee/branch.elf", 142, 0x12d29d61e18de542ull},
    {"ee-hwtests/ee/branchdelay.elf", 131, 0xfe914cd64b0841bbull},
    {"ee-hwtests/ee/lsu.elf", 269, 0xa972a5c722a5891dull},
    {"ee-hwtests/ee/lsudelay.elf", 120, 0x207d593f1891efdull},
    {"ee-hwtests/ee/muldiv.elf", 149, 0x9fa2235341aed584ull},
    {"ee-hwtests/ee_fpu/arithmetic.elf", 131, 0x599e55e250972213ull},
    {"ee-hwtests/ee_fpu/branch.elf", 123, 0x77b896c83e891e3full},
    {"ee-hwtests/ee_fpu/branchdelay.elf", 121, 0x10e887d171736ac4ull},
    {"ee-hwtests/ee_fpu/compare.elf", 126, 0x1334836b40b82320ull},
    {"ee-hwtests/ee_fpu/convert.elf", 124, 0xec9d9359e503401aull},
    {"ee-hwtests/ee_fpu/fcr.elf", 133, 0x46fd22324d29702cull},
    {"ee-hwtests/ee_fpu/muldiv.elf", 129, 0xdb77c42f6cd86a5dull},
    {"ee-hwtests/ee_fpu/sqrt.elf", 124, 0x48b284f51819d661ull},
    {"ee-hwtests/ee_fpu/transfer.elf", 128, 0x73d76da7028a6afaull},
    {"ee-hwtests/ee_simd/arithmetic.elf", 144, 0x231c743ea67597d2ull},
    {"ee-hwtests/ee_simd/compare.elf", 125, 0xa12683e847812a0eull},
    {"ee-hwtests/ee_simd/funnel.elf", 258, 0x49c51252cbc6942eull},
    {"ee-hwtests/ee_simd/logic.elf", 133, 0x5fb20f0fe1666565ull},
    {"ee-hwtests/ee_simd/muldiv.elf", 142, 0xa9afaf58e70b77f9ull},
    {"ee-hwtests/ee_simd/shuffle.elf", 141, 0x2d276d6efeabd963ull},
    {"ee-hwtests/vu0_macro/integer.elf", 243, 0xa1b542872c690a3bull},
    {"ee-hwtests/vu0_macro/transfer.elf", 258, 0xdd7b19fcb6d398c1ull},
    {"vu-hwtests/games/triace.elf", 507, 0xf01b669cfb689ff7ull},
    {"vu-hwtests/lower/branch.elf", 511, 0x0da3db32c6d3386eull},
    {"vu-hwtests/lower/efu.elf", 512, 0x8c913da953c727cdull},
    {"vu-hwtests/lower/fdivdelay.elf", 521, 0xf6869f13589d34c0ull},
    {"vu-hwtests/lower/integer.elf", 491, 0x20453201b2f1c5e8ull},
    {"vu-hwtests/lower/random.elf", 512, 0x4445700c770229a8ull},
    {"vu-hwtests/upper/clip.elf", 513, 0xb41a4afb3fb4f67bull},
    {"examples/hello", 5, 0xabcb8686f7e14ef6ull},
    {"examples/vu1", 1, 0x311de6a08673fea3ull},
};

// Starts found since a store in the delay slot of a branch or jump counts as
// a use of the address it stores. The recorded counts and hashes are those of
// the lists without them: apart from these, every list is as it was.
struct AddedStart {
    const char* path;
    uint32_t start;
    const char* reason;
};
const AddedStart kAddedStarts[] = {
    {"ee-elf/homebrew/console_demo.elf", 0x107c08, "address in $s3, stored in the delay slot of the b at 0x104644"},
    {"ee-elf/homebrew/console_demo.elf", 0x107c10, "address in $s4, stored in the delay slot of the b at 0x104634"},
    {"ee-elf/homebrew/console_demo.elf", 0x107db0, "address in $s5, stored in the delay slot of the b at 0x104620"},
    {"ee-elf/homebrew/cubes_demo.elf", 0x107c08, "address in $s3, stored in the delay slot of the b at 0x104644"},
    {"ee-elf/homebrew/cubes_demo.elf", 0x107c10, "address in $s4, stored in the delay slot of the b at 0x104634"},
    {"ee-elf/homebrew/cubes_demo.elf", 0x107db0, "address in $s5, stored in the delay slot of the b at 0x104620"},
};

// Sections, ordering and placement of the function list of the program at
// `path`, and its count and start hash (without the added starts) against the
// row recorded for `label`.
void expectFunctionListHolds(const std::string& label, const std::string& path,
                             const std::map<std::string, const RealProgram*>& recorded) {
    SCOPED_TRACE(label);
    ElfParser parser(path);
    ASSERT_TRUE(parser.parse());
    expectSectionsMatchReadelf(parser.getSections(), path);

    const std::vector<Function> functions = parser.extractFunctions();
    ASSERT_FALSE(functions.empty());
    const auto& sections = parser.getSections();
    bool entryFound = false;
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function& f = functions[i];
        if (i > 0) {
            EXPECT_LT(functions[i - 1].start, f.start);
        }
        EXPECT_EQ(f.start % 4, 0u);
        EXPECT_GT(f.end, f.start);
        EXPECT_TRUE(std::any_of(sections.begin(), sections.end(), [&](const Section& s) {
            return s.isCode && f.start >= s.address && uint64_t(f.start) < uint64_t(s.address) + s.size;
        })) << std::hex << f.start;
        entryFound |= f.start == parser.getEntryPoint();
    }
    EXPECT_TRUE(entryFound);

    std::vector<Function> recordedPart = functions;
    for (const AddedStart& added : kAddedStarts) {
        if (label != added.path) continue;
        const auto it = std::find_if(recordedPart.begin(), recordedPart.end(),
                                     [&](const Function& f) { return f.start == added.start; });
        if (it == recordedPart.end()) {
            ADD_FAILURE() << "added start 0x" << std::hex << added.start << " missing (" << added.reason << ")";
            continue;
        }
        recordedPart.erase(it);
    }
    const uint64_t hash = hashStarts(recordedPart);
    auto it = recorded.find(label);
    if (it == recorded.end()) {
        ADD_FAILURE() << "not recorded: {\"" << label << "\", " << recordedPart.size() << ", 0x" << std::hex << hash
                      << "ull},";
        return;
    }
    EXPECT_EQ(recordedPart.size(), it->second->functions);
    EXPECT_EQ(hash, it->second->startsHash) << "{\"" << label << "\", " << recordedPart.size() << ", 0x"
                                            << std::hex << hash << "ull},";
}

}  // namespace

TEST(RealPrograms, SectionsAndFunctionListsHold) {
    REQUIRE_ORACLE_FILES();
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(FIXTURES_DIR))) {
        if (entry.is_regular_file() && entry.path().extension() == ".elf")
            found.push_back(std::filesystem::relative(entry.path(), FIXTURES_DIR).string());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found.size(), 32u);
    std::map<std::string, const RealProgram*> recorded;
    for (const RealProgram& r : kRealPrograms) recorded[r.path] = &r;

    for (const std::string& rel : found) expectFunctionListHolds(rel, std::string(FIXTURES_DIR) + "/" + rel, recorded);
    for (const char* example : {"hello", "vu1"})
        expectFunctionListHolds(std::string("examples/") + example, fixturePath(example), recorded);
}

TEST(DiscoveryAccuracy, StrippedCompilerOutputAgainstItsSymbols) {
    struct Row {
        const char* name;
        size_t trueStarts;
        size_t foundFloor;   // true starts the scan finds: may only rise
        size_t falseStarts;  // discovered starts that are no function's start
    };
    // Every false start is a case label of a switch statement: the compiler's
    // jump tables are code pointers in read-only data that sit close together
    // and point at code that returns or jumps within a few words, which the
    // data-table rule takes for a table of functions.
    const Row rows[] = {
        {"discovery_O1", 283, 283, 102},
        {"discovery_O2", 283, 283, 180},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElfParser truthParser(fixturePath(row.name));
        ASSERT_TRUE(truthParser.parse());
        std::map<uint32_t, std::string> truth;
        for (const cindral::Symbol& s : truthParser.getSymbols())
            if (s.isFunction && s.size > 0) truth[s.address] = s.name;

        ElfParser stripped(fixturePath(std::string(row.name) + ".stripped"));
        ASSERT_TRUE(stripped.parse());
        EXPECT_TRUE(stripped.getSymbols().empty());
        size_t hits = 0;
        std::vector<std::string> falseStarts;
        for (const Function& f : stripped.getParsedFunctions()) {
            if (truth.count(f.start)) {
                ++hits;
                continue;
            }
            auto owner = truth.upper_bound(f.start);
            ASSERT_NE(owner, truth.begin());
            --owner;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s+0x%x", owner->second.c_str(), f.start - owner->first);
            falseStarts.push_back(buf);
            EXPECT_EQ(owner->second.rfind("switcher_", 0), 0u) << buf;
        }
        std::cout << row.name << ": found " << hits << " of " << truth.size() << " true starts ("
                  << (100.0 * double(hits) / double(truth.size())) << "%), " << falseStarts.size()
                  << " false starts:";
        for (const std::string& s : falseStarts) std::cout << ' ' << s;
        std::cout << '\n';
        EXPECT_EQ(truth.size(), row.trueStarts);
        EXPECT_GE(hits, row.foundFloor);
        EXPECT_EQ(falseStarts.size(), row.falseStarts);
    }
}
