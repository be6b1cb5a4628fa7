#pragma once

// What an administrator wants to know of a database before a repair, read without changing
// anything and without waiting long on a lock: its state, who may use it, whether it can be
// written, its recovery model and size, its last backups and last good check, the other
// sessions in it and whether the asynchronous statistics update (whose background task can
// take the one single-user connection) is on. A fact that cannot be read (a permission, a lock
// timeout, msdb unavailable, a version without it) is unknown; only a lost link or a cancel
// ends the read with an error.

#include "serveraccess/Connection.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace repair {

enum class DatabaseState {
    Online,
    Offline,
    Restoring,
    Recovering,
    RecoveryPending,
    Suspect,
    Emergency
};
enum class UserAccessMode { MultiUser, SingleUser, RestrictedUser };
enum class RecoveryModel { Full, BulkLogged, Simple };

// When something last happened: nullopt when unknown, a null QDateTime when it never did,
// otherwise the time in UTC.
using LastTime = std::optional<QDateTime>;

struct DatabaseFacts {
    QString database;           // as asked for
    std::optional<bool> exists; // false: the server has no such database
    QString serverName;         // as the server spells it, once it was found
    std::optional<DatabaseState> state;
    std::optional<UserAccessMode> userAccess;
    std::optional<bool> readOnly;
    std::optional<bool> standby;
    std::optional<RecoveryModel> recoveryModel;
    std::optional<double> sizeMB; // of all its files
    LastTime lastFullBackup, lastDiffBackup, lastLogBackup;
    LastTime lastGoodCheck;
    std::optional<int> otherSessions; // sessions in the database besides the reader's own
    std::optional<bool> autoUpdateStatsAsync;
};

// The facts of the databases named, in the order named, read in a few statements whatever
// their number. The server's version is the one the connection's login reported. Throws
// serveraccess::DbError only when the link is lost or the read was cancelled.
std::vector<DatabaseFacts> readDatabaseFacts(serveraccess::Connection& connection,
                                             const QStringList& databases);
DatabaseFacts readDatabaseFacts(serveraccess::Connection& connection, const QString& database);

// "ONLINE", "MULTI_USER", "FULL" ...: the server's own keywords.
QString stateKeyword(DatabaseState state);
QString userAccessKeyword(UserAccessMode mode);
QString recoveryModelKeyword(RecoveryModel model);

} // namespace repair
