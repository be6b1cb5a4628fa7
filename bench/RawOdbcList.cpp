#include "bench/RawOdbcList.h"

#include "bench/Measure.h"
#include "bench/Scenarios.h"
#include "serveraccess/ConnectionSetup.h"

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

} // namespace

RawOdbcList::RawOdbcList(uint16_t port) {
    const QString text = serveraccess::sqlAuthConnectionString(
        QStringLiteral("127.0.0.1,%1").arg(port), QStringLiteral("master"),
        QString::fromLatin1(Login), QString::fromLatin1(Password));
    if (!serveraccess::reopenConnection(connection_, text))
        throw std::runtime_error("raw ODBC listing: cannot log in");
}

double RawOdbcList::run(int expected) {
    constexpr SQLULEN Rows = 512;
    constexpr SQLLEN Width = 129; // sysname and its terminator
    static const std::u16string sql = u"Select * From sysdatabases order by [DbId]";
    const Clock::time_point start = Clock::now();
    SQLHSTMT st = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection_.handle(), &st), "SQLAllocHandle");
    std::vector<SQLWCHAR> names(Rows * Width);
    std::vector<SQLLEN> lengths(Rows);
    SQLULEN fetched = 0;
    long rows = 0;
    try {
        check(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, SQLPOINTER(Rows), 0), "SQLSetStmtAttr");
        check(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");
        check(SQLExecDirectW(st,
                             const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.data())),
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
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        throw;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    const double ms = msSince(start);
    if (rows != expected)
        throw std::runtime_error("raw ODBC listing: " + std::to_string(rows) + " rows, expected " +
                                 std::to_string(expected));
    return ms;
}

} // namespace bench
