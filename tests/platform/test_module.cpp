/*
 * Hands its loader a versioned table of functions.
 */
#include "platform/program_module.h"
#include "test_module.h"

namespace {
int twice(int n) {
    return 2 * n;
}
constexpr TestModule kTable{TestModule::kVersion, &twice};
}  // namespace

VONTU_MODULE_ENTRY const void* vontu_test_module() {
    // Static storage keeps this pointer valid after returning.
    return &kTable;
}
