#include "repair/DatabaseFacts.h"

#include "repair/FactStatements.h"
#include "serveraccess/DbError.h"
#include "serveraccess/Query.h"

#include <QHash>
#include <QSet>
#include <memory>

namespace repair {

namespace {

using serveraccess::Connection;
using serveraccess::DbError;
using serveraccess::Query;

// Only a lost link or a cancel ends the whole read; any other error leaves a fact unknown.
bool endsTheRead(const DbError& e) {
    return e.linkLost() || e.sqlState() == QLatin1String("HY008");
}

std::unique_ptr<Query> tryQuery(Connection& connection, const QString& sql) {
    auto query = std::make_unique<Query>();
    query->setConnection(&connection);
    query->setSql(sql);
    try {
        query->open();
    } catch (const DbError& e) {
        if (endsTheRead(e))
            throw;
        return nullptr;
    }
    return query;
}

void tryExecute(Connection& connection, const QString& sql) {
    try {
        connection.execute(sql);
    } catch (const DbError& e) {
        if (endsTheRead(e))
            throw;
    }
}

// A datetime as the driver gives it ("2026-12-15 02:00:00.000"), the server's wall clock.
QDateTime wallClock(const QString& text) {
    QDateTime t =
        QDateTime::fromString(text.trimmed().left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!t.isValid())
        t = QDateTime::fromString(text.trimmed().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

std::optional<bool> flag(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

template <typename E>
std::optional<E> fromKeyword(const QString& text, QString (*keyword)(E),
                             std::initializer_list<E> values) {
    for (E e : values)
        if (text.trimmed().compare(keyword(e), Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

// How the server's times turn into UTC, and how its names compare.
struct ServerClock {
    std::optional<qint64> offsetSecs; // local minus UTC
    bool exactNames = true;           // a case-sensitive or binary server collation

    // A local time of the server in UTC; 1900-01-01 is the server's "never".
    LastTime toUtc(const QString& text) const {
        const QDateTime local = wallClock(text);
        if (!local.isValid() || !offsetSecs)
            return std::nullopt;
        if (local.date() == QDate(1900, 1, 1))
            return QDateTime();
        return local.addSecs(-*offsetSecs);
    }
    bool sameName(const QString& a, const QString& b) const {
        return a.compare(b, exactNames ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
    }
};

ServerClock readClock(Connection& connection) {
    ServerClock clock;
    const std::unique_ptr<Query> q = tryQuery(connection, serverClockQuery());
    if (!q || q->rowCount() != 1)
        return clock;
    const QDateTime local = wallClock(q->fieldAsText(QStringLiteral("local_now")));
    const QDateTime utc = wallClock(q->fieldAsText(QStringLiteral("utc_now")));
    if (local.isValid() && utc.isValid())
        // Both were read at one instant; time zones differ by whole minutes.
        clock.offsetSecs = qRound64(utc.secsTo(local) / 60.0) * 60;
    const QString collation = q->fieldAsText(QStringLiteral("collation")).toUpper();
    clock.exactNames = collation.isEmpty() || collation.contains(QLatin1String("_CS")) ||
                       collation.contains(QLatin1String("_BIN"));
    return clock;
}

} // namespace

QString stateKeyword(DatabaseState state) {
    switch (state) {
    case DatabaseState::Offline:
        return QStringLiteral("OFFLINE");
    case DatabaseState::Restoring:
        return QStringLiteral("RESTORING");
    case DatabaseState::Recovering:
        return QStringLiteral("RECOVERING");
    case DatabaseState::RecoveryPending:
        return QStringLiteral("RECOVERY_PENDING");
    case DatabaseState::Suspect:
        return QStringLiteral("SUSPECT");
    case DatabaseState::Emergency:
        return QStringLiteral("EMERGENCY");
    case DatabaseState::Online:
        break;
    }
    return QStringLiteral("ONLINE");
}

QString userAccessKeyword(UserAccessMode mode) {
    switch (mode) {
    case UserAccessMode::SingleUser:
        return QStringLiteral("SINGLE_USER");
    case UserAccessMode::RestrictedUser:
        return QStringLiteral("RESTRICTED_USER");
    case UserAccessMode::MultiUser:
        break;
    }
    return QStringLiteral("MULTI_USER");
}

QString recoveryModelKeyword(RecoveryModel model) {
    switch (model) {
    case RecoveryModel::BulkLogged:
        return QStringLiteral("BULK_LOGGED");
    case RecoveryModel::Simple:
        return QStringLiteral("SIMPLE");
    case RecoveryModel::Full:
        break;
    }
    return QStringLiteral("FULL");
}

std::vector<DatabaseFacts> readDatabaseFacts(Connection& connection, const QStringList& databases) {
    std::vector<DatabaseFacts> facts(size_t(databases.size()));
    for (qsizetype i = 0; i < databases.size(); ++i)
        facts[size_t(i)].database = databases[i];
    if (databases.isEmpty())
        return facts;
    const serveraccess::ServerVersion version =
        connection.serverVersion().value_or(serveraccess::ServerVersion{});
    const bool before2005 = version.major > 0 && version.major < 9;

    tryExecute(connection, factsLockTimeoutStatement());
    const ServerClock clock = readClock(connection);

    // State, access and options: one row per database the server has.
    QHash<int, QList<size_t>> byId; // database id -> indexes into facts
    if (const auto q = tryQuery(connection, databaseStateQuery(databases, version))) {
        struct Row {
            QString name;
            int id = 0;
            QHash<QString, QString> fields;
        };
        std::vector<Row> rows;
        const QStringList columns = {
            QStringLiteral("state_desc"),
            QStringLiteral("user_access_desc"),
            QStringLiteral("is_in_standby"),
            QStringLiteral("recovery_model_desc"),
            before2005 ? QStringLiteral("updateability") : QStringLiteral("is_read_only"),
            before2005 ? QString() : QStringLiteral("is_auto_update_stats_async_on"),
            hasLastGoodCheckProperty(version) && !before2005 ? QStringLiteral("last_good_check")
                                                             : QString()};
        for (; !q->atEnd(); q->next()) {
            Row r;
            r.name = q->fieldAsText(QStringLiteral("name"));
            r.id =
                q->fieldAsText(before2005 ? QStringLiteral("dbid") : QStringLiteral("database_id"))
                    .trimmed()
                    .toInt();
            for (const QString& c : columns)
                if (!c.isEmpty())
                    r.fields.insert(c, q->fieldAsText(c));
            rows.push_back(r);
        }
        for (DatabaseFacts& f : facts) {
            const Row* found = nullptr;
            for (const Row& r : rows)
                if (r.name == f.database || (!found && clock.sameName(r.name, f.database)))
                    found = &r;
            f.exists = found != nullptr;
            if (!found)
                continue;
            byId[found->id].append(size_t(&f - facts.data()));
            f.serverName = found->name;
            const auto& v = found->fields;
            f.state = fromKeyword<DatabaseState>(
                v.value(QStringLiteral("state_desc")), stateKeyword,
                {DatabaseState::Online, DatabaseState::Offline, DatabaseState::Restoring,
                 DatabaseState::Recovering, DatabaseState::RecoveryPending, DatabaseState::Suspect,
                 DatabaseState::Emergency});
            f.userAccess = fromKeyword<UserAccessMode>(
                v.value(QStringLiteral("user_access_desc")), userAccessKeyword,
                {UserAccessMode::MultiUser, UserAccessMode::SingleUser,
                 UserAccessMode::RestrictedUser});
            f.recoveryModel = fromKeyword<RecoveryModel>(
                v.value(QStringLiteral("recovery_model_desc")), recoveryModelKeyword,
                {RecoveryModel::Full, RecoveryModel::BulkLogged, RecoveryModel::Simple});
            f.standby = flag(v.value(QStringLiteral("is_in_standby")));
            if (before2005) {
                const QString u = v.value(QStringLiteral("updateability")).trimmed();
                if (u == QLatin1String("READ_ONLY") || u == QLatin1String("READ_WRITE"))
                    f.readOnly = u == QLatin1String("READ_ONLY");
                // The option came with SQL Server 2005: no background task can take the
                // database on 2000.
                f.autoUpdateStatsAsync = false;
            } else {
                f.readOnly = flag(v.value(QStringLiteral("is_read_only")));
                f.autoUpdateStatsAsync =
                    flag(v.value(QStringLiteral("is_auto_update_stats_async_on")));
            }
            if (v.contains(QStringLiteral("last_good_check")))
                f.lastGoodCheck = clock.toUtc(v.value(QStringLiteral("last_good_check")));
        }
    }

    QList<int> ids = byId.keys();
    std::sort(ids.begin(), ids.end());
    if (!ids.isEmpty()) {
        // Sizes: the files' 8-KB pages, added up.
        if (const auto q = tryQuery(connection, fileSizeQuery(ids, version))) {
            QHash<int, qint64> pages;
            const QString idColumn =
                before2005 ? QStringLiteral("dbid") : QStringLiteral("database_id");
            for (; !q->atEnd(); q->next())
                pages[q->fieldAsText(idColumn).trimmed().toInt()] +=
                    q->fieldAsText(QStringLiteral("size")).trimmed().toLongLong();
            for (auto it = pages.cbegin(); it != pages.cend(); ++it)
                for (size_t i : byId.value(it.key()))
                    facts[i].sizeMB = double(it.value()) * 8.0 / 1024.0;
        }
        // Sessions: one row per session (sysprocesses has one per thread of a session).
        if (const auto q = tryQuery(connection, sessionsQuery(ids, version))) {
            const bool old = version.major > 0 && version.major < 11;
            QHash<int, QSet<int>> sessions;
            for (; !q->atEnd(); q->next())
                sessions[q->fieldAsText(old ? QStringLiteral("dbid")
                                            : QStringLiteral("database_id"))
                             .trimmed()
                             .toInt()]
                    .insert(
                        q->fieldAsText(old ? QStringLiteral("spid") : QStringLiteral("session_id"))
                            .trimmed()
                            .toInt());
            for (int id : ids)
                for (size_t i : byId.value(id))
                    facts[i].otherSessions = int(sessions.value(id).size());
        }
    }

    // Backups: the latest of each kind, "never" where msdb has none.
    QStringList found;
    for (const DatabaseFacts& f : facts)
        if (f.exists == true && !found.contains(f.serverName))
            found << f.serverName;
    if (!found.isEmpty() && clock.offsetSecs) {
        if (const auto q = tryQuery(connection, backupHistoryQuery(found))) {
            for (DatabaseFacts& f : facts)
                if (f.exists == true)
                    f.lastFullBackup = f.lastDiffBackup = f.lastLogBackup = QDateTime();
            for (; !q->atEnd(); q->next()) {
                const QString name = q->fieldAsText(QStringLiteral("database_name"));
                const QString type = q->fieldAsText(QStringLiteral("type")).trimmed();
                const LastTime at = clock.toUtc(q->fieldAsText(QStringLiteral("last_finished")));
                for (DatabaseFacts& f : facts) {
                    if (f.exists != true || !clock.sameName(name, f.serverName))
                        continue;
                    LastTime& slot = type == QLatin1String("D")   ? f.lastFullBackup
                                     : type == QLatin1String("I") ? f.lastDiffBackup
                                                                  : f.lastLogBackup;
                    if (!at)
                        slot.reset(); // a time that does not read: not known after all
                    else if (slot && (!slot->isValid() || *at > *slot))
                        slot = at;
                }
            }
        }
    }

    // The last good check from the boot page, where the property does not tell it. Only an
    // online database can be opened to read it.
    if (bootPageHasLastGoodCheck(version) && !hasLastGoodCheckProperty(version)) {
        for (DatabaseFacts& f : facts) {
            if (f.exists != true || f.state != DatabaseState::Online)
                continue;
            const auto q = tryQuery(connection, bootPageQuery(f.serverName));
            if (!q)
                continue;
            // 2008 R2 lists the field twice; the later time is the one.
            LastTime latest;
            for (; !q->atEnd(); q->next()) {
                if (q->fieldAsText(QStringLiteral("Field")).trimmed() !=
                    QLatin1String("dbi_dbccLastKnownGood"))
                    continue;
                const LastTime t = clock.toUtc(q->fieldAsText(QStringLiteral("VALUE")));
                if (!t) {
                    latest.reset();
                    break;
                }
                if (!latest || (t->isValid() && (!latest->isValid() || *t > *latest)))
                    latest = t;
            }
            f.lastGoodCheck = latest;
        }
    }

    tryExecute(connection, defaultLockTimeoutStatement());
    return facts;
}

DatabaseFacts readDatabaseFacts(Connection& connection, const QString& database) {
    return readDatabaseFacts(connection, QStringList{database}).front();
}

} // namespace repair
