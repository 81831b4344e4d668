#pragma once

// Function ranges from the DWARF debug information of an ELF file.

#include <string>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

// Appends one function per usable subprogram entry of the file at `path`
// whose start lies in a code section of `sections`. Debug information that
// cannot be opened or read yields nothing, silently; a failed step keeps what
// was collected before it. The relocation sections of the debug sections are
// applied only for a relocatable object (`relocatable`): in a linked file
// (one linked with --emit-relocs keeps them too) the addresses are final.
void collectDwarfFunctions(const std::string& path, const std::vector<Section>& sections, bool relocatable,
                           std::vector<Function>& out);

}  // namespace cindral
