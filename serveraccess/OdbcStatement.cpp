#include "serveraccess/OdbcStatement.h"

#include "serveraccess/DbError.h"
#include "serveraccess/Reasons.h"

#include <algorithm>
#include <sqlext.h>

namespace serveraccess {

bool connectionDead(SQLHDBC connection) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc =
        SQLGetConnectAttrW(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

OdbcStatement::OdbcStatement(SQLHDBC connection, const DriverDiagnostics& diagnostics)
    : dbc_(connection), diagnostics_(diagnostics) {
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection, &stmt_);
    if (!SQL_SUCCEEDED(rc)) {
        stmt_ = SQL_NULL_HSTMT;
        const OdbcDiagnostic e =
            firstError(readDiagnostics(SQL_HANDLE_DBC, connection), reasons::AllocatingStatement);
        throw DbError(e.text, e.sqlState, e.nativeError, isLinkFailure(e.sqlState));
    }
}

OdbcStatement::~OdbcStatement() {
    if (stmt_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

int OdbcStatement::note(SQLRETURN rc, const QString& call, const DriverDiagnostics::Stop& stop) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA)
        return 0;
    const std::vector<OdbcDiagnostic> records =
        rc == SQL_INVALID_HANDLE ? std::vector<OdbcDiagnostic>{}
                                 : diagnostics_.read(SQL_HANDLE_STMT, stmt_, stop);
    if (!records.empty() && !sessionId_)
        sessionId_ = diagnostics_.sessionId(SQL_HANDLE_STMT, stmt_);
    for (const OdbcDiagnostic& d : records) {
        messages_.push_back(d);
        if (!isError(d))
            continue;
        if (!error_)
            error_ = d;
        if (isLinkFailure(d.sqlState))
            linkLost_ = true;
    }
    // FreeTDS returns SQL_ERROR for any call whose messages hold an error, and
    // SQL_SUCCESS_WITH_INFO for messages alone. A failure without an error record (the
    // server marked the statement failed and said nothing) is a failure all the same, and
    // whoever judges the messages must see it.
    const bool saidWhy = std::any_of(records.begin(), records.end(), isError);
    if (rc != SQL_SUCCESS_WITH_INFO && !saidWhy) {
        const OdbcDiagnostic unsaid{QStringLiteral("HY000"), 0,
                                    reasons::FailedWithoutReason.arg(call)};
        messages_.push_back(unsaid);
        if (!error_)
            error_ = unsaid;
    }
    return static_cast<int>(records.size());
}

void OdbcStatement::raise() {
    const OdbcDiagnostic e = error_ ? *error_ : firstError({}, reasons::TheStatement);
    throw DbError(e.text, e.sqlState, e.nativeError, linkLost_ || connectionDead(dbc_));
}

} // namespace serveraccess
