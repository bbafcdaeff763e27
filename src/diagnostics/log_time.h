#pragma once

#include <QString>
#include <QtGlobal>

namespace vontu {

// ISO 8601 texts of a Unix time in microseconds: date, "T", time, a dot and three digits of
// milliseconds, three more digits when the sub-millisecond microseconds are not zero. Both are
// safe to call from any thread.
// Local wall clock, no zone designator ("2026-01-01T08:00:00.123").
QString isoLocalTime(qint64 unixUs);
// UTC with "Z" ("2026-01-01T00:00:00.123456Z").
QString isoUtcTime(qint64 unixUs);
// Local date as "YYYYMMDD" (compact) or "YYYY-MM-DD".
QString localDateCompact(qint64 unixMs);
QString localDateDashed(qint64 unixMs);

// Unix microseconds floored to milliseconds: a time just before a millisecond boundary does not
// round up, and times before 1970 go down as well.
constexpr qint64 unixMsOfUs(qint64 unixUs) {
    return unixUs >= 0 ? unixUs / 1000 : -((-unixUs + 999) / 1000);
}

}  // namespace vontu
