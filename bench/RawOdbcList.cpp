#include "bench/RawOdbcList.h"

#include "bench/Measure.h"
#include "bench/Scenarios.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/OdbcEnvironment.h"

#include <QString>

#include <sql.h>
#include <sqlext.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

void check(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc))
        throw std::runtime_error(std::string("raw ODBC listing: ") + what + " failed");
}

// The names fetched in blocks into bound buffers; the number of rows.
long fetchNames(SQLHSTMT st) {
    constexpr SQLULEN Rows = 512;
    constexpr SQLLEN Width = 129; // sysname and its terminator
    static const std::u16string sql = u"Select * From sysdatabases order by [DbId]";
    std::vector<SQLWCHAR> names(Rows * Width);
    std::vector<SQLLEN> lengths(Rows);
    SQLULEN fetched = 0;
    long rows = 0;
    check(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, SQLPOINTER(Rows), 0), "SQLSetStmtAttr");
    check(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");
    check(SQLExecDirectW(st, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.data())),
                         SQLINTEGER(sql.size())),
          "SQLExecDirectW");
    check(SQLBindCol(st, 1, SQL_C_WCHAR, names.data(), Width * SQLLEN(sizeof(SQLWCHAR)),
                     lengths.data()),
          "SQLBindCol");
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
        check(rc, "SQLFetch");
        rows += long(fetched);
    }
    return rows;
}

long listOn(SQLHDBC dbc) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "SQLAllocHandle");
    try {
        const long rows = fetchNames(st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return rows;
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        throw;
    }
}

void expectRows(long rows, int expected) {
    if (rows != expected)
        throw std::runtime_error("raw ODBC listing: " + std::to_string(rows) + " rows, expected " +
                                 std::to_string(expected));
}

} // namespace

RawOdbcList::RawOdbcList(uint16_t port) : port_(port) {
    const QString text = serveraccess::sqlAuthConnectionString(
        QStringLiteral("127.0.0.1,%1").arg(port), QStringLiteral("master"),
        QString::fromLatin1(Login), QString::fromLatin1(Password));
    if (!serveraccess::reopenConnection(connection_, text))
        throw std::runtime_error("raw ODBC listing: cannot log in");
}

double RawOdbcList::run(int expected) {
    const Clock::time_point start = Clock::now();
    const long rows = listOn(connection_.handle());
    const double ms = msSince(start);
    expectRows(rows, expected);
    return ms;
}

double RawOdbcList::loginAndRun(int expected) {
    const std::u16string text = u"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" +
                                QString::number(port_).toStdU16String() + u";DATABASE=master;UID=" +
                                QString::fromLatin1(Login).toStdU16String() + u";PWD=" +
                                QString::fromLatin1(Password).toStdU16String() +
                                u";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    const Clock::time_point start = Clock::now();
    SQLHDBC dbc = SQL_NULL_HDBC;
    check(SQLAllocHandle(SQL_HANDLE_DBC, serveraccess::OdbcEnvironment::handle(), &dbc),
          "SQLAllocHandle");
    long rows = 0;
    try {
        check(
            SQLDriverConnectW(dbc, nullptr,
                              const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.data())),
                              SQLSMALLINT(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            "SQLDriverConnectW");
        rows = listOn(dbc);
        SQLDisconnect(dbc);
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        throw;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    const double ms = msSince(start);
    expectRows(rows, expected);
    return ms;
}

} // namespace bench
