#include "operations/AcceptCertificateTask.h"

#include "serveraccess/DbError.h"
#include "serveraccess/ServerTrust.h"

namespace operations {

AcceptCertificateTask::AcceptCertificateTask(QString server, QString fingerprint,
                                             serveraccess::TrustSettings trust, QObject* parent)
    : Task(parent), server_(std::move(server)), fingerprint_(std::move(fingerprint)),
      trust_(std::move(trust)) {}

void AcceptCertificateTask::start() {
    run([result = result_, server = server_, fingerprint = fingerprint_, trust = trust_] {
        std::optional<serveraccess::ServerCertificate> presented;
        try {
            serveraccess::ServerTrust::acceptCertificate(server, fingerprint, trust,
                                                         std::chrono::seconds(15), &presented);
            result->accepted = true;
        } catch (const serveraccess::DbError& e) {
            result->failure = e.text();
        } catch (const std::exception& e) {
            result->failure = QString::fromUtf8(e.what());
        }
        if (!result->accepted && presented &&
            presented->fingerprint.compare(fingerprint, Qt::CaseInsensitive) != 0)
            result->presentedNow = presented;
    });
}

} // namespace operations
