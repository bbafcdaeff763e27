#pragma once

#include <QStringView>

namespace vontu {

// True for keys whose values must never be readable in anything that leaves the running program
// or stays behind it: the link's payload log (and so the run-log page, the day file, uploaded log
// archives), the structured data of log lines and crash-report breadcrumbs.
//
// Two kinds of keys, compared without letter case, "_" and "-":
// - credentials: any key that contains "token", "password", "secret", "cookie", "authorization"
//   or "apiKey" ("accessToken", "paymentPassword", "Set-Cookie"), and the signatures "sig" and
//   "userSig" (also inside longer names such as "trtcUserSig");
// - key material: "key", "iv", and any key that contains "keyB64", "aesKey" or "privateKey"
//   ("mediaKeyB64", "rsa_private_key"). Names of keys ("keyId", "currentKeyId", "ossKey") are
//   not key material and stay readable.
bool isSecretKey(QStringView key);

}  // namespace vontu
