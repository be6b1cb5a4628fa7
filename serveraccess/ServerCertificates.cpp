#include "serveraccess/ServerCertificates.h"

#include "serveraccess/SettingsFile.h"

#include <QSettings>

namespace serveraccess {

namespace {

// One group per server; QSettings escapes the "," and "\" of the key.
const QString Group = QStringLiteral("serverCertificates");

QString trustName(KnownServer::Trust t) {
    switch (t) {
    case KnownServer::Trust::Pinned:
        return QStringLiteral("pinned");
    case KnownServer::Trust::CaVerified:
        return QStringLiteral("ca");
    case KnownServer::Trust::Unencrypted:
        return QStringLiteral("unencrypted");
    }
    return QString();
}

} // namespace

ServerCertificates::ServerCertificates() : settings_(openSettingsFile()) {}

ServerCertificates::ServerCertificates(const QString& file) {
    if (!file.isEmpty())
        settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

ServerCertificates::~ServerCertificates() = default;

std::optional<KnownServer> ServerCertificates::find(const QString& key) const {
    const std::lock_guard lock(mutex_);
    const QString k = key.toLower();
    if (!settings_) {
        const auto it = memory_.find(k);
        return it == memory_.end() ? std::nullopt : std::optional<KnownServer>(it->second);
    }
    settings_->sync(); // another instance of the program may have accepted a certificate
    settings_->beginGroup(Group);
    settings_->beginGroup(k);
    const QString trust = settings_->value(QStringLiteral("trust")).toString();
    const QByteArray der =
        QByteArray::fromBase64(settings_->value(QStringLiteral("certificate")).toByteArray());
    settings_->endGroup();
    settings_->endGroup();
    KnownServer s;
    // "none" was written at a first contact without TLS before anybody was asked: it allows
    // nothing, and the operator is asked again.
    if (trust == u"unencrypted") {
        s.trust = KnownServer::Trust::Unencrypted;
        return s;
    }
    const auto certificate = ServerCertificate::fromDer(der);
    if (!certificate || (trust != u"pinned" && trust != u"ca"))
        return std::nullopt;
    s.trust = trust == u"ca" ? KnownServer::Trust::CaVerified : KnownServer::Trust::Pinned;
    s.certificate = *certificate;
    return s;
}

void ServerCertificates::record(const QString& key, const KnownServer& server) {
    const std::lock_guard lock(mutex_);
    const QString k = key.toLower();
    if (!settings_) {
        memory_[k] = server;
        return;
    }
    settings_->beginGroup(Group);
    settings_->remove(k);
    settings_->beginGroup(k);
    settings_->setValue(QStringLiteral("trust"), trustName(server.trust));
    if (server.trust != KnownServer::Trust::Unencrypted) {
        // Fingerprint, subject and dates for a reader of the file; the certificate is
        // what counts.
        settings_->setValue(QStringLiteral("sha256"), server.certificate.fingerprint);
        settings_->setValue(QStringLiteral("subject"), server.certificate.subject);
        settings_->setValue(QStringLiteral("notBefore"), server.certificate.notBefore);
        settings_->setValue(QStringLiteral("notAfter"), server.certificate.notAfter);
        settings_->setValue(QStringLiteral("certificate"), server.certificate.der.toBase64());
    }
    settings_->endGroup();
    settings_->endGroup();
    settings_->sync();
}

} // namespace serveraccess
