/*
 * Converts log levels to their text forms and back. Parsing compares against a fixed table of
 * spellings, so the names written by logLevelName can be read again, while the "LogLevel." form
 * yields nullopt.
 */
#include "diagnostics/log_level.h"

namespace vontu {

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warn: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    }
    // Reached only by a value outside the enumeration, such as a cast integer; it is named like
    // the least severe level.
    return QStringLiteral("DEBUG");
}

QString logLevelText(LogLevel level) {
    return QStringLiteral("LogLevel.") + logLevelName(level).toLower();
}

std::optional<LogLevel> parseLogLevel(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    static const struct {
        const char* lower;
        const char* upper;
        LogLevel level;
    } kNames[] = {{"debug", "DEBUG", LogLevel::debug},
                  {"info", "INFO", LogLevel::info},
                  {"warn", "WARN", LogLevel::warn},
                  {"error", "ERROR", LogLevel::error}};
    for (const auto& n : kNames) {
        if (*text == QLatin1String(n.lower) || *text == QLatin1String(n.upper)) return n.level;
    }
    return std::nullopt;
}

}  // namespace vontu
