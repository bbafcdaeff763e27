#pragma once

#include "message_views/code_highlight.h"

#include <QString>

#include <string>
#include <vector>

namespace vontu {

// The table of the code-highlight module (libvontu_code_highlight.so, see
// platform/program_module.h): GNU source-highlight and the regular-expression library it needs,
// loaded by the highlighter's thread at its first job instead of at every start. Every function
// runs on that thread: the library's process-wide instances are not thread-safe.
struct CodeHighlightModule {
    static constexpr const char* kModule = "vontu_code_highlight";
    static constexpr const char* kEntry = "vontu_code_highlight_module";
    static constexpr int kVersion = 1;

    int version;
    // The language file of a language (as written, else in lower case); empty when unknown.
    std::string (*languageFile)(const QString& language);
    // The spans of the code, line by line, each element named as classOf names it ("root"
    // elements are left out). Throws when the language file does not load.
    std::vector<HighlightSpan> (*highlight)(const std::string& languageFile, const QString& code,
                                            QString (*classOf)(const QString& element));
    // Frees the library's process-wide instances.
    void (*unload)();
};

}  // namespace vontu
