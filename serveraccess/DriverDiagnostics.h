#pragma once

#include "serveraccess/OdbcDiagnostics.h"

#include <optional>
#include <sql.h>
#include <vector>

namespace serveraccess {

// Reads diagnostic records straight from the driver, in the order they arrived and in
// time linear in their number. The driver manager's SQLGetDiagRec, and FreeTDS's own,
// first sort every record of the handle with a cost that grows with the square of
// their number: 15,000 DBCC messages of a 5,000-table run took 30 s that way. ODBC
// hands out the driver's handles (SQL_DRIVER_HDBC/HSTMT) for calls like this one; when
// the driver's entry point cannot be found, the driver manager's path is used.
class DriverDiagnostics {
  public:
    explicit DriverDiagnostics(SQLHDBC connection); // an open connection

    // Every record of the handle (SQL_HANDLE_DBC or SQL_HANDLE_STMT of this connection).
    std::vector<OdbcDiagnostic> read(SQLSMALLINT handleType, SQLHANDLE handle) const;
    // The server's id for this session, which FreeTDS gives as the connection name of a
    // record; nothing when no record is there or the driver does not say.
    std::optional<int> sessionId(SQLSMALLINT handleType, SQLHANDLE handle) const;

  private:
    using GetDiagFieldW = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT,
                                        SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    using ErrorW = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                 SQLSMALLINT, SQLSMALLINT*);
    struct Entries {
        GetDiagFieldW field = nullptr;
        ErrorW error = nullptr;
    };
    SQLHANDLE driverHandle(SQLSMALLINT handleType, SQLHANDLE handle) const;
    QString text(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLSMALLINT record,
                 SQLSMALLINT field) const;
    // Takes the records past the first `read` ones, removing every record from the handle.
    void readBeyondRecordNumbers(SQLHANDLE driverStatement,
                                 std::vector<OdbcDiagnostic>& records) const;

    SQLHDBC dbc_;
    GetDiagFieldW field_ = nullptr;
    ErrorW error_ = nullptr;
};

} // namespace serveraccess
