#pragma once

// The whole of cindral's main: banner and usage without an argument, then the
// three phases of one recompilation, the summary and the exit status.

namespace cindral {

int runCindral(int argc, const char* const* argv);

}  // namespace cindral
