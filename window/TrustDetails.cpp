#include "window/TrustDetails.h"

#include "window/Texts.h"

namespace window {

namespace details {

namespace {

QString describe(const serveraccess::ServerCertificate& c) {
    return texts::CertificateDescription.arg(c.fingerprint, c.subject, c.notBefore, c.notAfter);
}

} // namespace

QString certificateRefused(const serveraccess::CertificateRefused& refused) {
    using Why = serveraccess::CertificateRefused::Why;
    QString out;
    switch (refused.why()) {
    case Why::ChangedCertificate:
        out = texts::CertificateChanged.arg(refused.server());
        break;
    case Why::Downgrade:
        out = texts::EncryptionDowngraded.arg(refused.server());
        break;
    case Why::Untrusted:
        out = texts::CertificateUntrusted.arg(refused.server());
        break;
    case Why::Unencrypted:
        out = texts::EncryptionNotOffered.arg(refused.server());
        break;
    }
    if (refused.recorded())
        out += texts::RecordedCertificate + describe(*refused.recorded());
    if (refused.presented())
        out += texts::PresentedCertificate + describe(*refused.presented());
    else if (refused.why() == Why::Downgrade)
        out += texts::NoCertificatePresented;
    if (refused.presented())
        out += texts::CheckNewCertificate;
    else
        out += texts::CheckEncryptionSettings;
    return out;
}

QString certificateNotAccepted(const QString& server,
                               const std::optional<serveraccess::ServerCertificate>& presentedNow,
                               const QString& failure) {
    if (presentedNow)
        return texts::CertificateChangedAgain.arg(server) + texts::PresentedCertificate +
               describe(*presentedNow);
    return texts::CertificateNotAccepted.arg(server) + texts::DriverWords.arg(failure);
}

QString trustNote(const serveraccess::TrustOutcome& outcome) {
    using Kind = serveraccess::TrustOutcome::Kind;
    switch (outcome.kind) {
    case Kind::FirstUse:
        if (outcome.certificate)
            return texts::CertificateRecorded.arg(outcome.server) + describe(*outcome.certificate);
        break;
    case Kind::NoTls:
        return texts::NoTlsWarning.arg(outcome.server);
    case Kind::Pinned:
    case Kind::CaVerified:
    case Kind::Unprobed:
        break;
    }
    return QString();
}

} // namespace details

} // namespace window
