/*
 * Builds the lookup state that code generation reads: the constructor indexes symbols by address,
 * and the setters turn jump tables and resume points into sorted, duplicate-free target lists.
 * getFunctionName resolves a name from an override or else a function symbol, passing symbol names
 * through sanitizeSymbolFunctionName. Untranslatable instructions are reported through the
 * optional reporter under currentFunctionName and replaced by a statement that throws at run time.
 */
#include "recompiler/codegen/code_generator.h"

#include <algorithm>

#include "recompiler/codegen/template_text.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {

// Contains the alternative operator tokens ("and", "not_eq", ...) as well as keywords, so a guest
// name equal to any of them also gets the prefix.
const std::unordered_set<std::string> kKeywords = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
};

namespace {

// Caps the average elements per bucket at one, so the map rehashes as soon as its size exceeds its
// bucket count.
template <typename Map>
void limitLoadFactor(Map& map) {
    map.max_load_factor(1.0f);
}

// Sorts, then drops adjacent repeats, e.g. {8, 4, 8} becomes {4, 8}; an empty list stays empty.
void sortUnique(std::vector<uint32_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only a pointer to the section list is kept, so the caller's vector must outlive the generator
// and every copy of it.
CodeGenerator::CodeGenerator(const std::vector<Symbol>& symbols,
                             const std::vector<Section>& sectionList)
    : sections(&sectionList) {
    limitLoadFactor(symbolsByAddress);
    limitLoadFactor(functionNameOverrides);
    limitLoadFactor(callSiteHandlerNames);
    limitLoadFactor(configuredJumpTables);
    limitLoadFactor(resumeEntryTargets);
    // emplace does not overwrite, so when two symbols share an address the first one in `symbols`
    // is kept.
    for (const Symbol& symbol : symbols) symbolsByAddress.emplace(symbol.address, symbol);
}

void CodeGenerator::setConfiguredJumpTables(const std::vector<JumpTable>& tables) {
    // Clearing first makes each call replace, not extend, the tables from an earlier call.
    configuredJumpTables.clear();
    for (const JumpTable& table : tables) {
        // operator[] creates the list on first use, so tables with equal addresses share one list,
        // and a table without entries still gets an empty one.
        std::vector<uint32_t>& targets = configuredJumpTables[table.address];
        for (const JumpTableEntry& entry : table.entries) targets.push_back(entry.target);
    }
    for (auto& [address, targets] : configuredJumpTables) sortUnique(targets);
}

void CodeGenerator::setResumeEntryTargets(
    const std::unordered_map<uint32_t, std::vector<uint32_t>>& targets) {
    resumeEntryTargets = targets;
    // The load-factor cap is applied again here because this map is replaced by assignment rather
    // than filled in place.
    resumeEntryTargets.max_load_factor(1.0f);
    for (auto& [start, list] : resumeEntryTargets) sortUnique(list);
}

std::string sanitizeSymbolFunctionName(const std::string& name) {
    std::string result = name;
    for (char& c : result)
        if (!isAsciiLetter(c) && !isAsciiDigit(c)) c = '_';
    // Runs after the replacement, so "1abc" becomes "_1abc" here and then "ps2_1abc" below; each
    // non-ASCII byte becomes its own '_'.
    if (!result.empty() && !isAsciiLetter(result[0]) && result[0] != '_') result = '_' + result;
    if (result == "main") return "ps2_main";
    // Checked before the underscore rule, so "int" gives "ps2_int" and "_start" falls through to
    // give "ps2_start".
    if (kKeywords.count(result)) return "ps2_" + result;
    if (!result.empty() && result[0] == '_') return "ps2" + result;
    return result;
}

std::string CodeGenerator::getFunctionName(uint32_t address) const {
    // An override wins even over a function symbol at the same address.
    if (auto it = functionNameOverrides.find(address); it != functionNameOverrides.end())
        return it->second;
    // A symbol that is not a function yields no name; the empty result means "no known name".
    if (auto it = symbolsByAddress.find(address);
        it != symbolsByAddress.end() && it->second.isFunction)
        return sanitizeSymbolFunctionName(it->second.name);
    return std::string();
}

std::string unhandledInstructionStatement(CodeGenerator& generator, const Instruction& instruction,
                                          const std::string& reason) {
    // Reporting is optional; the recorded function name is whatever currentFunctionName holds at
    // this moment.
    if (generator.reporter != nullptr)
        generator.reporter->recordUnhandledInstruction(generator.currentFunctionName,
                                                       instruction.address, instruction.raw, reason);
    // Address and raw word go into the message in hex, the raw word padded to eight digits.
    return fillTemplate("throw std::runtime_error(\"{} at 0x{:X} raw=0x{:08X}\");", reason,
                        instruction.address, instruction.raw);
}

std::string CodeGenerator::emitUnhandledInstruction(const Instruction& instruction,
                                                    const std::string& reason) {
    return unhandledInstructionStatement(*this, instruction, reason);
}

}  // namespace cindral
