#pragma once

// Names of the game runtime's native handlers: EE kernel system calls
// (namespace ps2_syscalls) and library or game functions (namespace ps2_stubs).
// A guest name bound to one of them is called natively instead of recompiled.

#include <array>
#include <cstddef>
#include <string_view>

namespace ps2_runtime_calls {

#include "recompiler/model/runtime_call_names.inc"

inline constexpr std::array<std::string_view, 121> kSyscallNames = {KSYSCALLNAMES_ROWS};
inline constexpr std::array<std::string_view, 543> kStubNames = {KSTUBNAMES_ROWS};

#undef KSYSCALLNAMES_ROWS
#undef KSTUBNAMES_ROWS

namespace detail {

// The first row equal to `name`; failing that, the first row equal to `name`
// with its one leading underscore removed (when it has one) or with one
// leading underscore added (when it has none). Empty when nothing matches.
template <std::size_t N>
std::string_view resolveNameWithOptionalLeadingUnderscoreAlias(
    std::string_view name, const std::array<std::string_view, N>& table) {
    if (name.empty()) return {};
    for (std::string_view row : table)
        if (row == name) return row;
    if (name.front() == '_') {
        std::string_view stripped = name.substr(1);
        for (std::string_view row : table)
            if (row == stripped) return row;
        return {};
    }
    for (std::string_view row : table)
        if (row.size() == name.size() + 1 && row.front() == '_' && row.substr(1) == name)
            return row;
    return {};
}

}  // namespace detail

inline std::string_view resolveSyscallName(std::string_view name) {
    return detail::resolveNameWithOptionalLeadingUnderscoreAlias(name, kSyscallNames);
}

inline std::string_view resolveStubName(std::string_view name) {
    return detail::resolveNameWithOptionalLeadingUnderscoreAlias(name, kStubNames);
}

}  // namespace ps2_runtime_calls
