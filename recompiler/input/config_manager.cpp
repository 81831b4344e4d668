/*
 * Loads the recompiler's TOML configuration into a RecompilerConfig. readConfig reads the file
 * with a size cap, refuses text that is not valid UTF-8, passes it through
 * shortenLongBinaryIntegers before parsing and hands that result to requireSigned64BitIntegers
 * afterwards. It then fills the general settings, selector lists, instruction patches, MMIO
 * mappings and jump tables through the helper readers. Numbers may be TOML integers or strings in
 * any base accepted by stoul. loadConfig wraps all of this, reporting the start and any exception
 * to the optional reporter before rethrowing.
 */
#include "recompiler/input/config_manager.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <toml.hpp>

#include "recompiler/input/regular_file.h"
#include "recompiler/input/toml_integers.h"
#include "recompiler/model/host_concurrency.h"

namespace cindral {
namespace {

using Severity = RecompilerReporter::Severity;

// 64 << 20 is 67,108,864 bytes, so a 64 MiB limit.
constexpr uint64_t kMaxConfigSize = uint64_t(64) << 20;

// Unsigned conversion with automatic base (0x/0X hex, leading 0 octal, else
// decimal), truncated to 32 bits. Throws std::invalid_argument when the text
// does not begin with a number and std::out_of_range beyond 64 bits.
uint32_t parseNumber(const std::string& text) {
    // With a null end pointer, trailing text is ignored: "0x10" gives 16, "010" gives 8 and
    // "12abc" gives 12. A leading minus wraps as with strtoul, so "-1" becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// A number given as a TOML integer (low 32 bits) or as a string; false for
// any other type.
bool readNumber(const toml::value& value, uint32_t& out) {
    if (value.is_integer()) {
        // as_integer is 64-bit, so only the low 32 bits survive: -1 becomes 0xFFFFFFFF and
        // 0x100000010 becomes 0x10.
        out = static_cast<uint32_t>(value.as_integer());
        return true;
    }
    if (value.is_string()) {
        // Exceptions from parseNumber propagate to the caller, so a malformed numeric string
        // aborts the whole load.
        out = parseNumber(value.as_string().str);
        return true;
    }
    return false;
}

// These three helpers treat a key holding the wrong type exactly like an absent key and return the
// fallback without any warning.
bool optionalBool(const toml::value& table, const char* key, bool fallback) {
    if (table.contains(key) && table.at(key).is_boolean()) return table.at(key).as_boolean();
    return fallback;
}

int64_t optionalInteger(const toml::value& table, const char* key, int64_t fallback) {
    if (table.contains(key) && table.at(key).is_integer()) return table.at(key).as_integer();
    return fallback;
}

std::string optionalString(const toml::value& table, const char* key) {
    if (table.contains(key) && table.at(key).is_string()) return table.at(key).as_string().str;
    return {};
}

// The strings of table[key] when it is an array; a non-string element throws.
bool appendStrings(const toml::value& table, const char* key, std::vector<std::string>& out) {
    // Leaves `out` untouched and returns false when the key is missing or not an array. An empty
    // array still returns true, which in selectorList hides the top level's list.
    if (!table.contains(key) || !table.at(key).is_array()) return false;
    for (const toml::value& element : table.at(key).as_array())
        out.push_back(element.as_string().str);
    return true;
}

// `general` wins when it holds the array; otherwise the top level's.
std::vector<std::string> selectorList(const toml::value& root, const toml::value& general,
                                      const char* key) {
    std::vector<std::string> list;
    if (!appendStrings(general, key, list)) appendStrings(root, key, list);
    return list;
}

uint32_t clampWorkerCount(int64_t requested, RecompilerReporter* reporter) {
    // For example, with 8 hardware threads the limit is 16. A request of 40 becomes 16 with a
    // warning, -3 becomes 0 with a warning, and 0 passes through silently.
    const uint64_t limit = 2ull * hostHardwareConcurrency();
    const uint64_t clamped =
        requested < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(requested), limit);
    // The cast back only matches `requested` when no clamping happened, so the warning fires only
    // for out-of-range values.
    if (static_cast<int64_t>(clamped) != requested && reporter) {
        reporter->addEvent(Severity::Warning, "config",
                           fmt::format("output_worker_threads value {} is out of range; clamped to {}.",
                                       requested, clamped),
                           "", 0, false);
    }
    return static_cast<uint32_t>(clamped);
}

void readPatches(const toml::value& root, RecompilerConfig& config) {
    if (!root.contains("patches") || !root.at("patches").is_table()) return;
    const toml::value& patches = root.at("patches");
    if (!patches.contains("instructions") || !patches.at("instructions").is_array()) return;
    for (const toml::value& element : patches.at("instructions").as_array()) {
        // as_table throws for a non-table element, which aborts the whole configuration load
        // rather than skipping that element.
        element.as_table();  // an element that is not a table ends the reading
        if (!element.contains("address") || !element.contains("value")) continue;
        uint32_t address = 0;
        if (!readNumber(element.at("address"), address)) continue;
        const toml::value& value = element.at("value");
        if (value.is_integer()) {
            // Integer values are stored as lowercase hex text, so both forms end up as strings:
            // 255 becomes "0xff". A later entry for the same address overwrites an earlier one.
            config.instructionPatches[address] =
                fmt::format("0x{:x}", static_cast<uint32_t>(value.as_integer()));
        } else if (value.is_string()) {
            config.instructionPatches[address] = value.as_string().str;
        }
    }
}

void readMmio(const toml::value& root, RecompilerConfig& config) {
    if (!root.contains("mmio") || !root.at("mmio").is_table()) return;
    for (const auto& [key, value] : root.at("mmio").as_table()) {
        // Every key must parse as a number; a non-numeric key throws.
        uint32_t address = parseNumber(key);
        uint32_t target = 0;
        // The result is ignored, so a value of any other type maps the address to target 0.
        readNumber(value, target);
        config.mmioByInstruction[address] = target;
    }
}

void readJumpTables(const toml::value& root, RecompilerConfig& config) {
    if (!root.contains("jump_tables") || !root.at("jump_tables").is_table()) return;
    const toml::value& jumpTables = root.at("jump_tables");
    if (!jumpTables.contains("table") || !jumpTables.at("table").is_array()) return;
    for (const toml::value& element : jumpTables.at("table").as_array()) {
        if (!element.is_table()) continue;
        JumpTable table;
        if (element.contains("address")) readNumber(element.at("address"), table.address);
        if (element.contains("base_register"))
            readNumber(element.at("base_register"), table.baseRegister);
        // A table whose address is missing, unreadable or zero is dropped.
        if (table.address == 0) continue;
        if (!element.contains("entries") || !element.at("entries").is_array()) continue;
        uint32_t position = 0;
        for (const toml::value& entryValue : element.at("entries").as_array()) {
            // `position` counts every array element, including skipped ones. With entries
            // [{target=…}, "x", {target=…}], the defaulted indices are 0 and 2.
            const uint32_t here = position++;
            if (!entryValue.is_table()) continue;
            JumpTableEntry entry;
            if (!entryValue.contains("index") || !readNumber(entryValue.at("index"), entry.index))
                entry.index = here;
            // An entry without a readable target is dropped but still uses up its position.
            if (!entryValue.contains("target") || !readNumber(entryValue.at("target"), entry.target))
                continue;
            table.entries.push_back(entry);
        }
        if (!table.entries.empty()) config.jumpTables.push_back(std::move(table));
    }
}

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (no overlong forms, surrogates or code points above U+10FFFF), or
// npos when the whole text is valid.
size_t findInvalidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        size_t length = 0;
        // The second byte's range is narrowed for four leads: E0 needs A0..BF (no overlong forms),
        // ED needs 80..9F (no surrogates), F0 needs 90..BF (no overlong forms), and F4 needs
        // 80..8F (nothing above U+10FFFF).
        unsigned char low = 0x80, high = 0xBF;
        // Bytes C0, C1, F5..FF and bare continuation bytes 80..BF never start a sequence and fall
        // through to the final else.
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text reports the offset of its lead byte.
        if (length > size - i) return i;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            // For example, "A\xE0\x80\x80" returns 1, because 0x80 is below E0's lower bound of
            // 0xA0.
            if (next < lo || next > hi) return i;
        }
        i += length;
    }
    return std::string::npos;
}

