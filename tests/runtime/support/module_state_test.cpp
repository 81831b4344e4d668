#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "runtime/support/hle/ps2_hle_modules.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

namespace {

using Regs = std::unordered_map<uint32_t, uint32_t>;

const Regs kDefaultSifRegs = {{4, 0x20000}, {0x80000000u, 0}, {0x80000001u, 0}, {0x80000002u, 0}};

TEST(ModuleState, SifRegistersAtStartUp) {
    EXPECT_IN_CHILD(([] {
                        const auto regs = ps2_stubs::sifRegisters();
                        std::fprintf(stderr, "entries=%zu boot=0x%x\n", regs.size(),
                                     regs.count(4) ? regs.at(4) : 0u);
                        return regs == kDefaultSifRegs;
                    }),
                    "entries=4 boot=0x20000");
}

TEST(ModuleState, SifResetRestoresTheDefaults) {
    ps2_stubs::sifWriteRegister(ps2_stubs::kSifRegBootStatus, 0x12345);
    ps2_stubs::sifWriteRegister(0x80000010u, 7);
    EXPECT_EQ(ps2_stubs::sifRegisters().size(), 5u);
    ps2_stubs::sifResetRegisters();
    EXPECT_EQ(ps2_stubs::sifRegisters(), kDefaultSifRegs);
}

// The shared variables are one object for every module that includes them;
// the per-module state is a separate object in each module.
TEST(ModuleState, SharedVariablesHaveOneAddressPerModuleStateHasMany) {
    std::set<const void*> shared, perModule, lastItems;
    std::set<std::string> names;
    int including = 0;
    for (auto probe : ps2_hle::moduleProbes()) {
        const auto info = probe();
        SCOPED_TRACE(info.name);
        names.insert(info.name);
        EXPECT_TRUE(info.perModuleEmpty);
        perModule.insert(info.perModuleState);
        lastItems.insert(info.perModuleLastItem);
        if (info.sharedRpcServers != nullptr) {
            ++including;
            shared.insert(info.sharedRpcServers);
        }
    }
    EXPECT_EQ(names.size(), 19u);
    EXPECT_EQ(perModule.size(), 19u);
    EXPECT_EQ(lastItems.size(), 19u);
    EXPECT_EQ(including, 10);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(*shared.begin(), static_cast<const void*>(&g_rpc_servers));
}

TEST(ModuleState, SharedAndModuleContainersStartEmpty) {
    EXPECT_IN_CHILD(([] {
                        const bool sharedEmpty = g_rpc_servers.empty() && g_rpc_clients.empty() &&
                                                 g_bootmode_addresses.empty() && g_host_base.empty() &&
                                                 g_cdrom_base.empty() && g_host_cwd.empty() && g_cdrom_cwd.empty() &&
                                                 g_ps2_cwd_device.empty() && g_sif_modules_by_id.empty() &&
                                                 g_sif_module_id_by_path.empty() &&
                                                 g_rpc_servers.max_load_factor() == 1.0f;
                        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
                        const auto& mpeg = ps2_stubs::g_mpeg_stub_state;
                        const bool mpegOk = !mpeg.initialized && mpeg.nextHandle == 1 && mpeg.frameCount == 0 &&
                                            mpeg.buffers.empty() && mpeg.playbacks.empty();
                        const bool vagOk = ps2_syscalls::g_vagAccum.empty();
                        const bool deci2Ok = ps2_deci2::sessionCount() == 0;
                        std::fprintf(stderr, "shared=%d mpeg=%d vag=%d deci2=%d\n", sharedEmpty, mpegOk, vagOk,
                                     deci2Ok);
                        return sharedEmpty && mpegOk && vagOk && deci2Ok;
                    }),
                    "shared=1 mpeg=1 vag=1 deci2=1");
}

TEST(ModuleState, AudioOutputAndMemoryCardPortsStartZeroed) {
    const auto samples = ps2_audio_out::outputSnapshot();
    ASSERT_EQ(samples.size(), 48000u);
    EXPECT_EQ(samples.size() * sizeof(int16_t), 96000u);
    for (int16_t s : samples) {
        ASSERT_EQ(s, 0);
    }
    for (const auto& port : ps2_stubs::memoryCardPorts()) {
        EXPECT_EQ(port.type, 0u);
        EXPECT_EQ(port.freeClusters, 0u);
        EXPECT_EQ(port.formatted, 0u);
        EXPECT_EQ(port.lastResult, 0u);
    }
}

}  // namespace

namespace {

// The link map of a partial link of `archives` that asks for linkAllModules
// (its mangled name) and nothing else, or "" with the failed command.
std::string linkMapForLinkAllModules(const std::string& archives, std::string& failed) {
    char dir[] = "/tmp/module_state_link_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        failed = "mkdtemp";
        return {};
    }
    const std::string map = std::string(dir) + "/link.map";
    const std::string command = "ld -r -u _ZN17ps2_runtime_state14linkAllModulesEv -Map='" + map + "' -o '" +
                                dir + "/linked.o' " + archives;
    const int status = std::system(command.c_str());
    std::ostringstream text;
    text << std::ifstream(map).rdbuf();
    std::filesystem::remove_all(dir);
    if (status != 0) failed = command;
    return text.str();
}

// The archive members that a link map names.
std::set<std::string> linkedMembers(const std::string& map) {
    std::set<std::string> linked;
    const std::regex member(R"(\.a\(([^)]+\.o)\))");
    for (std::sregex_iterator it(map.begin(), map.end(), member), end; it != end; ++it) linked.insert((*it)[1]);
    return linked;
}

// A static link takes a member of the support library only when something
// refers to it, and with the member its state built at start-up. A program
// whose main calls linkAllModules() alone must get every source of the
// library that builds such state; the log (created on first use) and the
// archive primitives (no state) come with whoever uses them. The references
// must survive every optimisation level: the library as built is checked, and
// so is the runtime-state source compiled at -O0, -O1, -O2, -O3 and -Os, each
// placed ahead of the library so that its copy of linkAllModules is the one
// taken.
TEST(ModuleState, LinkAllModulesTakesEveryModuleWithStateIntoAStaticLink) {
    if (std::system("command -v ld > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ld on PATH";
    std::vector<std::string> anchors = {""};  // "": the library's own copy
    std::stringstream list(ANCHOR_ARCHIVES);
    for (std::string anchor; std::getline(list, anchor, ',');) anchors.push_back(anchor);
    EXPECT_EQ(anchors.size(), 6u);

    for (const std::string& anchor : anchors) {
        const std::string archives = (anchor.empty() ? "" : "'" + anchor + "' ") + "'" SUPPORT_ARCHIVE "'";
        SCOPED_TRACE(archives);
        std::string failed;
        const std::string map = linkMapForLinkAllModules(archives, failed);
        ASSERT_EQ(failed, "");
        if (!anchor.empty()) {
            EXPECT_NE(map.find(anchor + "(ps2_runtime_state.cpp.o)"), std::string::npos)
                << "linkAllModules was not taken from " << anchor;
        }
        const std::set<std::string> linked = linkedMembers(map);
        size_t modules = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE_DIR "/runtime/support")) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".cpp" || name == "ps2_log.cpp" || name == "state_archive.cpp") continue;
            ++modules;
            EXPECT_EQ(linked.count(name + ".o"), 1u) << name << " is not linked";
        }
        // The 19 emulation modules, their probes, the runtime state itself, the
        // save-state, test-harness, Deci2 session, audio output and VAG sources.
        EXPECT_EQ(modules, 26u);
    }
}

}  // namespace
