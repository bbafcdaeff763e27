#pragma once

#include <QString>

#include <optional>

namespace vontu {

// Severity of a log record, least severe first; the order is what the threshold compares.
enum class LogLevel { debug = 0, info = 1, warn = 2, error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR": the form records and the state dump carry.
QString logLevelName(LogLevel level);
// "LogLevel.debug" …: the enumeration's own text form.
QString logLevelText(LogLevel level);

// A stored level name back to a level: exact, case-sensitive, lower or upper case only
// ("warn" and "WARN" are warn; "Warn", "" and none are nullopt).
std::optional<LogLevel> parseLogLevel(const std::optional<QString>& text);

}  // namespace vontu
