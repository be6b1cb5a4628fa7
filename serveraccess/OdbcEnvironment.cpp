#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/DbError.h"
#include "serveraccess/OdbcDiagnostics.h"
#include "serveraccess/PrivateDataSource.h"

#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <sqlext.h>

namespace serveraccess {

namespace {
SQLHENV liveEnvironment = SQL_NULL_HENV;

} // namespace

OdbcEnvironment::OdbcEnvironment() {
    if (liveEnvironment != SQL_NULL_HENV)
        throw DbError(reasons::OdbcEnvironmentExists);
    prepareProcess();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
        throw DbError(reasons::OdbcUnusable);
    SQLRETURN rc =
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        throw DbError(reasons::OdbcUnusable);
    }
    liveEnvironment = env_;
}

OdbcEnvironment::~OdbcEnvironment() {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    liveEnvironment = SQL_NULL_HENV;
}

void OdbcEnvironment::prepareProcess() {
    static std::once_flag done;
    std::call_once(done, [] {
        // FreeTDS's ODBC driver lets TDSVER override even the connection string's
        // TDS_Version; 4.2 or 5.0 there would send the password in clear.
        qunsetenv("TDSVER");
        PrivateDataSource::prepare();
    });
}

SQLHENV OdbcEnvironment::handle() {
    if (liveEnvironment == SQL_NULL_HENV)
        throw DbError(reasons::OdbcUnusable);
    return liveEnvironment;
}

QStringList OdbcEnvironment::installedDrivers() {
    // Read once per process: the driver manager parses odbcinst.ini anew on every call, and
    // each login asked. A list without a driver is read again next time.
    static std::mutex mutex;
    static QStringList known;
    std::lock_guard lock(mutex);
    if (known.isEmpty())
        known = readInstalledDrivers();
    return known;
}

QStringList OdbcEnvironment::readInstalledDrivers() {
    const SQLHENV env = handle();
    QStringList names;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (true) {
        SQLWCHAR description[512];
        SQLWCHAR attributes[2048];
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(env, direction, description, 512, &descriptionLength,
                                         attributes, 2048, &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        names << fromWide(description, std::min<qsizetype>(descriptionLength, 511));
        direction = SQL_FETCH_NEXT;
    }
    return names;
}

} // namespace serveraccess
