#include "serveraccess/OdbcDiagnostics.h"

#include "serveraccess/Reasons.h"

#include <sqlext.h>

namespace serveraccess {

QString withoutComponentPrefixes(QString text) {
    while (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            break;
        text.remove(0, close + 1);
    }
    return text.trimmed();
}

std::vector<OdbcDiagnostic> readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<OdbcDiagnostic> records;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> message(1024);
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        const qsizetype textLength =
            std::min<qsizetype>(length, static_cast<qsizetype>(message.size()) - 1);
        records.push_back({fromWide(state, 5), static_cast<int>(native),
                           withoutComponentPrefixes(fromWide(message.data(), textLength))});
    }
    return records;
}

bool isError(const OdbcDiagnostic& diagnostic) {
    return !diagnostic.sqlState.startsWith(u"01");
}

bool isLinkFailure(const QString& sqlState) {
    return sqlState == u"08S01" || sqlState == u"08S02" || sqlState == u"08001" ||
           sqlState.startsWith(u"HYT");
}

OdbcDiagnostic firstError(const std::vector<OdbcDiagnostic>& records, const QString& whatFailed) {
    for (const OdbcDiagnostic& record : records) {
        if (isError(record))
            return record;
    }
    // unixODBC reports some failures (a driver library it cannot load) as class 01.
    if (!records.empty())
        return records.front();
    return {QString(), 0, reasons::CallFailed.arg(whatFailed)};
}

} // namespace serveraccess
