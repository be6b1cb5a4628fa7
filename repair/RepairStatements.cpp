#include "repair/RepairStatements.h"

namespace repair {

namespace {

QString dboption(const QString& database, const char* value) {
    return QStringLiteral("sp_dboption %1,'single user','%2'")
        .arg(quotedLiteral(database), QLatin1String(value));
}

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

} // namespace

bool hasDboption(int serverMajor) {
    return serverMajor > 0 && serverMajor <= 10;
}

QString quotedLiteral(const QString& name) {
    const QString unicode = unicodeLiteral(name);
    return isAscii(name) ? unicode.mid(1) : unicode;
}

QString unicodeLiteral(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("N'") + inner + QLatin1Char('\'');
}

QString quotedIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + inner + QLatin1Char(']');
}

QString multiUserStatement(const QString& database, int serverMajor) {
    if (hasDboption(serverMajor))
        return dboption(database, "false");
    return QStringLiteral("ALTER DATABASE %1 SET MULTI_USER").arg(quotedIdentifier(database));
}

QString returnStatement(const QString& database, int serverMajor, bool restrictedBefore) {
    // ALTER DATABASE sets the one access mode on every version from 2000 on; sp_dboption
    // would leave the single-user flag to be cleared apart.
    if (restrictedBefore)
        return QStringLiteral("ALTER DATABASE %1 SET RESTRICTED_USER")
            .arg(quotedIdentifier(database));
    return multiUserStatement(database, serverMajor);
}

std::vector<RepairStatement> repairStatements(const QString& database, int serverMajor) {
    // NO_WAIT keeps sp_dboption's meaning: fail at once while others use the database,
    // never disconnect anyone.
    const QString singleUser =
        hasDboption(serverMajor) ? dboption(database, "true")
                                 : QStringLiteral("ALTER DATABASE %1 SET SINGLE_USER WITH NO_WAIT")
                                       .arg(quotedIdentifier(database));
    return {
        {RepairStep::UseMaster, QStringLiteral("USE MASTER")},
        {RepairStep::SingleUser, singleUser},
        {RepairStep::CheckDatabase,
         QStringLiteral("DBCC CHECKDB(%1, REPAIR_REBUILD)").arg(quotedLiteral(database))},
        {RepairStep::UseDatabase, QStringLiteral("Use %1").arg(quotedIdentifier(database))},
        // The table's name goes into a literal of the command each table runs: as N'...',
        // or a name outside the server's code page arrives as question marks and names no
        // table.
        {RepairStep::CheckTables,
         QStringLiteral("exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'")},
        {RepairStep::MultiUser, multiUserStatement(database, serverMajor)},
    };
}

QStringList repairStatementTexts(const QString& database, int serverMajor) {
    QStringList texts;
    for (const RepairStatement& s : repairStatements(database, serverMajor))
        texts << s.sql;
    return texts;
}

} // namespace repair
