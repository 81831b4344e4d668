#pragma once

// Helpers of the output-form tests: hand-built node graphs and explored
// graphs of assembled programs, the text each form writes for them, and
// compiling generated files against the test stand-in of the native layer.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/output_forms.h"
#include "tools/vu1/vu1_records.h"

namespace outputTest {

// Everything an output form reads, owned in one place.
struct Graph {
    std::vector<uint8_t> image;
    std::vector<Node> nodes;
    std::vector<uint32_t> entries;
    std::vector<uint64_t> entryNodes;
    FlagAnalysis flags;
    VU1Interpreter decoder;
    bool exact = false;
    bool split = false;
    std::string outPath = "out.cpp";

    Graph();
    OutputFormInput input() const;
    // Runs the exact-flag analysis over the nodes.
    void analyse();
};

// A node at `pc` with one plain edge per successor (edge pc = successor's pc).
Node plainNode(uint32_t pc, std::vector<uint64_t> successors = {});

// Adds plain edges from node `from` to the given nodes, taking their pcs.
void link(Graph& graph, uint64_t from, std::vector<uint64_t> successors);

// Explores `image` from `entries` with the tool's own exploration and runs
// the flag analysis. Writes the exploration's lines into `log` when given.
Graph explored(const std::vector<uint8_t>& image, const std::vector<uint32_t>& entries,
               std::string* log = nullptr);

// The whole step form as the run sequence writes it (banner included).
std::string stepText(const Graph& graph);
// The whole lean form; `ok` receives emitLean's result, `err` its messages.
std::string leanText(const Graph& graph, bool* ok = nullptr, std::string* err = nullptr);

// The banner and include that the run sequence writes first.
std::string banner();

// The lines of `text` from the first line that starts with `from` up to, not
// including, the next line that starts with `until` (empty `until`: to the end).
std::string section(const std::string& text, const std::string& from, const std::string& until);

// Whether a compiler can be run here.
bool haveCompiler(const std::string& compiler);

struct CompileResult {
    int status = -1;
    std::string output;
};

// Runs `compiler -std=c++20 -pedantic-errors` with the stand-in's include
// paths and `arguments` in directory `dir`; the output is kept in `log`.
CompileResult compile(const std::string& dir, const std::string& compiler, const std::string& arguments,
                      const std::string& log);

} // namespace outputTest
