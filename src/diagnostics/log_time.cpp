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

// value in exactly width decimal digits (the caller's values fit), written at out; returns the end.
char* digits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Written digit by digit: the day file stamps every line, and a formatted print costs more than
// the rest of the stamp.
QString format(const std::tm& t, int micros, bool utc) {
    const int year = t.tm_year + 1900;
    if (year < 0 || year > 9999) {
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, t.tm_mon + 1, t.tm_mday,
                              t.tm_hour, t.tm_min, t.tm_sec, micros / 1000);
        if (micros % 1000 != 0) n += std::snprintf(buf + n, sizeof buf - n, "%03d", micros % 1000);
        if (utc) buf[n++] = 'Z';
        return QString::fromLatin1(buf, n);
    }
    char buf[32];
    char* p = digits(buf, year, 4);
    *p++ = '-';
    p = digits(p, t.tm_mon + 1, 2);
    *p++ = '-';
    p = digits(p, t.tm_mday, 2);
    *p++ = 'T';
    p = digits(p, t.tm_hour, 2);
    *p++ = ':';
    p = digits(p, t.tm_min, 2);
    *p++ = ':';
    p = digits(p, t.tm_sec, 2);
    *p++ = '.';
    p = digits(p, micros / 1000, 3);
    if (micros % 1000 != 0) p = digits(p, micros % 1000, 3);
    if (utc) *p++ = 'Z';
    return QString::fromLatin1(buf, p - buf);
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
