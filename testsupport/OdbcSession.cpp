/*
 * Runs SQL through the ODBC driver manager and copies rows, column names and diagnostics into Qt
 * types. The constructor makes the environment and connection handles, connect() logs in, and each
 * exec() then works on a statement handle of its own. That handle is published in running_ under
 * runningMutex_, which is how cancel() reaches it from another thread.
 */
#include "testsupport/OdbcSession.h"

#include <sqlext.h>

namespace testsupport {

namespace {

// The API takes non-const pointers even for input. The result points into s, so the string must
// outlive the call that uses it.
SQLWCHAR* wide(const std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str()));
}

QString fromWide(const SQLWCHAR* s) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s));
}

} // namespace

bool OdbcResult::hasNative(int n) const {
    for (const auto& d : diagnostics)
        if (d.native == n)
            return true;
    return false;
}

QString OdbcResult::texts() const {
    QStringList t;
    for (const auto& d : diagnostics)
        t << QString::number(d.native) + ": " + d.text;
    return t.join('\n');
}

OdbcSession::OdbcSession() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The version has to be declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

OdbcSession::~OdbcSession() {
    // ODBC wants the reverse order of set-up: disconnect, free the connection, then free the
    // environment.
    if (connected_)
        SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

QString OdbcSession::connectionString(quint16 port, const QString& user, const QString& password,
                                      const QString& database) {
    // User and password are filled in by one arg() call, so a "%3" inside the user name is not
    // taken for the password's place.
    QString s = QString("Driver=FreeTDS;Server=127.0.0.1,%1;UID=%2;PWD={%3};")
                    .arg(port)
                    .arg(user, password);
    // FreeTDS 1.3 ends a braced value only at "};".
    if (!database.isEmpty())
        s += "Database={" + database + "};";
    return s;
}

OdbcResult OdbcSession::connect(const QString& connectionString) {
    OdbcResult r;
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    const std::u16string cs = connectionString.toStdU16String();
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, wide(cs), SQL_NTS, nullptr, 0, &outLen,
                                           SQL_DRIVER_NOPROMPT);
    r.ok = SQL_SUCCEEDED(rc);
    connected_ = r.ok;
    collect(SQL_HANDLE_DBC, dbc_, r);
    return r;
}

OdbcResult OdbcSession::exec(const QString& sql) {
    OdbcResult r;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    {
        // Published before the blocking call so that cancel() can find it. The lock is not held
        // during execution, or cancel() would wait for the very statement it should stop.
        std::lock_guard lock(runningMutex_);
        running_ = stmt;
    }
    const std::u16string text = sql.toStdU16String();
    SQLRETURN rc = SQLExecDirectW(stmt, wide(text), SQL_NTS);
    // SQL_NO_DATA counts as success: a searched UPDATE or DELETE that touches no row returns it.
    r.ok = rc != SQL_ERROR && rc != SQL_INVALID_HANDLE;
    collect(SQL_HANDLE_STMT, stmt, r);
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        SQLSMALLINT cols = 0;
        SQLNumResultCols(stmt, &cols);
        // The names come from the first result set that has columns; rows of later sets are
        // appended to the same list.
        if (cols > 0 && r.columns.isEmpty()) {
            for (SQLSMALLINT c = 1; c <= cols; ++c) {
                SQLWCHAR name[256];
                SQLSMALLINT len = 0;
                SQLColAttributeW(stmt, c, SQL_DESC_NAME, name, sizeof name, &len, nullptr);
                r.columns << fromWide(name);
            }
        }
        while (cols > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
            QStringList row;
            for (SQLSMALLINT c = 1; c <= cols; ++c) {
                SQLWCHAR buf[1024];
                SQLLEN ind = 0;
                SQLGetData(stmt, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
                // A NULL becomes a null QString without reading buf, which the driver need not
                // have filled.
                row << (ind == SQL_NULL_DATA ? QString() : fromWide(buf));
            }
            r.rows << row;
        }
        rc = SQLMoreResults(stmt);
        if (rc == SQL_ERROR)
            r.ok = false;
        collect(SQL_HANDLE_STMT, stmt, r);
    }
    {
        // Withdrawn before the handle is freed; taking the lock waits for a cancel() in progress.
        std::lock_guard lock(runningMutex_);
        running_ = SQL_NULL_HSTMT;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return r;
}

bool OdbcSession::cancel() {
    std::lock_guard lock(runningMutex_);
    return running_ != SQL_NULL_HSTMT && SQL_SUCCEEDED(SQLCancel(running_));
}

void OdbcSession::collect(SQLSMALLINT type, SQLHANDLE h, OdbcResult& r) {
    // Diagnostics are numbered per call; the driver clears them on the next call.
    for (SQLSMALLINT i = 1;; ++i) {
        // An SQLSTATE has five characters, plus the terminator.
        SQLWCHAR state[6], text[2048];
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, text, 2048, &len)))
            break;
        r.diagnostics.push_back({fromWide(state), static_cast<int>(native), fromWide(text)});
    }
}

} // namespace testsupport
