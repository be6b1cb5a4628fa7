#pragma once

#include "repair/RepairReport.h"
#include "serveraccess/ServerTrust.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace operations {

// The repair history: one JSON object per line, appended to a file only its owner can read
// (velkaro/repair-history.jsonl in the user's data folder). A run writes a "started" record
// before the single-user switch and a "finished" one when it ends, both with its runId, so
// a run cut off (killed, crashed, power lost) is still known; a "dealtWith" record closes a
// run the operator has checked or chose to ignore.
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

    // A run that may have left its database single-user and that no one has dealt with.
    struct Unfinished {
        QString runId;
        QDateTime time; // when it started, UTC
        QString server, serverVersion, database, authentication, login, undoStatement;
        bool finished = false; // false: it never finished; true: it ended "may be single-user"
    };

    static constexpr int MessagesPerStatement = 200; // the rest are counted

    explicit RepairHistory(QString path = defaultPath());
    // The history's place; a history left in the folder older versions used is moved
    // here the first time it is asked for.
    static QString defaultPath();
    const QString& path() const { return path_; }

    static QString newRunId();

    // Each appends one record; false (with the reason) when the file cannot be written.
    bool appendStarted(const QString& runId, const repair::RepairReport& report,
                       const Context& context, QString* why = nullptr) const;
    bool append(const repair::RepairReport& report, const Context& context, QString* why = nullptr,
                const QString& runId = {}) const;
    // how: "ignored", "multiUser" (found multi-user), "restored" or "restoreFailed".
    bool appendDealtWith(const QString& runId, const QString& how, QString* why = nullptr) const;
    // A check at start-up that could not end the matter: the run is asked about again.
    bool appendCheckFailed(const QString& runId, const QString& reason,
                           QString* why = nullptr) const;

    static QJsonObject record(const repair::RepairReport& report, const Context& context);
    static QJsonObject startRecord(const repair::RepairReport& report, const Context& context);

    // Runs that started and never finished, or finished "may be single-user", with no
    // "dealtWith" record after, oldest first.
    std::vector<Unfinished> unfinished() const;

  private:
    bool appendLine(const QJsonObject& record, QString* why) const;

    QString path_;
};

} // namespace operations
