#pragma once
// Test-only placeholder; tests that need declarations write their own.
