#pragma once

// The host's hardware concurrency, read through one seam so that tests can
// stand in for a host of any size.

#include <cstdint>
#include <functional>

namespace cindral {

// The number of hardware threads the host reports (0 when it cannot tell).
uint32_t hostHardwareConcurrency();

// Replaces the query; an empty function restores std::thread::hardware_concurrency.
void setHostHardwareConcurrencyQuery(std::function<uint32_t()> query);

}  // namespace cindral
