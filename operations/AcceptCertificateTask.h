#pragma once

#include "operations/Task.h"
#include "serveraccess/ServerCertificate.h"
#include "serveraccess/TrustSettings.h"

#include <QString>
#include <memory>
#include <optional>

namespace operations {

// What accepting a server's new certificate came to.
struct AcceptCertificateResult {
    bool accepted = false;
    // Not accepted: the certificate the server presents now, when it is yet another one.
    std::optional<serveraccess::ServerCertificate> presentedNow;
    QString failure; // not accepted: why, in the server's or the tool's words
};

// Asks the server again for its certificate and records it in place of the old one, but
// only when it is still the one the operator checked (by its fingerprint). The question
// goes over the network, so it runs off the GUI thread.
class AcceptCertificateTask : public Task {
  public:
    AcceptCertificateTask(QString server, QString fingerprint, serveraccess::TrustSettings trust,
                          QObject* parent = nullptr);

    void start() override;
    // After finished().
    AcceptCertificateResult result() const { return *result_; }

  private:
    QString server_;
    QString fingerprint_;
    serveraccess::TrustSettings trust_;
    std::shared_ptr<AcceptCertificateResult> result_ = std::make_shared<AcceptCertificateResult>();
};

} // namespace operations
