#include "diagnostics/log_time.h"

#include <ctime>

namespace vontu {

namespace {

// Floor division, so that times before the epoch still give a sub-second part in [0, 1e6).
void split(qint64 unixUs, time_t* seconds, int* micros) {
    qint64 s = unixUs / 1000000;
    qint64 us = unixUs % 1000000;
    if (us < 0) {
        us += 1000000;
        --s;
    }
    *seconds = static_cast<time_t>(s);
    *micros = static_cast<int>(us);
}

QString format(const std::tm& t, int micros, bool utc) {
    char buf[48];
    const int ms = micros / 1000;
    const int rest = micros % 1000;
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    if (rest != 0) n += std::snprintf(buf + n, sizeof buf - n, "%03d", rest);
    if (utc) buf[n++] = 'Z';
    return QString::fromLatin1(buf, n);
}

std::tm localParts(qint64 unixMs) {
    time_t seconds = 0;
    int micros = 0;
    split(unixMs * 1000, &seconds, &micros);
    std::tm t{};
    localtime_r(&seconds, &t);
    return t;
}

}  // namespace

QString isoLocalTime(qint64 unixUs) {
    time_t seconds = 0;
    int micros = 0;
    split(unixUs, &seconds, &micros);
    std::tm t{};
    localtime_r(&seconds, &t);
    return format(t, micros, false);
}

QString isoUtcTime(qint64 unixUs) {
    time_t seconds = 0;
    int micros = 0;
    split(unixUs, &seconds, &micros);
    std::tm t{};
    gmtime_r(&seconds, &t);
    return format(t, micros, true);
}

QString localDateCompact(qint64 unixMs) {
    const std::tm t = localParts(unixMs);
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return QString::fromLatin1(buf, n);
}

QString localDateDashed(qint64 unixMs) {
    const std::tm t = localParts(unixMs);
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return QString::fromLatin1(buf, n);
}

}  // namespace vontu
