/*
 * Generates the source of the function registration table. emit sorts functions into groups and
 * registers addresses through Registrations in a fixed order, where the first name given to an
 * address wins. It then emits a flat array indexed by (address - base) / 4, plus a static object
 * whose constructor fills the used slots at program start. Resume addresses are registered under
 * the name of the function that owns them, so a call through the table lands in that function,
 * whose entry switch dispatches on ctx->pc.
 */
#include "recompiler/codegen/function_table_emitter.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/model/recompiler_reporter.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral {

namespace {

// Collects (address, name) pairs; registered refuses a second name for an address, so earlier add
// calls take precedence.
struct Registrations {
    CodeGenerator& generator;
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::unordered_set<uint32_t> registered;

    void add(uint32_t address, const std::string& name) {
        if (name.empty()) return;
        // A misaligned address is an error, not a skip: fail reports it and throws.
        if (address % 4 != 0)
            fail(fillTemplate("Unaligned function table entry for {} at 0x{:x}", name, address), name, address);
        if (!registered.insert(address).second) return;
        entries.emplace_back(address, name);
    }

    // Reports when a reporter is set and then always throws, so add never returns for a misaligned
    // address.
    [[noreturn]] void fail(const std::string& message, const std::string& name, uint32_t address) const {
        if (generator.reporter != nullptr)
            generator.reporter->addEvent(RecompilerReporter::Severity::Error, "function-table", message, name,
                                         address, true);
        throw std::runtime_error(message);
    }
};

}  // namespace

std::string FunctionTableEmitter::emit(const std::vector<Function>& functions) {
    std::vector<const Function*> skipped, syscallStubs, stubs, recompiled;
    for (const Function& function : functions) {
        // isSkipped is checked first, so a function flagged both skipped and stub counts as
        // skipped; stubs whose name resolves to a syscall get their own group, and a function with
        // none of the three flags is not registered.
        if (function.isSkipped)
            skipped.push_back(&function);
        else if (function.isStub)
            (ps2_runtime_calls::resolveSyscallName(function.name).empty() ? stubs : syscallStubs)
                .push_back(&function);
        else if (function.isRecompiled)
            recompiled.push_back(&function);
    }

    Registrations registrations{generator, {}, {}};
    const EntryPointInfo& entry = generator.entryPointInfo;
    // The entry is registered before any group, so its name wins over any other function at the
    // same address.
    if (entry.valid) {
        // Only a final output name counts: a name found only through a symbol
        // may belong to no declared function.
        std::string name = generator.entryFunctionName;
        if (name.empty()) {
            if (auto it = generator.functionNameOverrides.find(entry.entryAddress);
                it != generator.functionNameOverrides.end())
                name = it->second;
        }
        // A valid entry point with no name aborts emission; this throw is not sent to the
        // reporter.
        if (name.empty()) throw std::runtime_error("No entry function name available for registration.");
        registrations.add(entry.entryAddress, name);
    }
    auto registerGroup = [&](const std::vector<const Function*>& group) {
        for (const Function* function : group)
            registrations.add(function->start, generator.getFunctionName(function->start));
    };
    registerGroup(recompiled);
    for (const auto& [start, resumes] : generator.resumeEntryTargets) {
        const std::string name = generator.getFunctionName(start);
        // A function with no output name contributes no resume addresses.
        if (name.empty()) continue;
        for (uint32_t address : resumes) registrations.add(address, name);
    }
    // Stubs, then syscall stubs, then skipped functions fill only addresses not already taken by
    // the entry, recompiled functions or resume points.
    registerGroup(stubs);
    registerGroup(syscallStubs);
    registerGroup(skipped);

    auto& entries = registrations.entries;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // In 64 bits: the slot after an entry at the top of the address space
    // would wrap the end (and the slot count) to the bottom.
    uint64_t base = 0, end = 0, slotCount = 0;
    if (!entries.empty()) {
        const uint64_t lowest = entries.front().first;
        const auto& [highest, highestName] = entries.back();
        // After add, addresses are already multiples of 4, so the mask leaves base equal to the
        // lowest address. Example: lowest 0x100000 and highest 0x100010 give base 0x100000, end
        // 0x100014 and slotCount (0x100017 - 0x100000) >> 2 = 5.
        base = lowest & ~uint64_t(3);
        end = (uint64_t(highest) + 7) & ~uint64_t(3);
        slotCount = (uint64_t(highest) + 7 - base) >> 2;
        // Example: an entry at 0xFFFFFFFC gives end 0x100000000, which cannot be written as the
        // generated 32-bit constant.
        if (end > 0xFFFFFFFFu)
            registrations.fail(fillTemplate("Function table entry for {} at 0x{:x} ends beyond the 32-bit "
                                            "address space",
                                            highestName, highest),
                               highestName, highest);
    }
    // Always at least one element, so an empty registration set still declares a valid array; in
    // that case base, end and slotCount are all 0.
    const uint64_t arrayLength = slotCount <= 1 ? 1 : slotCount;

    std::string text =
        "#include \"ps2_runtime.h\"\n"
        "#include <cindral_functions.h>\n"
        "#include \"ps2_stubs.h\"\n"
        "#include <cindral_stubs.h>\n"
        "#include \"ps2_syscalls.h\"\n\n";
    text += fillTemplate("extern const uint32_t g_cindralFunctionTableBase = 0x{:x}u;\n", base);
    text += fillTemplate("extern const uint32_t g_cindralFunctionTableEnd = 0x{:x}u;\n", end);
    text += fillTemplate("extern const uint32_t g_cindralFunctionTableSlotCount = {}u;\n", slotCount);
    // The doubled braces print {}, so every slot starts value-initialised.
    text += fillTemplate("PS2Runtime::RecompiledFunction g_cindralFunctionTable[{}u] = {{}};\n\n",
                         arrayLength);
    text += "namespace {\n";
    text += "struct GeneratedFunctionTableInitializer {\n";
    text += "    GeneratedFunctionTableInitializer() {\n";
    // The slot index is (address - base) >> 2; for example, 0x100010 with base 0x100000 is slot 4.
    // The name is written as a bare identifier.
    for (const auto& [address, name] : entries)
        text += fillTemplate("        g_cindralFunctionTable[{}] = {}; // 0x{:x}\n",
                             (address - base) >> 2, name, address);
    text += "    }\n";
    text += "};\n";
    // A static object in an anonymous namespace; its constructor runs during the generated file's
    // dynamic initialisation and fills the table.
    text += "static const GeneratedFunctionTableInitializer g_generatedFunctionTableInitializer;\n";
    text += "}\n";
    return text;
}

}  // namespace cindral
