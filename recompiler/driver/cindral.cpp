/*
 * Builds the state a recompile run starts from. initialize reads the configuration and turns its
 * skip, stub and entry-point selectors into name and address sets. It then parses the ELF, fills
 * functions, symbols, sections and relocations, and sets up the decoder and the code generator
 * from them. Problems become events on reporter, and any std::exception thrown on the way becomes
 * an "initialize" error and a false return. outputWorkerCount reads the loaded config, so it
 * reflects the configuration only after initialize.
 */
#include "recompiler/driver/cindral.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "recompiler/driver/function_selector.h"
#include "recompiler/driver/output_naming.h"
#include "recompiler/model/host_concurrency.h"

namespace cindral {

namespace {

using Severity = RecompilerReporter::Severity;

template <typename Container>
void setUnitLoadFactor(Container& container) {
    container.max_load_factor(1.0f);
}

// Every word of an initializer table except 0 and 0xFFFFFFFF; a trailing
// partial word is ignored.
void collectInitializerWords(const Section& section, std::unordered_set<uint32_t>& targets) {
    // Null data or fewer than 4 bytes adds nothing; a size of 10 reads the words at offsets 0 and
    // 4 and ignores bytes 8 and 9.
    if (section.data == nullptr || section.size < 4) return;
    for (uint64_t offset = 0; offset + 4 <= section.size; offset += 4) {
        const uint8_t* p = section.data + offset;
        // Words are assembled little-endian; repeated words collapse in the set.
        const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24;
        if (word != 0 && word != 0xFFFFFFFFu) targets.insert(word);
    }
}

bool isInitializerTable(const std::string& name) {
    // Exact section names only.
    return name == ".preinit_array" || name == ".init_array" || name == ".ctors";
}

// A stub or entry address names the first instruction of guest code, so it
// is word aligned; anything else would be decoded from the middle of a word.
void requireWordAlignedAddress(const FunctionSelector& selector, const char* list, const std::string& text) {
    // The exception is caught in initialize, which records it as an error and returns false.
    if (selector.hasAddress && selector.address % 4 != 0)
        throw std::runtime_error(std::string("Address not a multiple of 4 in ") + list + ": \"" + text + "\"");
}

}  // namespace

// reporter is declared after configManager, so it is not yet constructed when configManager is
// built; its address is attached in the body, once both exist.
Cindral::Cindral(const std::string& configPath) : configManager(configPath, nullptr) {
    configManager.reporter = &reporter;
    setUnitLoadFactor(decodedFunctions);
    setUnitLoadFactor(skipFunctionNames);
    setUnitLoadFactor(skipFunctionAddresses);
    setUnitLoadFactor(stubFunctionNames);
    setUnitLoadFactor(stubFunctionAddresses);
    setUnitLoadFactor(stubHandlerBindings);
    setUnitLoadFactor(entryPointAddresses);
    setUnitLoadFactor(initializerTargets);
    setUnitLoadFactor(outputNames);
    setUnitLoadFactor(resumeEntryTargets);
}

uint32_t Cindral::outputWorkerCount() const {
    // Low-memory mode forces one worker, and a nonzero configured count comes next. Otherwise the
    // count is one less than the host count and at least 1, so 8 gives 7, while 0 or 1 gives 1.
    if (config.lowMemoryMode) return 1;
    if (config.outputWorkerThreads != 0) return config.outputWorkerThreads;
    const uint32_t hardware = hostHardwareConcurrency();
    return hardware <= 1 ? 1 : hardware - 1;
}

bool Cindral::initialize() {
    try {
        reporter.progress("parsing config");
        config = configManager.loadConfig();

        // Cleared so a second call starts from the new configuration alone.
        skipFunctionNames.clear();
        skipFunctionAddresses.clear();
        stubFunctionNames.clear();
        stubFunctionAddresses.clear();
        stubHandlerBindings.clear();
        entryPointAddresses.clear();
        initializerTargets.clear();

        // A selector can add a name, an address or both; skip selectors get no alignment check.
        for (const std::string& text : config.skipFunctions) {
            const FunctionSelector selector = parseFunctionSelector(text);
            if (!selector.name.empty()) skipFunctionNames.insert(selector.name);
            if (selector.hasAddress) skipFunctionAddresses.insert(selector.address);
        }
        for (const std::string& text : config.stubFunctions) {
            const FunctionSelector selector = parseFunctionSelector(text);
            requireWordAlignedAddress(selector, "stubs", text);
            if (!selector.name.empty()) stubFunctionNames.insert(selector.name);
            if (selector.hasAddress) stubFunctionAddresses.insert(selector.address);
            // A handler binding needs both a name and an address.
            if (selector.name.empty() || !selector.hasAddress) continue;
            auto [it, inserted] = stubHandlerBindings.emplace(selector.address, selector.name);
            // When one address is bound to two different names, the later name wins with a
            // warning; repeating the same name is silent.
            if (!inserted && it->second != selector.name) {
                reporter.addEvent(Severity::Warning, "config",
                                  "Multiple stub handler bindings for 0x" + lowerHex(selector.address) +
                                      " (keeping latest '" + selector.name + "', previous '" + it->second +
                                      "')",
                                  "", 0, false);
                it->second = selector.name;
            }
        }
        for (const std::string& text : config.entryPoints) {
            const FunctionSelector selector = parseFunctionSelector(text);
            // The list name only labels the alignment error; it falls back to entry_points for
            // text that belongs to no named list.
            const auto list = config.entryPointLists.find(text);
            requireWordAlignedAddress(selector,
                                      list != config.entryPointLists.end() ? list->second.c_str() : "entry_points",
                                      text);
            // Name-only entry selectors add nothing here.
            if (selector.hasAddress) entryPointAddresses.insert(selector.address);
        }

        reporter.progress("parsing ELF");
        elfParser = std::make_unique<ElfParser>(config.inputPath);
        elfParser->setReporter(&reporter);
        if (!elfParser->parse()) {
            reporter.addEvent(Severity::Error, "elf", "Failed to parse ELF file: " + config.inputPath, "", 0,
                              false);
            return false;
        }
        if (!config.ghidraMapPath.empty()) elfParser->loadGhidraFunctionMap(config.ghidraMapPath);

        functions = elfParser->extractFunctions();
        symbols = elfParser->getSymbols();
        sections = elfParser->getSections();
        relocations = elfParser->getRelocations();

        // Runs over every section, so initializerTargets gathers the words of all initializer
        // tables.
        for (const Section& section : sections)
            if (isInitializerTable(section.name)) collectInitializerWords(section, initializerTargets);

        if (functions.empty()) {
            reporter.addEvent(Severity::Error, "elf", "No functions found in ELF file.", "", 0, false);
            return false;
        }

        entryPointInfo = EntryPointInfo{};
        entryFunctionName.clear();
        const uint32_t entry = elfParser->getEntryPoint();
        reporter.addEvent(Severity::Info, "elf", "ELF entry point: 0x" + lowerHex(entry), "", 0, false);

        bool haveBss = false;
        uint32_t bssLow = 0;
        uint32_t bssHigh = 0;
        // The range spans from the lowest start to the highest end of the non-empty BSS sections,
        // including any gaps between them.
        for (const Section& section : sections) {
            if (!section.isBSS || section.size == 0) continue;
            const uint32_t end = section.address + section.size;
            if (!haveBss || section.address < bssLow) bssLow = section.address;
            if (!haveBss || end > bssHigh) bssHigh = end;
            haveBss = true;
        }
        uint32_t gp = 0;
        for (const Symbol& symbol : symbols) {
            // The first symbol named _gp is used; gp stays 0 without one.
            if (symbol.name == "_gp") {
                gp = symbol.address;
                break;
            }
        }
        if (!haveBss) {
            reporter.addEvent(Severity::Info, "elf", "No BSS found, gp=0x" + lowerHex(gp), "", 0, false);
        } else {
            reporter.addEvent(Severity::Info, "elf",
                              "BSS range: 0x" + lowerHex(bssLow) + " - 0x" + lowerHex(bssHigh) + " (size 0x" +
                                  lowerHex(uint32_t(bssHigh - bssLow)) + "), gp=0x" + lowerHex(gp),
                              "", 0, false);
        }
        // An entry of 0 leaves entryPointInfo at its defaults; BSS bounds are set only for a
        // non-empty range.
        if (entry != 0) {
            entryPointInfo.valid = true;
            entryPointInfo.entryAddress = entry;
            if (haveBss && bssLow < bssHigh) {
                entryPointInfo.bssStart = bssLow;
                entryPointInfo.bssEnd = bssHigh;
            }
            entryPointInfo.gp = gp;
        }

        {
            // The counters are shared reporter state, so they are written under its mutex.
            std::lock_guard<std::mutex> lock(reporter.mutex);
            reporter.discoveredFunctions = functions.size();
            reporter.symbolCount = symbols.size();
            reporter.sectionCount = sections.size();
            reporter.relocationCount = relocations.size();
        }
        reporter.progress("extracted " + std::to_string(functions.size()) + " functions, " +
                          std::to_string(symbols.size()) + " symbols, " + std::to_string(sections.size()) +
                          " sections, " + std::to_string(relocations.size()) + " relocations");

        decoder = std::make_unique<R5900Decoder>();
        codeGenerator = std::make_unique<CodeGenerator>(symbols, sections);
        codeGenerator->reporter = &reporter;
        std::unordered_map<uint32_t, std::string> handlers;
        for (const Relocation& relocation : relocations) {
            if (relocation.symbolName.empty()) continue;
            // Unlike stub bindings, the first symbol at an offset is kept and later conflicting
            // ones are only reported; relocations with no symbol name are skipped.
            auto [it, inserted] = handlers.emplace(relocation.offset, relocation.symbolName);
            if (!inserted && it->second != relocation.symbolName) {
                reporter.addEvent(Severity::Warning, "relocation",
                                  "multiple relocation symbols at 0x" + lowerHex(relocation.offset) +
                                      " (keeping '" + it->second + "', ignoring '" + relocation.symbolName +
                                      "')",
                                  "", 0, false);
            }
        }
        codeGenerator->callSiteHandlerNames = std::move(handlers);
        codeGenerator->entryPointInfo = entryPointInfo;
        // entryFunctionName was cleared above, so the generator receives an empty name here.
        codeGenerator->entryFunctionName = entryFunctionName;
        codeGenerator->setConfiguredJumpTables(config.jumpTables);
        codeGenerator->emitComments = true;

        // A failure to create the directory throws and ends in the catch below.
        std::filesystem::create_directories(config.outputPath);
        return true;
    } catch (const std::exception& error) {
        reporter.addEvent(Severity::Error, "initialize", error.what(), "", 0, false);
        return false;
    }
}

}  // namespace cindral
