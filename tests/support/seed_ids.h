// The test server's seed accounts and the conversations between them, one name for each across the
// tests (files of one test program are compiled together, so each defines none of its own).
#pragma once

#include <QString>

namespace vontu::test {

inline const QString kAlice = QStringLiteral("10001");
inline const QString kBob = QStringLiteral("10002");
inline const QString kDirect = QStringLiteral("d_10001_10002");
inline const QString kGroup = QStringLiteral("g_20001");
inline const QString kAliceName = QStringLiteral("Alice 爱丽丝");
inline const QString kBobName = QStringLiteral("Bob 鲍勃");
inline const QString kGroupName = QStringLiteral("Vontu 开发群");

}  // namespace vontu::test
