// The recompile pass: functions implied by the configuration, classification
// of every function as stub, skipped or recompiled, and decoding with
// patches and MMIO marks.

#include <exception>
#include <string>
#include <unordered_set>

#include "recompiler/driver/cindral.h"
#include "recompiler/driver/output_naming.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral {

namespace {

using Severity = RecompilerReporter::Severity;

// Name prefixes that mark a function as an initializer; a match anywhere but at the start of the
// name does not count.
constexpr const char* kInitializerPrefixes[] = {
    "__ct__", "__sinit_", "_GLOBAL__sub_I_", "GLOBAL__sub_I_",
    "__static_initialization_and_destruction_0", "__do_global_ctors",
};

// A name counts as handled when it resolves as a syscall or as a stub; an empty resolved name
// means no handler.
bool resolvesToHandler(const std::string& name) {
    return !ps2_runtime_calls::resolveSyscallName(name).empty() ||
           !ps2_runtime_calls::resolveStubName(name).empty();
}

// rfind with position 0 tests only for a prefix. Functions whose start address is listed in
// initializerTargets also count, whatever their name.
bool isInitializer(const Function& function, const std::unordered_set<uint32_t>& initializerTargets) {
    for (const char* prefix : kInitializerPrefixes)
        if (function.name.rfind(prefix, 0) == 0) return true;
    return initializerTargets.count(function.start) != 0;
}

enum class PatchClass { Ordinary, Syscall, Cop0, Cache };

// The masked test needs the top six bits clear and the low six bits equal to 0x0C; only then is
// the word classed as Syscall, before the opcode is looked at.
PatchClass classifyForPatch(uint32_t word) {
    if ((word & 0xFC00003Fu) == 0x0000000Cu) return PatchClass::Syscall;
    const uint32_t opcode = word >> 26;
    if (opcode == 16) return PatchClass::Cop0;
    if (opcode == 47) return PatchClass::Cache;
    return PatchClass::Ordinary;
}

// Ordinary words are always patchable; the other three classes are patched only when their config
// switch is on. The return after the switch covers values outside the enum.
bool patchApplies(PatchClass kind, const RecompilerConfig& config) {
    switch (kind) {
        case PatchClass::Syscall: return config.patchSyscalls;
        case PatchClass::Cop0: return config.patchCop0;
        case PatchClass::Cache: return config.patchCache;
        case PatchClass::Ordinary: return true;
    }
    return true;
}

// Takes a pointer to a size_t member of the reporter so one helper can bump any counter under the
// reporter's mutex.
void addCounter(RecompilerReporter& reporter, size_t RecompilerReporter::*counter, size_t amount = 1) {
    std::lock_guard<std::mutex> lock(reporter.mutex);
    reporter.*counter += amount;
}

}  // namespace

