// The repair history file: a run's two records linked by its id, the runs that may have
// left a database single-user, and the move from the folder older versions used.
#include "operations/RepairHistory.h"

#include <QtTest>

using operations::RepairHistory;

namespace {

const RepairHistory::Context Who{QStringLiteral("127.0.0.1,1433"), QStringLiteral("sql"),
                                 QStringLiteral("sa")};

repair::RepairReport report(bool mayBeSingleUser) {
    repair::RepairReport r;
    r.database = QStringLiteral("Sales");
    r.serverVersion = serveraccess::ServerVersion{};
    r.serverVersion->text = QStringLiteral("16.0.1000");
    r.serverVersion->major = 16;
    r.started = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    r.ended = r.started.addMSecs(4500);
    r.undoStatement = QStringLiteral("ALTER DATABASE [Sales] SET MULTI_USER");
    r.outcome = mayBeSingleUser ? repair::RepairOutcome::Failed : repair::RepairOutcome::Repaired;
    r.mayBeSingleUser = mayBeSingleUser;
    return r;
}

QList<QJsonObject> records(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> out;
    for (const QByteArray& line : file.readAll().trimmed().split('\n'))
        out.append(QJsonDocument::fromJson(line).object());
    return out;
}

} // namespace

class TestRepairHistory : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("h/repair-history.jsonl")); }

  private slots:
    void cleanup() { QFile::remove(path()); }

    void startAndFinishShareTheRunId() {
        const RepairHistory history(path());
        const QString id = RepairHistory::newRunId();
        QVERIFY(history.appendStarted(id, report(false), Who));
        QVERIFY(history.append(report(false), Who, nullptr, id));
        const QList<QJsonObject> r = records(path());
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0]["event"].toString(), QStringLiteral("started"));
        QCOMPARE(r[1]["event"].toString(), QStringLiteral("finished"));
        QCOMPARE(r[0]["runId"].toString(), id);
        QCOMPARE(r[1]["runId"].toString(), id);
        QCOMPARE(r[0]["time"].toString(), QStringLiteral("2026-03-01T10:00:00.000Z"));
        QCOMPARE(r[0]["database"].toString(), QStringLiteral("Sales"));
        QCOMPARE(r[0]["serverVersion"].toString(), QStringLiteral("16.0.1000"));
        QCOMPARE(r[0]["undoStatement"].toString(),
                 QStringLiteral("ALTER DATABASE [Sales] SET MULTI_USER"));
        QCOMPARE(r[1]["endTime"].toString(), QStringLiteral("2026-03-01T10:00:04.500Z"));
        QCOMPARE(r[1]["durationMs"].toInteger(), 4500);
        QCOMPARE(r[1]["clientHost"].toString(), QSysInfo::machineHostName());
        QCOMPARE(r[1]["outcome"].toString(), QStringLiteral("repaired"));
    }

    // Which runs the next start asks about: written as a run leaves them.
    void unfinishedRuns_data() {
        QTest::addColumn<QStringList>("events"); // for one run, in order
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("finished");
        QTest::newRow("killed before it finished") << QStringList{"started"} << true << false;
        QTest::newRow("repaired") << QStringList{"started", "finished"} << false << false;
        QTest::newRow("may be single-user")
            << QStringList{"started", "finished single-user"} << true << true;
        QTest::newRow("ignored") << QStringList{"started", "ignored"} << false << false;
        QTest::newRow("restored at a start")
            << QStringList{"started", "finished single-user", "restored"} << false << false;
        QTest::newRow("older record without an id")
            << QStringList{"finished single-user, no id"} << false << false;
    }
    void unfinishedRuns() {
        QFETCH(QStringList, events);
        QFETCH(bool, asked);
        QFETCH(bool, finished);
        const RepairHistory history(path());
        // A run repaired before it, which is never asked about.
        const QString other = RepairHistory::newRunId();
        QVERIFY(history.appendStarted(other, report(false), Who));
        const QString id = RepairHistory::newRunId();
        for (const QString& e : events) {
            if (e == "started")
                QVERIFY(history.appendStarted(id, report(true), Who));
            else if (e == "finished")
                QVERIFY(history.append(report(false), Who, nullptr, id));
            else if (e == "finished single-user")
                QVERIFY(history.append(report(true), Who, nullptr, id));
            else if (e == "finished single-user, no id")
                QVERIFY(history.append(report(true), Who));
            else
                QVERIFY(history.appendDealtWith(id, e));
        }
        QVERIFY(history.append(report(false), Who, nullptr, other));
        const std::vector<RepairHistory::Unfinished> runs = history.unfinished();
        QCOMPARE(runs.size(), size_t(asked ? 1 : 0));
        if (!asked)
            return;
        QCOMPARE(runs[0].runId, id);
        QCOMPARE(runs[0].finished, finished);
        QCOMPARE(runs[0].server, QStringLiteral("127.0.0.1,1433"));
        QCOMPARE(runs[0].database, QStringLiteral("Sales"));
        QCOMPARE(runs[0].authentication, QStringLiteral("sql"));
        QCOMPARE(runs[0].login, QStringLiteral("sa"));
        QCOMPARE(runs[0].serverVersion, QStringLiteral("16.0.1000"));
        QCOMPARE(runs[0].undoStatement, QStringLiteral("ALTER DATABASE [Sales] SET MULTI_USER"));
        QCOMPARE(runs[0].time, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    }

    // A record cut off mid-line (a full disk, a crash during the write) hides nothing: the
    // next record starts on a line of its own, and every whole record after it is read,
    // so a run killed after it is still asked about.
    void tornLineHidesNothing() {
        const RepairHistory history(path());
        const QString repaired = RepairHistory::newRunId();
        QVERIFY(history.appendStarted(repaired, report(false), Who));
        QVERIFY(history.append(report(false), Who, nullptr, repaired));
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"event\":\"started\",\"runId\":\"torn\",\"database\":\"Sa");
        }
        const QString killed = RepairHistory::newRunId();
        QVERIFY(history.appendStarted(killed, report(true), Who));
        const std::vector<RepairHistory::Run> runs = history.runs();
        QCOMPARE(runs.size(), size_t(2));
        QCOMPARE(runs[0].runId, repaired);
        QCOMPARE(runs[1].runId, killed);
        const std::vector<RepairHistory::Unfinished> asked = history.unfinished();
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].runId, killed);
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.last().isEmpty()); // ends with a whole line
        QVERIFY(QJsonDocument::fromJson(lines.at(lines.size() - 2)).isObject());
    }

    // A history in the old folder is moved once; one already in the new place wins.
    void oldHistoryMovesOnce() {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const QString old = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                            QStringLiteral("/repair-history.jsonl");
        QVERIFY(QDir().mkpath(QFileInfo(old).absolutePath()));
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"database\":\"Old\"}\n");
        file.close();
        const QString path = RepairHistory::defaultPath();
        QCOMPARE(path, data.path() + QStringLiteral("/velkaro/repair-history.jsonl"));
        QVERIFY(!QFileInfo::exists(old));
        QCOMPARE(records(path).value(0)["database"].toString(), QStringLiteral("Old"));
        QVERIFY(file.open(QIODevice::WriteOnly)); // an old one again: left where it is
        file.close();
        QCOMPARE(RepairHistory::defaultPath(), path);
        QVERIFY(QFileInfo::exists(old));
        QCOMPARE(records(path).value(0)["database"].toString(), QStringLiteral("Old"));
    }
};

QTEST_GUILESS_MAIN(TestRepairHistory)
#include "tst_repairhistory.moc"
