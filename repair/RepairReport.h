#pragma once

#include "repair/DatabaseFacts.h"
#include "repair/DbccOutcome.h"
#include "repair/RepairStatements.h"
#include "serveraccess/Connection.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace repair {

enum class RepairOutcome { Repaired, Failed, Cancelled };

// One statement as sent, with what came back.
struct StatementRecord {
    enum class Purpose { Run, Cleanup, Restore }; // the run's own, or to leave single-user
    enum class Result { Ok, Failed, Cancelled, LinkLost, NotConnected };
    RepairStep step = RepairStep::UseMaster;
    Purpose purpose = Purpose::Run;
    QString sql;
    QDateTime started; // UTC
    qint64 durationMs = 0;
    Result result = Result::Ok;
    std::vector<serveraccess::OdbcDiagnostic> messages; // every message, in order
    std::optional<serveraccess::OdbcDiagnostic> error;
    std::optional<DbccOutcome> dbcc; // for the two checks
};

// A session of another user, as the server lists it.
struct OtherSession {
    int id = 0;
    QString login, host, program, since;
};

// Everything a repair run did and learned: what the message box's details, the history
// file and the tests read.
struct RepairReport {
    QDateTime started, ended; // UTC
    QString database;
    std::optional<serveraccess::ServerVersion> serverVersion;
    std::vector<StatementRecord> statements;
    RepairOutcome outcome = RepairOutcome::Failed;
    std::optional<size_t> failedAt;          // index into statements
    std::vector<OtherSession> otherSessions; // when single-user mode was refused
    // What was read of the database just before the single-user switch, when it could be.
    std::optional<DatabaseFacts> factsBefore;
    // The database was single-user before the run (another session's, or left so): the run
    // stopped before its switch and left it as it was.
    bool heldElsewhere = false;
    // The database may have been left in single-user mode; undoStatement returns it.
    bool mayBeSingleUser = false;
    QString undoStatement;
    // An error of the clean-up statement on a live link: shown as the program's own
    // failures are not, in the application-wide error display.
    std::optional<QString> cleanupError;
    QString restoreError; // why the restore over a new connection failed, if it did
    int restoreTries = 0; // how often the restore was sent (again while another session held it)
    // Why the run could not be recorded in the repair history, if it could not.
    QString historyError;
    // Why nothing of the run was sent (its first record could not be written).
    std::optional<QString> notStarted;
    // A failure of the tool's own between two statements (not the server's); the run
    // stopped there and took the database back to multi-user mode.
    QString toolError;

    const StatementRecord* failedStatement() const {
        return failedAt ? &statements[*failedAt] : nullptr;
    }
};

} // namespace repair
