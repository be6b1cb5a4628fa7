#pragma once

#include "serveraccess/CertificateRefused.h"
#include "serveraccess/ServerTrust.h"

#include <QString>
#include <optional>

namespace window {

// The details of what a connection's TLS was judged to be, beside the connect-failure
// details: in the operator's words, with the fingerprints to compare.
namespace details {

// A changed certificate, a downgrade, a certificate no CA vouches for or a server without TLS
// that no password was allowed to: the login was not sent. Old and new fingerprints, subject and
// dates, and how to accept the new certificate.
QString certificateRefused(const serveraccess::CertificateRefused& refused);

// The new certificate was not accepted: the server presents yet another one now (presentedNow),
// or it could not be asked (failure). Nothing was recorded.
QString certificateNotAccepted(const QString& server,
                               const std::optional<serveraccess::ServerCertificate>& presentedNow,
                               const QString& failure);

// After a connection that worked: the certificate recorded at first use, or the warning
// that the server has no TLS. Empty when there is nothing to say.
QString trustNote(const serveraccess::TrustOutcome& outcome);

} // namespace details

} // namespace window