// TOML documents are UTF-8. The parser mishandles some malformed sequences
// inside strings, so a file that is not valid UTF-8 is refused before it
// reaches the parser.
void requireUtf8(const std::string& text, const std::string& path) {
    const size_t bad = findInvalidUtf8(text);
    if (bad != std::string::npos)
        throw std::runtime_error(
            fmt::format("[error] {}: invalid UTF-8 sequence at byte {}", path, bad));
}

// The file's text; only a regular file (or a link to one) of at most
// kMaxConfigSize bytes is read. A path that cannot be opened fails with the
// parser's own open error, as it did when the parser opened the file itself.
std::string readConfigText(const std::string& path) {
    RegularFileContents file = readRegularFile(path, kMaxConfigSize);
    if (file.openFailed) throw std::runtime_error("toml::parse: file open error -> " + path);
    if (!file.failure.empty()) throw std::runtime_error(fmt::format("[error] {}: {}", path, file.failure));
    return std::string(file.bytes.begin(), file.bytes.end());
}

RecompilerConfig readConfig(const std::string& path, RecompilerReporter* reporter) {
    RecompilerConfig config;
    std::string text = readConfigText(path);
    // Validation happens before parsing, so the parser never sees malformed sequences.
    requireUtf8(text, path);
    const std::vector<WrittenLiteral> rewritten = shortenLongBinaryIntegers(text);
    std::istringstream stream(std::move(text));
    const toml::value root = toml::parse(stream, path);
    requireSigned64BitIntegers(root, rewritten, path);
    // `at` throws when [general] is missing. The same applies to the required input and output
    // strings below.
    const toml::value& general = root.at("general");

    config.inputPath = general.at("input").as_string().str;
    config.ghidraMapPath = optionalString(general, "ghidra_output");
    config.outputPath = general.at("output").as_string().str;
    config.singleFileOutput = optionalBool(general, "single_file_output", false);
    config.lowMemoryMode = optionalBool(general, "low_memory_mode", false);

    // output_worker_threads wins when present; the singular spelling serves only as its fallback,
    // and the default is 0.
    const int64_t singular = optionalInteger(general, "output_worker_thread", 0);
    const int64_t plural = optionalInteger(general, "output_worker_threads", singular);
    config.outputWorkerThreads = clampWorkerCount(plural, reporter);

    config.patchSyscalls = optionalBool(general, "patch_syscalls", false);
    // cop0 and cache patching default to on, while syscall patching defaults to off.
    config.patchCop0 = optionalBool(general, "patch_cop0", true);
    config.patchCache = optionalBool(general, "patch_cache", true);

    config.stubFunctions = selectorList(root, general, "stubs");

    // Unlike selectorList, both the general table and the top level contribute here. Their names
    // are concatenated, and entryPointLists records which list each name came from.
    for (const char* list : {"entry_points", "untracked_stubs"}) {
        for (const toml::value* table : {&general, &root}) {
            const size_t before = config.entryPoints.size();
            appendStrings(*table, list, config.entryPoints);
            for (size_t i = before; i < config.entryPoints.size(); ++i)
                config.entryPointLists.emplace(config.entryPoints[i], list);
        }
    }
    // Sorting is by string value; sorting first lets unique remove every duplicate, not just
    // adjacent ones.
    std::sort(config.entryPoints.begin(), config.entryPoints.end());
    config.entryPoints.erase(std::unique(config.entryPoints.begin(), config.entryPoints.end()),
                             config.entryPoints.end());

    config.skipFunctions = selectorList(root, general, "skip");

    readPatches(root, config);
    readMmio(root, config);
    readJumpTables(root, config);
    return config;
}

}  // namespace

RecompilerConfig ConfigManager::loadConfig() const {
    if (reporter)
        reporter->addEvent(Severity::Info, "config", "Parsing toml file: " + configPath, "", 0, false);
    try {
        // The reporter is optional, so every report is guarded by a null check.
        return readConfig(configPath, reporter);
    } catch (const std::exception& error) {
        if (reporter)
            reporter->addEvent(Severity::Error, "config",
                               std::string("Error parsing configuration file: ") + error.what(), "",
                               0, false);
        // A bare throw rethrows the original exception with its type intact, after it has been
        // reported.
        throw;
    }
}

}  // namespace cindral
