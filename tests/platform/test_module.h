#pragma once

// The table of the module the loader's tests open (libvontu_test_module.so, built beside them).
struct TestModule {
    static constexpr const char* kModule = "vontu_test_module";
    static constexpr const char* kEntry = "vontu_test_module";
    static constexpr int kVersion = 7;

    int version;
    int (*twice)(int);
};
