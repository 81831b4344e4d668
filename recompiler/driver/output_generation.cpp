// The last phase of a run: output names, stub bodies, and every output file
// (functions header, combined or per-function sources, registration file,
// stubs header).

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "recompiler/codegen/function_emitter.h"
#include "recompiler/codegen/function_table_emitter.h"
#include "recompiler/driver/cindral.h"
#include "recompiler/driver/output_naming.h"
#include "recompiler/driver/output_pool.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral {

namespace {

using Severity = RecompilerReporter::Severity;
namespace fs = std::filesystem;

// Handler declarations and, in debug builds, the entry log: shared by the
// include lines of both output forms.
const std::string kHandlerIncludes =
    "#include \"ps2_syscalls.h\"\n"
    "#include \"ps2_stubs.h\"\n"
    "#ifdef _DEBUG\n"
    "#include \"ps2_log.h\"\n"
    "#endif\n"
    "\n";

// Prepended to a stub body only when that body is written as a file of its own.
const std::string kStubPrologue = "#include \"ps2_runtime.h\"\n" + kHandlerIncludes;

// Written once at the top of the combined file, whose function texts are produced without
// includes.
const std::string kCombinedPrologue =
    "#include <stdexcept>\n"
    "#include <cindral_functions.h>\n\n"
    "#include \"ps2_runtime_macros.h\"\n"
    "#include \"ps2_runtime.h\"\n"
    "#include <cindral_stubs.h>\n" +
    kHandlerIncludes;

std::string joinPath(const std::string& directory, const std::string& file) {
    return (fs::path(directory) / file).string();
}

// The handler call of a stub or skipped function's body.
std::string stubCall(const Function& f, const std::unordered_map<uint32_t, std::string>& bindings) {
    // Skipped functions always use the named placeholder with their own guest name, ignoring any
    // binding.
    if (f.isSkipped) return "ps2_stubs::TODO_NAMED(\"" + escapeCStringLiteral(f.name) + "\", rdram, ctx, runtime); ";
    std::string handler = f.name;
    // A non-empty binding for the start replaces the guest name as the handler to look up.
    if (auto it = bindings.find(f.start); it != bindings.end() && !it->second.empty()) handler = it->second;
    // The syscall table is tried before the stub table, so a name found in both calls the syscall.
    if (auto row = ps2_runtime_calls::resolveSyscallName(handler); !row.empty())
        return "ps2_syscalls::" + std::string(row) + "(rdram, ctx, runtime); ";
    if (auto row = ps2_runtime_calls::resolveStubName(handler); !row.empty())
        return "ps2_stubs::" + std::string(row) + "(rdram, ctx, runtime); ";
    // Handlers found in neither table fall back to the named placeholder.
    return "ps2_stubs::TODO_NAMED(\"" + escapeCStringLiteral(handler) + "\", rdram, ctx, runtime); ";
}

}  // namespace

std::string Cindral::sanitizeFunctionName(const std::string& name) const {
    return sanitizeOutputFunctionName(name);
}

bool Cindral::writeToFile(const std::string& path, const std::string& content) {
    // Binary mode writes the text byte for byte, with no line-ending translation.
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) {
        // Failures are reported and returned rather than thrown; the callers decide whether to
        // throw.
        reporter.addEvent(Severity::Error, "file", "Failed to open file for writing: " + path, "", 0, false);
        return false;
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked after close so that a failed final flush is caught too.
    if (out.fail()) {
        reporter.addEvent(Severity::Error, "file", "Failed to write file: " + path, "", 0, false);
        return false;
    }
    return true;
}

std::string Cindral::produceFunctionText(CodeGenerator& generator, const Function& f, bool withIncludes) {
    try {
        if (!f.isStub && !f.isSkipped) {
            FunctionEmitter emitter(generator);
            // at throws when the start has no decoded list; that failure is reported below like
            // any other generation error.
            return emitter.emit(f, decodedFunctions.at(f.start), withIncludes);
        }
        // Stub bodies come from generateOutputSteps, so this must run after they are built and
        // before they are cleared.
        const std::string& body = stubBodies.at(f.start);
        if (!withIncludes) return body;
        return kStubPrologue + body + "\n";
    } catch (const std::exception& error) {
        reporter.addEvent(Severity::Error, "codegen", std::string("Error generating code: ") + error.what(), f.name,
                          f.start, true);
        // Rethrown so that the sequential loop or the output pool stops the run.
        throw;
    }
}

