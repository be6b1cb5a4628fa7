#include "operations/ToolProcess.h"

#include "operations/BackgroundTask.h"
#include "serveraccess/BoundedCall.h"
#include "serveraccess/DbError.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/PrivateDataSource.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/SettingsFile.h"

#include <QSettings>
#include <chrono>
#include <cstdio>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace operations {

void ToolProcess::prepare() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    serveraccess::OdbcEnvironment::prepareProcess();
}

ToolProcess::ToolProcess() {
    try {
        odbc_ = std::make_unique<serveraccess::OdbcEnvironment>();
    } catch (const serveraccess::DbError& e) {
        odbcError_ = e.text();
    }
    // Certificates trusted on first use are kept in the user's settings; the administrator
    // may have only CA-signed certificates accepted instead (README).
    certificates_ = std::make_unique<serveraccess::ServerCertificates>();
    const auto settings = serveraccess::openSettingsFile();
    trust_.store = certificates_.get();
    trust_.strict =
        settings->value(QStringLiteral("security/checkServerCertificate"), false).toBool();
    trust_.caFile = settings->value(QStringLiteral("security/caFile")).toString();
}

ToolProcess::~ToolProcess() = default;

bool ToolProcess::settle(QDeadlineTimer deadline) {
    if (!BackgroundTask::waitForAll(deadline))
        return false;
    while (serveraccess::unfinishedBoundedCalls() > 0) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ToolProcess::exitNow(int code) {
    serveraccess::PrivateDataSource::discard();
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace operations
