#pragma once

// Test-only stand-in of the runtime's function-entry log.

#define PS_LOG_ENTRY(name) ((void)(name))