void Cindral::writeGeneratedFile(const std::string& path, const std::string& content) {
    const fs::path parent = fs::path(path).parent_path();
    // The output directory is created on demand before writing.
    if (!parent.empty()) fs::create_directories(parent);
    if (!writeToFile(path, content)) throw std::runtime_error("Failed to write function output: " + path);
}

void Cindral::generateOutput() {
    try {
        generateOutputSteps();
    } catch (const std::exception& error) {
        reporter.addEvent(Severity::Error, "output", error.what(), "", 0, false);
        reporter.printSummary(std::cout);
        throw;
    }
}

void Cindral::generateOutputSteps() {
    // Positions in the function list of every recompiled, stub or skipped function. This order
    // fixes the header's declarations and the combined file's layout.
    std::vector<size_t> emitList;
    for (size_t i = 0; i < functions.size(); ++i)
        if (functions[i].isRecompiled || functions[i].isStub || functions[i].isSkipped) emitList.push_back(i);

    outputNames.clear();
    std::unordered_map<uint32_t, const Function*> named;
    for (size_t i : emitList) {
        const Function& f = functions[i];
        // Keyed by start, so names can be looked up by address.
        outputNames[f.start] = outputFunctionName(f.name, f.start, f.end);
        named[f.start] = &f;
    }
    // A synthesised entry function is named after its end, where a guest
    // function of the same name may start: one definition per name.
    for (const OutputNameChange& change : makeOutputNamesUnique(outputNames)) {
        // Both starts are keys of the name map, which was built from these same functions.
        const Function& renamed = *named.at(change.start);
        const Function& holder = *named.at(change.holder);
        reporter.addEvent(Severity::Warning, "output",
                          "Output name " + outputNames.at(change.holder) + " of " + renamed.name + " at 0x" +
                              lowerHex(renamed.start) + " is already used by " + holder.name + " at 0x" +
                              lowerHex(holder.start) + "; renamed to " + change.name,
                          renamed.name, renamed.start, true);
    }
    // The generator receives the final, unique names of the functions it emits.
    codeGenerator->functionNameOverrides = outputNames;

    if (entryPointInfo.valid) {
        for (const Function& f : functions) {
            // The first function starting at the entry address names the entry. If that function
            // has no output name, its sanitised guest name is used instead.
            if (f.start != entryPointInfo.entryAddress) continue;
            auto name = outputNames.find(f.start);
            entryFunctionName = name != outputNames.end() ? name->second : sanitizeFunctionName(f.name);
            break;
        }
    }
    codeGenerator->entryPointInfo = entryPointInfo;
    codeGenerator->entryFunctionName = entryFunctionName;

    stubBodies.clear();
    for (const Function& f : functions) {
        if (!f.isStub && !f.isSkipped) continue;
        const std::string name = codeGenerator->getFunctionName(f.start);
        stubBodies[f.start] = "void " + name +
                              "(uint8_t* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime *runtime) {\n"
                              "#ifdef _DEBUG\n"
                              "    PS_LOG_ENTRY(\"" + name + "\");\n"
                              "#endif\n"
                              "    ctx->pc = getRegU32(ctx, 31);\n"
                              "    " + stubCall(f, stubHandlerBindings) + "\n}";
    }

    std::string header =
        "#ifndef CINDRAL_FUNCTIONS_H\n"
        "#define CINDRAL_FUNCTIONS_H\n\n"
        "#include <cstdint>\n\n"
        "struct R5900Context;\n"
        "class PS2Runtime;\n\n";
    // The header declares every function in the output list, in list order.
    for (size_t i : emitList)
        header += "void " + codeGenerator->getFunctionName(functions[i].start) +
                  "(uint8_t* rdram, R5900Context* ctx, PS2Runtime *runtime);\n";
    header += "\n#endif // CINDRAL_FUNCTIONS_H\n";
    const std::string headerPath = joinPath(config.outputPath, "cindral_functions.h");
    if (!writeToFile(headerPath, header))
        throw std::runtime_error("Failed to write function header file: " + headerPath);
    reporter.progress("generated function header file: " + quotedPath(headerPath));

    {
        // generatedFunctions lives on the shared reporter, whose mutex guards it.
        std::lock_guard<std::mutex> lock(reporter.mutex);
        reporter.generatedFunctions += emitList.size();
    }

    const uint32_t workers = outputWorkerCount();
    writeFunctionOutput(emitList, workers);

    // All function texts are written by now. The decoded instructions are released, so
    // produceFunctionText can no longer emit recompiled functions.
    decodedFunctions.clear();

    // The registration still needs the stub bodies, which are released right after.
    const std::string registration = FunctionTableEmitter(*codeGenerator).emit(functions, stubBodies);
    stubBodies.clear();
    const std::string registrationPath = joinPath(config.outputPath, "register_functions.cpp");
    if (!writeToFile(registrationPath, registration))
        throw std::runtime_error("Failed to write function registration file: " + registrationPath);
    reporter.progress("generated function registration file: " + quotedPath(registrationPath));

    std::string stubs =
        "#pragma once\n\n"
        "#include <cstdint>\n"
        "#include \"ps2_runtime.h\"\n"
        "#include \"ps2_syscalls.h\"\n\n";
    std::unordered_set<std::string> declared;
    for (const Function& f : functions) {
        if (!f.isStub && !f.isSkipped) continue;
        const std::string name = codeGenerator->getFunctionName(f.start);
        // Skips empty names and names already declared, so each name is declared once.
        if (name.empty() || !declared.insert(name).second) continue;
        stubs += "void " + name + "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
    }
    const std::string stubsPath = joinPath(config.outputPath, "cindral_stubs.h");
    if (!writeToFile(stubsPath, stubs)) throw std::runtime_error("Failed to write stub header file: " + stubsPath);
    reporter.progress("generated stub header file: " + quotedPath(stubsPath));
}

