#pragma once

#include <QByteArray>
#include <QString>

namespace vontu::build {

// Settings fixed when the program is built. The two addresses and the object-storage domain can be
// overridden at run time through the environment variables VONTU_NODE_CONFIG_URL,
// VONTU_CRASH_REPORT_ADDRESS and VONTU_OSS_PUBLIC_DOMAIN.
QString nodeConfigUrl();
// Empty: crash reporting is off.
QString crashReportAddress();
QString release();
QString environment();
// The product's web host (user agreement, privacy policy), without a trailing slash.
QString webHost();
// The address in front of "/invite?=" and "/invitegroup?=" in the QR codes this program makes,
// without a trailing slash; the web host unless the build or the environment variable
// VONTU_INVITE_WEB_BASE names another.
QString inviteWebBase();
// The public domain of the object storage ("oss.vontu.app"): addresses containing it are the
// storage service's and can be asked for a resized copy.
QString ossPublicDomain();
// The invite code the register page sends as no invite code (fixed at build time only).
QString noInviteCode();
// Stem of the preference key prefix; the main instance uses the stem followed by "main_".
QString preferencePrefixStem();
// The 12 ASCII bytes in front of the media id in the associated data of every encrypted media
// blob. Not overridable at run time: a client with another prefix could open no one's media.
QByteArray mediaAadPrefix();

}  // namespace vontu::build
