#pragma once

#include "serveraccess/DriverEntryPoints.h"
#include "serveraccess/OdbcDiagnostics.h"

#include <functional>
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

    // Asked now and then while many records are read: true stops the reading there.
    using Stop = std::function<bool()>;

    // Every record of the handle (SQL_HANDLE_DBC or SQL_HANDLE_STMT of this connection), or
    // those read until stop said so.
    std::vector<OdbcDiagnostic> read(SQLSMALLINT handleType, SQLHANDLE handle,
                                     const Stop& stop = {}) const;
    // The server's id for this session, which FreeTDS gives as the connection name of a
    // record; nothing when no record is there or the driver does not say.
    std::optional<int> sessionId(SQLSMALLINT handleType, SQLHANDLE handle) const;

  private:
    // `cut`, if given, says whether the text was longer than the field call can give.
    QString text(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLSMALLINT record,
                 SQLSMALLINT field, bool* cut = nullptr) const;
    // One record through the record call, its text whole up to 32,767 characters.
    std::optional<OdbcDiagnostic> wholeRecord(SQLSMALLINT handleType, SQLHANDLE driverHandle,
                                              SQLSMALLINT record) const;
    // Records 1..count (at most 32,767) by number, appended to `out`.
    void readNumbered(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLINTEGER count,
                      std::vector<OdbcDiagnostic>& out, const Stop& stop) const;
    // The records past the first 32,767 already in `records`, appended to them.
    void readBeyondRecordNumbers(SQLHANDLE driverStatement, SQLINTEGER count,
                                 std::vector<OdbcDiagnostic>& records, const Stop& stop) const;

    SQLHDBC dbc_;
    DriverEntryPoints driver_;
};

} // namespace serveraccess