// Returns false if any initializer cannot be backed by a function or handler, or if an exception
// escapes; decode failures of ordinary functions only warn and are counted.
bool Cindral::recompile() {
    try {
        size_t failures = 0;
        size_t decodeSkips = 0;
        reporter.progress("recompiling " + std::to_string(functions.size()) + " functions");

        // Starts of the functions already known, so that an initializer target that is already a
        // function is left alone.
        std::unordered_set<uint32_t> starts;
        for (const Function& f : functions) starts.insert(f.start);

        for (uint32_t target : initializerTargets) {
            if (starts.count(target) != 0) continue;
            auto binding = stubHandlerBindings.find(target);
            // An initializer target with no function gets a four-byte entry only when its bound
            // handler resolves. Otherwise it counts as a correctness-critical failure and makes
            // the pass return false.
            if (binding != stubHandlerBindings.end() && resolvesToHandler(binding->second)) {
                Function f;
                f.name = "manual_initializer_" + binding->second;
                f.start = target;
                f.end = target + 4;
                functions.push_back(f);
                starts.insert(target);
                reporter.addEvent(Severity::Info, "correctness-critical",
                                  "Synthesized initializer entry for resolved handler '" + binding->second + "'",
                                  "", 0, false);
                continue;
            }
            addCounter(reporter, &RecompilerReporter::correctnessCriticalFailures);
            ++failures;
            reporter.addEvent(Severity::Error, "correctness-critical",
                              "Initializer table target has no discovered guest function or manual handler",
                              ".ctors/.init_array", target, true);
        }

        // Rebuilt after the initializer loop so that the entries synthesized there are not
        // synthesized a second time below.
        const std::unordered_set<uint32_t> knownStarts = [&] {
            std::unordered_set<uint32_t> all;
            for (const Function& f : functions) all.insert(f.start);
            return all;
        }();
        size_t synthesizedStubs = 0;
        // A binding whose address has no function and whose handler resolves becomes a one-word
        // function named after the handler. Bindings that do not resolve are dropped silently
        // here.
        for (const auto& [address, handler] : stubHandlerBindings) {
            if (knownStarts.count(address) != 0 || !resolvesToHandler(handler)) continue;
            Function f;
            f.name = handler;
            f.start = address;
            f.end = address + 4;
            functions.push_back(f);
            ++synthesizedStubs;
        }
        if (synthesizedStubs != 0)
            reporter.progress("synthesized " + std::to_string(synthesizedStubs) +
                              " undiscovered stub function(s) from config");

        // Order of classification: a resolvable stub wins, then a skip, then decoding. Each
        // function ends up as exactly one of stub, skipped or recompiled.
        for (Function& f : functions) {
            addCounter(reporter, &RecompilerReporter::processedFunctions);
            const bool init = isInitializer(f, initializerTargets);

            const bool stubCandidate = stubFunctionAddresses.count(f.start) != 0 ||
                                       stubFunctionNames.count(f.name) != 0 ||
                                       !ps2_runtime_calls::resolveStubName(f.name).empty();
            if (stubCandidate) {
                // The handler bound to the start address takes precedence over the function's own
                // name, unless the binding is empty.
                std::string handler = f.name;
                if (auto it = stubHandlerBindings.find(f.start);
                    it != stubHandlerBindings.end() && !it->second.empty())
                    handler = it->second;
                if (resolvesToHandler(handler)) {
                    f.isStub = true;
                    f.isSkipped = false;
                    addCounter(reporter, &RecompilerReporter::stubFunctions);
                    continue;
                }
                // A configured stub without a handler falls through to the skip check and to
                // decoding rather than being dropped.
                if (init) addCounter(reporter, &RecompilerReporter::correctnessCriticalFallbacks);
                reporter.addEvent(Severity::Warning, "stub",
                                  "Configured stub has no runtime handler; recompiling the original guest function",
                                  f.name, f.start, true);
            }

            if (skipFunctionAddresses.count(f.start) != 0 || skipFunctionNames.count(f.name) != 0) {
                // Initializers are never skipped: skipping them would leave initialization undone,
                // so the skip is reported and the function is decoded instead.
                if (init) {
                    addCounter(reporter, &RecompilerReporter::correctnessCriticalFallbacks);
                    reporter.addEvent(Severity::Warning, "correctness-critical",
                                      "Initializer skip ignored; recompiling the original guest function", f.name,
                                      f.start, true);
                } else {
                    f.isSkipped = true;
                    f.isStub = false;
                    addCounter(reporter, &RecompilerReporter::skippedFunctions);
                    continue;
                }
            }

            if (decodeFunction(f)) {
                f.isSkipped = false;
                f.isRecompiled = true;
                addCounter(reporter, &RecompilerReporter::recompiledFunctions);
                continue;
            }
            {
                // One lock for both counters, so a decode failure shows up as a failure and as a
                // skip together.
                std::lock_guard<std::mutex> lock(reporter.mutex);
                ++reporter.decodeFailures;
                ++reporter.skippedFunctions;
            }
            ++decodeSkips;
            f.isSkipped = true;
            // Only an initializer that fails to decode makes the whole pass fail.
            if (init) {
                addCounter(reporter, &RecompilerReporter::correctnessCriticalFailures);
                ++failures;
                reporter.addEvent(Severity::Error, "correctness-critical",
                                  "Initializer could not be recompiled and has no resolved manual handler", f.name,
                                  f.start, true);
            } else {
                reporter.addEvent(Severity::Warning, "decode", "Skipping function due decode failure", f.name,
                                  f.start, true);
            }
        }

        // Runs after every function has been classified and decoded.
        discoverAdditionalEntryPoints();

        if (decodeSkips != 0)
            reporter.addEvent(Severity::Warning, "decode",
                              "Recompile completed with " + std::to_string(decodeSkips) +
                                  " function(s) skipped due decode issues.",
                              "", 0, false);
        reporter.progress("recompilation pass completed");
        return failures == 0;
    } catch (const std::exception& error) {
        reporter.addEvent(Severity::Error, "recompile", error.what(), "", 0, false);
        return false;
    }
}

