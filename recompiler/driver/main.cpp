// cindral: recompiles a PlayStation 2 program (R5900 ELF) into C++ as its
// TOML configuration describes.

#include "recompiler/driver/run_cindral.h"

int main(int argc, char** argv) { return cindral::runCindral(argc, argv); }
