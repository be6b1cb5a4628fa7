#include "repair/CheckedTables.h"

#include "repair/RepairStatements.h"
#include "serveraccess/Connection.h"
#include "serveraccess/Query.h"

#include <QHash>
#include <QRegularExpression>
#include <stdexcept>

namespace repair {

namespace {

QString bracketed(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + inner + QLatin1Char(']');
}

} // namespace

QStringList userTables(serveraccess::Connection& connection, const QString& database) {
    const auto version = connection.serverVersion();
    if (version && version->major < 9)
        throw std::runtime_error("SQL Server 2000 has no sys.tables");
    // Two plain reads of the database's catalogue, joined here: the session stays in its
    // own database, so the single-user switch never meets it.
    const QString db = quotedIdentifier(database);
    serveraccess::Query schemas;
    schemas.setConnection(&connection);
    schemas.setSql(QStringLiteral("SELECT schema_id, name FROM %1.sys.schemas").arg(db));
    schemas.open();
    QHash<QString, QString> schemaNames;
    for (; !schemas.atEnd(); schemas.next())
        schemaNames.insert(schemas.fieldAsText(QStringLiteral("schema_id")),
                           schemas.fieldAsText(QStringLiteral("name")));
    // sp_MSforeachtable skips what ships with the server (category bit 2, is_ms_shipped).
    serveraccess::Query tables;
    tables.setConnection(&connection);
    tables.setSql(QStringLiteral("SELECT schema_id, name FROM %1.sys.tables "
                                 "WHERE is_ms_shipped = 0 ORDER BY object_id")
                      .arg(db));
    tables.open();
    QStringList names;
    for (; !tables.atEnd(); tables.next())
        names << bracketed(schemaNames.value(tables.fieldAsText(QStringLiteral("schema_id")))) +
                     u'.' + bracketed(tables.fieldAsText(QStringLiteral("name")));
    return names;
}

std::optional<QString> batchText(serveraccess::Connection& connection, const QString& sqlHandle) {
    QString hex = sqlHandle.trimmed();
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    // Only hex digits go into the statement.
    static const QRegularExpression hexDigits(QStringLiteral("^(?:[0-9A-Fa-f]{2})+$"));
    if (!hexDigits.match(hex).hasMatch())
        return std::nullopt;
    serveraccess::Query q;
    q.setConnection(&connection);
    q.setSql(QStringLiteral("SELECT text FROM sys.dm_exec_sql_text(0x%1)").arg(hex));
    q.open();
    if (q.rowCount() == 0)
        return std::nullopt;
    return q.fieldAsText(QStringLiteral("text"));
}

std::optional<QString> checkedTable(const QString& batchText) {
    // The command is the run's own: DBCC CHECKTABLE(N'?',REPAIR_REBUILD), "?" replaced.
    static const QString head = QStringLiteral("DBCC CHECKTABLE(N'");
    static const QString tail = QStringLiteral("',REPAIR_REBUILD)");
    const QString text = batchText.trimmed();
    if (!text.startsWith(head, Qt::CaseInsensitive) || !text.endsWith(tail, Qt::CaseInsensitive) ||
        text.size() <= head.size() + tail.size())
        return std::nullopt;
    return text.mid(head.size(), text.size() - head.size() - tail.size());
}

} // namespace repair