void Cindral::writeFunctionOutput(const std::vector<size_t>& emitList, uint32_t workers) {
    // The worker count is reported only when the work really runs in parallel.
    if (emitList.size() >= 2 && workers >= 2)
        reporter.progress("generating function output with " + std::to_string(workers) + " worker(s)");

    // Each worker produces with its own copy of the generator, which records
    // the function being emitted.
    const auto makeProducer = [this, &emitList](bool withIncludes) {
        return [this, &emitList, withIncludes]() -> OutputProducer {
            // The copy is held by a shared pointer so that the returned producer stays copyable.
            auto generator = std::make_shared<CodeGenerator>(*codeGenerator);
            return [this, &emitList, withIncludes, generator](size_t position) {
                return produceFunctionText(*generator, functions[emitList[position]], withIncludes);
            };
        };
    };

    if (config.singleFileOutput) {
        const std::string path = joinPath(config.outputPath, "cindral_functions.cpp");
        std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out.is_open()) throw std::runtime_error("Failed to open combined output: " + path);
        out << kCombinedPrologue;
        if (workers <= 1) {
            for (size_t i : emitList) out << produceFunctionText(*codeGenerator, functions[i], false) << "\n\n";
        } else {
            // InOrder makes the file follow the output list, however the workers finish.
            runOutputPool(emitList.size(), workers, OutputOrder::InOrder, makeProducer(false),
                          [&out, &path](size_t, std::string&& text) {
                              out << text << "\n\n";
                              // A failed write throws, which stops the pool.
                              if (out.fail())
                                  throw std::runtime_error("Failed while writing combined output: " + path);
                          });
        }
        out.close();
        // Checked after close to catch a failed final flush.
        if (out.fail()) throw std::runtime_error("Failed to finish combined output: " + path);
        reporter.progress("wrote combined output to " + quotedPath(path));
        return;
    }

    // Paths are computed on this thread beforehand; the writer then only indexes them by position.
    std::vector<std::string> paths;
    paths.reserve(emitList.size());
    for (size_t i : emitList)
        paths.push_back(joinPath(config.outputPath,
                                 perFunctionFileName(codeGenerator->getFunctionName(functions[i].start))));
    if (workers <= 1) {
        for (size_t position = 0; position < emitList.size(); ++position)
            writeGeneratedFile(paths[position],
                               produceFunctionText(*codeGenerator, functions[emitList[position]], true));
    } else {
        // Each function has its own file, so each text is written as soon as it is finished.
        runOutputPool(emitList.size(), workers, OutputOrder::AsCompleted, makeProducer(true),
                      [this, &paths](size_t position, std::string&& text) {
                          writeGeneratedFile(paths[position], text);
                      });
    }
    reporter.progress("wrote individual function files to " + config.outputPath);
}

}  // namespace cindral
