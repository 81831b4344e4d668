// The velloc command line: argument list, option scan, code image, then the
// run sequence.

#include "tools/vu1/tool_driver.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "tools/vu1/code_image.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/run_sequence.h"
#include "tools/vu1/vu1_records.h"

namespace {

// Printed when no --out is given or when --elf and --image are not given exactly one between them.
constexpr const char* kUsage =
    "usage: velloc (--elf ELF | --image BIN) --out FILE.cpp [--entries a,b,...] [--exact] [--interp-steps] "
    "[--split]\n";
constexpr const char* kWhiteSpace = " \t\n\v\f\r";
// Highest start address of an 8-byte pair that still lies wholly inside the code image; addEntries
// rejects entries above it.
constexpr uint32_t kLastPair = kCodeImageSize - 8;
constexpr uint32_t kDataMemorySize = 16384;

// Splits an --entries value at commas; an empty piece after the last comma is
// not a token.
std::vector<std::string> entryTokens(const std::string& value)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    // For example, "a,,b" gives "a", "" and "b", and "a," gives only "a". An empty value gives no
    // tokens and adds nothing.
    while (start < value.size()) {
        const size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            tokens.push_back(value.substr(start));
            break;
        }
        tokens.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return tokens;
}

// Adds the entries of one --entries value; on a bad token or a value that
// names no pair of the image returns the message.
std::string addEntries(const std::string& value, std::vector<uint32_t>& entries)
{
    for (const std::string& token : entryTokens(value)) {
        unsigned long long converted = 0;
        try {
            // Base 0 reads "0x10" as hex, "010" as octal and "16" as decimal. An empty or
            // non-numeric token throws invalid_argument, and a value too large for unsigned long
            // long throws out_of_range; both derive from logic_error.
            converted = std::stoull(token, nullptr, 0);
        } catch (const std::logic_error&) {
            return "bad --entries value " + token + "\n";
        }
        const uint32_t entry = static_cast<uint32_t>(converted);
        // Entries must be pair-aligned: 0x10 passes, but 0x14 fails with "bad entry 0x14".
        if (entry % 8 != 0 || entry > kLastPair)
            return "bad entry " + hex(entry) + "\n";
        // A linear scan keeps the first occurrence and the order given, so "8,0,8" yields 8 and 0.
        bool repeated = false;
        for (uint32_t known : entries)
            repeated = repeated || known == entry;
        if (!repeated)
            entries.push_back(entry);
    }
    // An empty message means success; scanOptions tests only for emptiness.
    return {};
}

bool isValueOption(const std::string& arg)
{
    return arg == "--elf" || arg == "--image" || arg == "--out" || arg == "--entries";
}

} // namespace

// argv[0] is skipped, and the environment words come after the real arguments. A later --elf,
// --image or --out therefore overwrites an earlier one, while --entries values accumulate.
std::vector<std::string> argumentList(int argc, char** argv, const char* flagsEnv)
{
    std::vector<std::string> args;
    for (int k = 1; k < argc; ++k)
        args.emplace_back(argv[k]);
    if (flagsEnv == nullptr)
        return args;
    const std::string flags(flagsEnv);
    size_t at = flags.find_first_not_of(kWhiteSpace);
    while (at != std::string::npos) {
        const size_t end = flags.find_first_of(kWhiteSpace, at);
        args.push_back(flags.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // For example, flags "  --exact\t--split " yield "--exact" and "--split"; a string of only
        // white space yields nothing.
        at = end == std::string::npos ? end : flags.find_first_not_of(kWhiteSpace, end);
    }
    return args;
}

OptionScan scanOptions(const std::vector<std::string>& args)
{
    OptionScan scan;
    DriverOptions& o = scan.options;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (isValueOption(arg)) {
            // A value option in last place gets an empty value. For a path, the check after the
            // loop then catches it if that path was required; for --entries, nothing is added.
            const std::string value = k + 1 < args.size() ? args[k + 1] : std::string();
            // Skips the value so that it is not scanned as an option.
            ++k;
            if (arg == "--elf")
                o.elfPath = value;
            else if (arg == "--image")
                o.imagePath = value;
            else if (arg == "--out")
                o.outPath = value;
            else if (std::string message = addEntries(value, o.entries); !message.empty())
                return {o, 2, message};
        } else if (arg == "--exact") {
            o.exact = true;
        } else if (arg == "--interp-steps") {
            o.stepForm = true;
        } else if (arg == "--split") {
            o.split = true;
        } else {
            return {o, 2, "unknown argument " + arg + "\n"};
        }
    }
    // Equal emptiness means both or neither of --elf and --image were given; exactly one is
    // required.
    if (o.outPath.empty() || o.elfPath.empty() == o.imagePath.empty())
        return {o, 2, kUsage};
    return scan;
}

namespace {

// The code image from the ELF or the raw file; prints the fault and returns
// false on failure.
bool buildImage(const DriverOptions& options, std::vector<uint8_t>& image)
{
    if (!options.elfPath.empty()) {
        std::vector<uint8_t> elf;
        std::string error;
        // imageFromElf runs only if the read succeeded. Its error text is printed when set;
        // otherwise the generic message is printed.
        if (!readElfFile(options.elfPath, elf) || !imageFromElf(elf, image, error, std::cerr)) {
            std::cerr << "velloc: " << (error.empty() ? "cannot read ELF" : error) << "\n";
            return false;
        }
        return true;
    }
    // A raw image shorter than kCodeImageSize is rejected.
    if (!readFile(options.imagePath, image, kCodeImageSize) || image.size() < kCodeImageSize) {
        std::cerr << "velloc: bad image\n";
        return false;
    }
    return true;
}

} // namespace

int dravo_vu1_recomp_main(int argc, char** argv)
{
    const OptionScan scan = scanOptions(argumentList(argc, argv, std::getenv("DRAVO_VU1_RECOMP_FLAGS")));
    if (scan.status != 0) {
        std::cerr << scan.message;
        return scan.status;
    }
    // Zero-filled VU data memory handed to the run sequence.
    std::vector<uint8_t> vuData(kDataMemorySize, 0);
    std::vector<uint8_t> image;
    if (!buildImage(scan.options, image))
        return 1;
    // The exit status of the run comes straight from runSequence.
    return runSequence(scan.options, vuData, image, kMaxNodes);
}
