#pragma once

#include <sql.h>

namespace serveraccess {

// The loaded driver's own ODBC functions, called with the driver's own handles past the
// driver manager; ODBC hands those handles out for this (SQL_DRIVER_HDBC, SQL_DRIVER_HSTMT).
// A function the driver does not export stays null: the caller then goes through the
// driver manager.
struct DriverEntryPoints {
    using ExecDirectW = SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    using MoreResults = SQLRETURN (*)(SQLHSTMT);
    using GetDiagFieldW = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT,
                                        SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    using ErrorW = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                 SQLSMALLINT, SQLSMALLINT*);
    using GetDiagRecW = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*,
                                      SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);

    ExecDirectW execDirect = nullptr;
    MoreResults moreResults = nullptr;
    GetDiagFieldW diagField = nullptr;
    ErrorW error = nullptr;
    GetDiagRecW diagRec = nullptr;

    // Those of the driver behind an open connection; looked up once per driver and process.
    static DriverEntryPoints of(SQLHDBC connection);
};

// The driver's handle behind a driver manager's connection or statement handle (of
// `connection`); null when the driver manager does not say.
SQLHANDLE driverHandle(SQLHDBC connection, SQLSMALLINT handleType, SQLHANDLE handle);

} // namespace serveraccess
