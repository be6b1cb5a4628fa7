#include "repair/RepairStatements.h"

namespace repair {

namespace {

QString singleUserOption(const QString& database, const char* value) {
    return QStringLiteral("sp_dboption %1,'single user','%2'")
        .arg(quotedLiteral(database), QLatin1String(value));
}

} // namespace

QString quotedLiteral(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString quotedIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + inner + QLatin1Char(']');
}

QString multiUserStatement(const QString& database) {
    return singleUserOption(database, "false");
}

QStringList repairStatements(const QString& database) {
    return {
        QStringLiteral("USE MASTER"),
        singleUserOption(database, "true"),
        QStringLiteral("DBCC CHECKDB(%1, REPAIR_REBUILD)").arg(quotedLiteral(database)),
        QStringLiteral("Use %1").arg(quotedIdentifier(database)),
        QStringLiteral("exec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'"),
        multiUserStatement(database),
    };
}

} // namespace repair