// Decodes the words from start to end and stores them under the start address, replacing any
// earlier entry. The decode stops at the first address outside all sections or at the first
// exception. It fails only when not a single instruction was decoded.
bool Cindral::decodeFunction(Function& function) {
    std::vector<Instruction> instructions;
    bool stoppedEarly = false;
    const Section* current = nullptr;
    // 64-bit addresses: a function that ends at the top of the address space
    // must not wrap around to 0.
    for (uint64_t address = function.start; address < function.end; address += 4) {
        const uint32_t a = static_cast<uint32_t>(address);
        const auto holds = [address](const Section& s) {
            // The section end is computed in 64 bits, so a section reaching the top of the address
            // space does not overflow.
            return s.address <= address && address < uint64_t(s.address) + s.size;
        };
        // The last matching section is cached, so the section list is searched again only when the
        // address leaves it.
        if (current == nullptr || !holds(*current)) {
            current = nullptr;
            for (const Section& section : sections) {
                if (holds(section)) {
                    current = &section;
                    break;
                }
            }
        }
        if (current == nullptr) {
            reporter.addEvent(Severity::Warning, "decode", "Invalid address 0x" + lowerHex(a) + " (truncating decode)",
                              function.name, a, true);
            stoppedEarly = true;
            break;
        }
        try {
            uint32_t word = elfParser->readWord(a);
            // A patch is looked up by address but replaces the word only when the class of the
            // original word is enabled in the config.
            if (auto patch = config.instructionPatches.find(a); patch != config.instructionPatches.end()) {
                if (patchApplies(classifyForPatch(word), config)) {
                    try {
                        // Base 0 accepts 0x-prefixed hex, leading-zero octal or decimal text; the
                        // cast keeps the low 32 bits.
                        const unsigned long value = std::stoul(patch->second, nullptr, 0);
                        word = static_cast<uint32_t>(value);
                        reporter.addEvent(Severity::Info, "patch", "Applied patch at 0x" + lowerHex(a), "", 0,
                                          false);
                    } catch (const std::exception& error) {
                        reporter.addEvent(Severity::Warning, "patch",
                                          "Invalid patch value at 0x" + lowerHex(a) + " (" + patch->second +
                                              "): " + error.what() + ". Using original instruction.",
                                          function.name, a, true);
                    }
                }
            }
            Instruction instruction = decoder->decodeInstruction(a, word, !config.lowMemoryMode);
            // The MMIO mark is attached after decoding, so it applies to the patched word as well.
            if (auto mmio = config.mmioByInstruction.find(a); mmio != config.mmioByInstruction.end()) {
                instruction.isMMIO = true;
                instruction.mmioAddress = mmio->second;
            }
            instructions.push_back(std::move(instruction));
        } catch (const std::exception& error) {
            reporter.addEvent(Severity::Warning, "decode",
                              std::string("Error decoding instruction: ") + error.what() + " (truncating decode)",
                              function.name, a, true);
            stoppedEarly = true;
            break;
        }
    }
    if (instructions.empty()) {
        reporter.addEvent(Severity::Warning, "decode", "No decodable instructions found at 0x" + lowerHex(function.start),
                          function.name, function.start, true);
        return false;
    }
    // After a truncated decode the end shrinks to one word past the last decoded instruction. For
    // example, [0x1000, 0x1010) failing at 0x1008 ends at 0x1008.
    if (stoppedEarly) function.end = instructions.back().address + 4;
    decodedFunctions[function.start] = std::move(instructions);
    return true;
}

}  // namespace cindral
