#include "serveraccess/OdbcStatement.h"

#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"

#include <sqlext.h>

namespace serveraccess {

OdbcStatement::OdbcStatement(Connection& connection) : connection_(connection) {
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt_);
    if (!SQL_SUCCEEDED(rc)) {
        stmt_ = SQL_NULL_HSTMT;
        const OdbcDiagnostic e = firstError(readDiagnostics(SQL_HANDLE_DBC, connection.handle()),
                                            QStringLiteral("Allocating a statement"));
        if (isLinkFailure(e.sqlState))
            connection.markBroken();
        throw DbError(e.text, e.sqlState, e.nativeError);
    }
}

OdbcStatement::~OdbcStatement() {
    if (stmt_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

int OdbcStatement::note(SQLRETURN rc, const char* call) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA)
        return 0;
    // FreeTDS returns SQL_ERROR for any call whose messages hold an error, so the records
    // of SQL_SUCCESS_WITH_INFO are messages only. They are left unread: unixODBC sorts
    // them into its list on first access at a cost that grows with the square of their
    // number (15,000 DBCC messages of a 5,000-table run took 12 s).
    if (rc == SQL_SUCCESS_WITH_INFO)
        return 0;
    std::vector<OdbcDiagnostic> records;
    if (rc == SQL_ERROR) {
        records = readDiagnostics(SQL_HANDLE_STMT, stmt_);
        for (const OdbcDiagnostic& d : records) {
            if (!isError(d))
                continue;
            if (!error_)
                error_ = d;
            if (isLinkFailure(d.sqlState))
                linkLost_ = true;
        }
    }
    if (rc != SQL_SUCCESS_WITH_INFO && !error_)
        error_ = firstError(records, QString::fromLatin1(call));
    return static_cast<int>(records.size());
}

void OdbcStatement::raise() {
    if (linkLost_ || !connection_.connected())
        connection_.markBroken();
    const OdbcDiagnostic e = error_ ? *error_ : firstError({}, QStringLiteral("The statement"));
    throw DbError(e.text, e.sqlState, e.nativeError);
}

} // namespace serveraccess
