#include "serveraccess/DatabaseList.h"

#include "serveraccess/Query.h"

namespace serveraccess {

namespace {

const QString ListStatement = QStringLiteral("Select * From sysdatabases order by [DbId]");

} // namespace

void listDatabases(Connection& connection, const std::function<void(const QString&)>& append) {
    Query query; // closed and freed on every way out
    query.setConnection(&connection);
    query.setSql(ListStatement);
    query.keepFields({QStringLiteral("name")}); // a server may have 32,767 databases
    query.open();
    const int n = query.rowCount();
    for (int i = 0; i < n; ++i) {
        append(query.fieldAsText(QStringLiteral("name")));
        query.next();
    }
}

std::vector<ListedDatabase> listDatabaseRows(Connection& connection) {
    Query query;
    query.setConnection(&connection);
    query.setSql(ListStatement);
    query.keepFields({QStringLiteral("name"), QStringLiteral("dbid"), QStringLiteral("status")});
    query.open();
    std::vector<ListedDatabase> rows;
    const int n = query.rowCount();
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        rows.push_back({query.fieldAsText(QStringLiteral("name")),
                        query.fieldAsText(QStringLiteral("dbid")).toInt(),
                        query.fieldAsText(QStringLiteral("status")).toLongLong()});
        query.next();
    }
    return rows;
}

} // namespace serveraccess
