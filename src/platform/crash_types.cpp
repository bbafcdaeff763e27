/*
 * Turns crash levels into lower-case names and lays one scope's entries over a copy of another's.
 */
#include "platform/crash_types.h"

namespace vontu {

QString crashLevelName(CrashLevel level) {
    switch (level) {
    case CrashLevel::debug: return QStringLiteral("debug");
    case CrashLevel::info: return QStringLiteral("info");
    case CrashLevel::warning: return QStringLiteral("warning");
    case CrashLevel::error: return QStringLiteral("error");
    case CrashLevel::fatal: return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("info");
}

CrashScope CrashScope::merged(const CrashScope& other) const {
    CrashScope out = *this;
    for (auto it = other._tags.cbegin(); it != other._tags.cend(); ++it) out._tags.insert(it.key(), it.value());
    for (auto it = other._contexts.cbegin(); it != other._contexts.cend(); ++it)
        out._contexts.insert(it.key(), it.value());
    // An unset user in other keeps this scope's user, so merging cannot clear it.
    if (other._user) out._user = other._user;
    return out;
}

}  // namespace vontu
