#pragma once

// The statements that read what an administrator wants to know of a database before a repair
// (state, access, backups, last good check, sessions), by server version. Pure functions:
// database names only ever go in as N'...' literals, database ids as numbers.
// docs/database-facts.md says which fact comes from where on which version, and why.

#include "serveraccess/Connection.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace repair {

// How long a read waits for a lock before it gives up (1222) and the fact stays unknown.
constexpr int FactsLockTimeoutMs = 5000;

// "SET LOCK_TIMEOUT 5000" before the reads, "SET LOCK_TIMEOUT -1" (the default) after them.
QString factsLockTimeoutStatement();
QString defaultLockTimeoutStatement();

// The server's local time and UTC at one instant, to turn its local times into UTC, and its
// collation, which says how it compares database names.
QString serverClockQuery();

// Name, id, state, user access, read-only, standby, recovery model and, from 2005 on,
// AUTO_UPDATE_STATISTICS_ASYNC of the databases named; where the server has
// DATABASEPROPERTYEX's LastGoodCheckDbTime, that too.
QString databaseStateQuery(const QStringList& databases, const serveraccess::ServerVersion& v);
// The size of every file of the databases, in 8-KB pages.
QString fileSizeQuery(const QList<int>& databaseIds, const serveraccess::ServerVersion& v);
// The sessions in the databases other than the one reading.
QString sessionsQuery(const QList<int>& databaseIds, const serveraccess::ServerVersion& v);
// The end of the last full ('D'), differential ('I') and log ('L') backup of each database.
QString backupHistoryQuery(const QStringList& databases);
// The boot page's fields, dbi_dbccLastKnownGood among them, as a result set.
QString bootPageQuery(const QString& database);

// Whether DATABASEPROPERTYEX knows LastGoodCheckDbTime: SQL Server 2016 SP2 (13.0.5026),
// 2017 CU9 (14.0.3030), 2019 (15.0) and later. An unknown version (0) counts as current.
bool hasLastGoodCheckProperty(const serveraccess::ServerVersion& v);
// Whether the boot page records the last good check: SQL Server 2005 (9.0) and later.
bool bootPageHasLastGoodCheck(const serveraccess::ServerVersion& v);

} // namespace repair
