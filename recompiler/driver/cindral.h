#pragma once

// The recompilation driver: owns every object of one run of cindral and runs
// it in three phases: initialize (configuration, ELF, generator), recompile
// (classification, decoding, entry and resume points) and generateOutput
// (names, stub bodies and every output file).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/entry_point_info.h"
#include "recompiler/input/config_manager.h"
#include "recompiler/input/elf_parser.h"
#include "recompiler/model/guest_program.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {

class Cindral {
public:
    explicit Cindral(const std::string& configPath);
    Cindral(const Cindral&) = delete;
    Cindral& operator=(const Cindral&) = delete;
    Cindral(Cindral&&) = delete;
    Cindral& operator=(Cindral&&) = delete;

    // Each returns false (with the reason among the reporter's events) when
    // the run cannot go on; neither lets an exception out.
    bool initialize();
    bool recompile();
    // Writes every output file; fails only by throwing, after recording the
    // exception as an "output" error and printing the summary.
    void generateOutput();

    // Decodes one function into decodedFunctions; may shorten its end.
    bool decodeFunction(Function& function);
    void discoverAdditionalEntryPoints();
    std::string sanitizeFunctionName(const std::string& name) const;
    // Writes a whole file; false (with a "file" error event) when it cannot be
    // opened, written or closed.
    bool writeToFile(const std::string& path, const std::string& content);

    // The number of output workers for this run's configuration.
    uint32_t outputWorkerCount() const;

    ConfigManager configManager;
    std::unique_ptr<ElfParser> elfParser;
    std::unique_ptr<R5900Decoder> decoder;
    std::unique_ptr<CodeGenerator> codeGenerator;
    RecompilerConfig config;
    RecompilerReporter reporter;
    std::vector<Function> functions;
    std::vector<Symbol> symbols;
    std::vector<Section> sections;
    std::vector<Relocation> relocations;
    std::unordered_map<uint32_t, std::vector<Instruction>> decodedFunctions;
    std::unordered_set<std::string> skipFunctionNames;
    std::unordered_set<uint32_t> skipFunctionAddresses;
    std::unordered_set<std::string> stubFunctionNames;
    std::unordered_set<uint32_t> stubFunctionAddresses;
    std::unordered_map<uint32_t, std::string> stubHandlerBindings;
    std::unordered_set<uint32_t> entryPointAddresses;
    std::unordered_set<uint32_t> initializerTargets;
    std::map<uint32_t, std::string> stubBodies;
    std::unordered_map<uint32_t, std::string> outputNames;
    std::unordered_map<uint32_t, std::vector<uint32_t>> resumeEntryTargets;
    EntryPointInfo entryPointInfo;
    std::string entryFunctionName;

private:
    void generateOutputSteps();
    void writeFunctionOutput(const std::vector<size_t>& emitList, uint32_t workers);
    std::string produceFunctionText(CodeGenerator& generator, const Function& function,
                                    bool withIncludes);
    void writeGeneratedFile(const std::string& path, const std::string& content);
};

}  // namespace cindral
