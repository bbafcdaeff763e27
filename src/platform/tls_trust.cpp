#include "platform/tls_trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <mutex>

namespace vontu {

namespace {

const char* const kExtraCaVariable = "VONTU_EXTRA_CA_FILE";

// The toolkit's own default as it stood before this program changed it, so that applying the
// trust again (the environment changed) starts from the same place.
const QSslConfiguration& toolkitDefault() {
    static const QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    return config;
}

}  // namespace

QString applyTlsTrust() {
    QSslConfiguration config = toolkitDefault();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QString line;
    const QString file = qEnvironmentVariable(kExtraCaVariable);
    if (!file.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty()) {
            line = QStringLiteral("[TLS] %1 names no readable PEM certificate: %2").arg(QLatin1String(kExtraCaVariable), file);
        } else {
            // Setting a list replaces the system's on-demand store, so the system's come first.
            config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
            line = QStringLiteral("[TLS] trusting %1 extra certificate authorities from %2").arg(extra.size()).arg(file);
        }
    }
    QSslConfiguration::setDefaultConfiguration(config);
    return line;
}

QString ensureTlsTrust() {
    static std::once_flag once;
    QString line;
    std::call_once(once, [&line] { line = applyTlsTrust(); });
    return line;
}

}  // namespace vontu
