#pragma once

#include "repair/RepairReport.h"
#include "serveraccess/ServerTrust.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace operations {

// The repair history: one JSON object per line, appended to a file only its owner can read
// (velkaro/repair-history.jsonl in the user's data folder). A repair writes a "started"
// record before anything of it is sent and a "finished" one when it ends, both with its
// runId, so a run cut off (killed, crashed, power lost) is still known; a "dealtWith" record
// closes a run the operator has checked or chose to ignore. A check without repair writes
// one "finished" record of kind "check". This class is the one place the file is written
// and read.
class RepairHistory {
  public:
    // Who ran the repair, and where: never a password.
    struct Context {
        QString server;         // as typed
        QString authentication; // "sql" or "windows"
        QString login;          // "sa", or the Windows account
        // How the server's TLS was judged when the run's connection was opened.
        std::optional<serveraccess::TrustOutcome> serverTrust = std::nullopt;
    };

    enum class Kind { Repair, Check };

    // One run as the history tells it, read from all of its records.
    struct Run {
        QString runId; // empty for records of older versions, each a run of its own
        Kind kind = Kind::Repair;
        QDateTime time; // when it started, UTC
        QString server, serverVersion, database, authentication, login;
        // "repaired", "failed", "cancelled"; a check's "healthy", "damaged", "failed",
        // "cancelled"; empty while no finishing record was read.
        QString outcome;
        qint64 durationMs = -1;
        bool started = false;  // a "started" record was read
        bool finished = false; // a "finished" record was read
        bool mayBeSingleUser = false;
        QString undoStatement;
        // How the operator dealt with it: "ignored", "multiUser" (found multi-user),
        // "restored", "noSuchDatabase"; empty when nobody has.
        QString dealtWith;
        std::vector<QByteArray> lines; // the run's records, as written
        QByteArray finishedLine;       // its finishing record, parsed in full on demand

        // It may have left its database single-user and nobody has dealt with it.
        bool unfinished() const {
            return started && (!finished || mayBeSingleUser) && dealtWith.isEmpty();
        }
    };
    using Unfinished = Run;

    static constexpr int MessagesPerStatement = 200; // the rest are counted

    explicit RepairHistory(QString path = defaultPath());
    // The history's place; a history left in the folder older versions used is moved
    // here the first time it is asked for.
    static QString defaultPath();
    const QString& path() const { return path_; }

    static QString newRunId();

    // Each appends one record on a line of its own, on the disk before it returns; false
    // (with the reason) when the file cannot be written, and then nothing of it stays.
    bool appendStarted(const QString& runId, const repair::RepairReport& report,
                       const Context& context, QString* why = nullptr) const;
    bool append(const repair::RepairReport& report, const Context& context, QString* why = nullptr,
                const QString& runId = {}) const;
    // A check without repair; outcome as Run::outcome.
    bool appendCheck(const repair::RepairReport& report, const Context& context,
                     const QString& outcome, QString* why = nullptr) const;
    // how: "ignored", "multiUser" (found multi-user), "restored" or "noSuchDatabase".
    bool appendDealtWith(const QString& runId, const QString& how, QString* why = nullptr) const;
    // A check at start-up that could not end the matter: the run is asked about again.
    bool appendCheckFailed(const QString& runId, const QString& reason,
                           QString* why = nullptr) const;

    static QJsonObject record(const repair::RepairReport& report, const Context& context);
    static QJsonObject startRecord(const repair::RepairReport& report, const Context& context);

    // Every run, in the order of its first record. A line that cannot be read (cut short by
    // a full disk or a crash) is passed over; a record written after it on the same line
    // is still found. Nothing when the file cannot be read (why says so).
    std::vector<Run> runs(QString* why = nullptr) const;
    // Runs that may have left a database single-user, oldest first.
    std::vector<Run> unfinished() const;
    // The run's report as its finishing record tells it, for its details; nothing when it
    // has none.
    static std::optional<repair::RepairReport> report(const Run& run);
    // How its connection's TLS was judged, as its records tell it.
    static std::optional<serveraccess::TrustOutcome> serverTrust(const Run& run);

  private:
    bool appendLine(const QJsonObject& record, QString* why) const;

    QString path_;
};

} // namespace operations
