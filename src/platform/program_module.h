#pragma once

#include <QString>

namespace vontu {

// Parts of the program built as modules of their own: shared objects that hold the code over a
// large library the first frame does not need (the QR codes, the code highlighter, the log
// archive, the PDF view). Linked into the program, such a library and those it needs would load
// and be relocated at every start. A module is installed in the folder of the program's
// executable and opened by that full path at its first use: neither the library search path nor
// the current folder is consulted, and a file that is not a regular file, or that others than
// its owner may write, is refused.
//
// A module exports one function, named in its table type, that returns its table; the table's
// first member is the version of the table its header declares, so that a module of another
// build is refused instead of called.
//
// Table types are structs with
//     static constexpr const char* kModule;  // the file is lib<kModule>.so
//     static constexpr const char* kEntry;   // the exported function returning the table
//     static constexpr int kVersion;
//     int version;                           // first member, kVersion in the module's table
// and function pointers after it.

namespace detail {
const void* openProgramModule(const char* module, const char* entry, int version, QString* error);
}

// The module's table, opened once per process (later calls answer at once, from any thread), or
// nullptr with the reason.
template <class Table>
const Table* programModule(QString* error = nullptr) {
    return static_cast<const Table*>(detail::openProgramModule(Table::kModule, Table::kEntry, Table::kVersion, error));
}

// The folder programModule opens modules from: the folder of the running executable.
QString programModuleFolder();

}  // namespace vontu

// Marks a module's entry function: the one symbol a module exports.
#define VONTU_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
