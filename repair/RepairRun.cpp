#include "repair/RepairRun.h"

#include "repair/OtherSessions.h"
#include "repair/SendStatement.h"
#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"
#include "serveraccess/Reasons.h"

#include <algorithm>
#include <exception>

namespace repair {

namespace {

// Single-user mode refused: others are using the database (sp_dboption and ALTER
// DATABASE ... WITH NO_WAIT alike).
constexpr int OthersUsingDatabase = 5070;

// "Could not locate entry in sysdatabases for database 'MASTER'" / "Database 'MASTER' does
// not exist": the server compares database names with case.
constexpr int NoSuchDatabase = 911;

bool refusedAsCased(const StatementRecord& r) {
    return r.result == StatementRecord::Result::Failed && r.error &&
           r.error->nativeError == NoSuchDatabase;
}

bool isCheck(RepairStep step) {
    return step == RepairStep::CheckDatabase || step == RepairStep::CheckTables;
}

} // namespace

RepairRun::RepairRun(serveraccess::Connection& connection, QString database, Hooks hooks)
    : connection_(connection), database_(std::move(database)), hooks_(std::move(hooks)) {}

bool RepairRun::cancel() {
    const std::lock_guard lock(cancelMutex_);
    if (!cancellable_)
        return false;
    cancelRequested_ = true;
    connection_.cancel();
    return true;
}

bool RepairRun::giveUpUnansweredCancel() {
    std::lock_guard lock(statementMutex_);
    if (!cancelRequested_ || !statementRunning_ || linkGivenUp_)
        return false;
    linkGivenUp_ = connection_.dropLink();
    return linkGivenUp_;
}

StatementRecord RepairRun::send(serveraccess::Connection& connection,
                                const RepairStatement& statement,
                                StatementRecord::Purpose purpose) {
    const bool own = &connection == &connection_ && purpose == StatementRecord::Purpose::Run;
    if (own) {
        std::lock_guard lock(statementMutex_);
        statementRunning_ = true;
    }
    StatementRecord r = sendStatement(connection, statement.step, statement.sql, purpose);
    bool givenUp = false;
    if (own) {
        std::lock_guard lock(statementMutex_);
        statementRunning_ = false;
        givenUp = linkGivenUp_;
    }
    using R = StatementRecord::Result;
    if (givenUp && r.result != R::Cancelled && r.error) {
        // Cancelled, but no answer came: the link went with it.
        r.result = R::LinkLost;
        r.error = serveraccess::OdbcDiagnostic{QStringLiteral("HYT00"), 0,
                                               serveraccess::reasons::CancelUnanswered};
        r.messages.push_back(*r.error);
    } else if ((r.result == R::Ok || r.result == R::Failed) &&
               purpose == StatementRecord::Purpose::Run && isCheck(statement.step)) {
        // What REPAIR_REBUILD mended is reported as errors too; only what is left counts.
        r.dbcc = readDbccOutcome(r.messages, statement.step == RepairStep::CheckDatabase);
        r.result = r.dbcc->succeeded() ? R::Ok : R::Failed;
    }
    return r;
}

RepairReport RepairRun::planned() const {
    RepairReport report;
    report.started = QDateTime::currentDateTimeUtc();
    report.database = database_;
    report.serverVersion = connection_.serverVersion();
    report.undoStatement =
        multiUserStatement(database_, report.serverVersion ? report.serverVersion->major : 0);
    return report;
}

RepairReport RepairRun::run() {
    RepairReport report = planned();
    serverMajor_ = report.serverVersion ? report.serverVersion->major : 0;
    // The run switched the database to single-user mode, or may have (its answer never came):
    // only then does it take it back, or say it may be left so.
    bool switched = false;
    bool reachedLast = false; // the last statement went through: nothing to undo
    std::vector<RepairStatement> statements = repairStatements(database_, serverMajor_);
    // A cancel meant for an earlier run on this connection is not this run's.
    connection_.resetCancel();
    for (const RepairStatement& s : statements) {
        bool stop = false;
        {
            const std::lock_guard lock(cancelMutex_);
            if (s.step == RepairStep::MultiUser)
                cancellable_ = false;
            stop = cancelRequested_;
        }
        if (stop) {
            report.outcome = RepairOutcome::Cancelled;
            break;
        }
        try {
            if (s.step == RepairStep::SingleUser && hooks_.beforeSingleUser)
                report.factsBefore = hooks_.beforeSingleUser(report);
            if (hooks_.stepStarted)
                hooks_.stepStarted(s.step);
        } catch (const std::exception& e) {
            report.outcome = RepairOutcome::Failed;
            report.toolError = QString::fromUtf8(e.what());
            break;
        }
        if (s.step == RepairStep::SingleUser && report.factsBefore) {
            const std::optional<UserAccessMode> access = report.factsBefore->userAccess;
            // Already single-user: another session's (a repair running elsewhere, an
            // administrator's work), or left so. Switching would take nothing from it, and
            // the end of this run would open it to everyone.
            if (access == UserAccessMode::SingleUser) {
                report.heldElsewhere = true;
                report.outcome = RepairOutcome::Failed;
                break;
            }
            // The run returns the database to the mode it found it in.
            if (access == UserAccessMode::RestrictedUser) {
                report.undoStatement = returnStatement(database_, serverMajor_, true);
                statements.back().sql = report.undoStatement;
            }
        }
        report.statements.push_back(send(connection_, s, StatementRecord::Purpose::Run));
        if (s.step == RepairStep::UseMaster && refusedAsCased(report.statements.back()))
            // A case-sensitive server has no database named MASTER.
            report.statements.push_back(send(connection_,
                                             {RepairStep::UseMaster, QStringLiteral("USE master")},
                                             StatementRecord::Purpose::Run));
        const StatementRecord& r = report.statements.back();
        if (s.step == RepairStep::SingleUser)
            switched = r.result != StatementRecord::Result::Failed &&
                       r.result != StatementRecord::Result::NotConnected;
        if (r.result == StatementRecord::Result::Ok) {
            reachedLast = &s == &statements.back();
            continue;
        }
        if (r.result == StatementRecord::Result::Cancelled || (cancelRequested_ && linkGivenUp_)) {
            report.outcome = RepairOutcome::Cancelled;
        } else {
            report.outcome = RepairOutcome::Failed;
            report.failedAt = report.statements.size() - 1;
        }
        break;
    }
    {
        const std::lock_guard lock(cancelMutex_);
        cancellable_ = false;
    }
    if (reachedLast) {
        report.outcome = RepairOutcome::Repaired;
        report.ended = QDateTime::currentDateTimeUtc();
        return report;
    }
    // Read before the clean-up statements join the list.
    const StatementRecord* failed = report.failedStatement();
    const StatementRecord* last = report.statements.empty() ? nullptr : &report.statements.back();
    const bool linkLost = last && (last->result == StatementRecord::Result::LinkLost ||
                                   last->result == StatementRecord::Result::NotConnected);
    const bool othersInside = failed && failed->step == RepairStep::SingleUser && !linkLost &&
                              failed->error && failed->error->nativeError == OthersUsingDatabase;
    if (switched)
        takeBackToMultiUser(report, !linkLost);
    if (othersInside)
        listOtherSessions(report);
    report.ended = QDateTime::currentDateTimeUtc();
    return report;
}

void RepairRun::takeBackToMultiUser(RepairReport& report, bool linkAlive) {
    const RepairStatement undo{RepairStep::MultiUser, report.undoStatement};
    if (linkAlive) {
        connection_.resetCancel();
        report.statements.push_back(send(connection_, undo, StatementRecord::Purpose::Cleanup));
        const StatementRecord& r = report.statements.back();
        if (r.result == StatementRecord::Result::Ok)
            return;
        report.mayBeSingleUser = true;
        if (r.result == StatementRecord::Result::LinkLost ||
            r.result == StatementRecord::Result::NotConnected)
            linkAlive = false; // the link went during the clean-up: restore as below
        else {
            report.cleanupError = r.error ? r.error->text : serveraccess::reasons::StatementFailed;
            return;
        }
    }
    // The link is gone: a new connection with the same settings.
    std::unique_ptr<serveraccess::Connection> again;
    try {
        if (!hooks_.connectAgain)
            throw serveraccess::DbError(serveraccess::reasons::CannotReconnect);
        again = hooks_.connectAgain();
    } catch (const std::exception& e) {
        report.mayBeSingleUser = true;
        report.restoreError = QString::fromUtf8(e.what());
        return;
    }
    // A session cut off in the middle is rolled back before it lets go of the database;
    // until then the statement meets it. Only the last try is kept.
    report.statements.push_back(
        sendWhileHeld(*again, undo.step, undo.sql, StatementRecord::Purpose::Restore,
                      hooks_.restoreWaitLimit, hooks_.waitingForOtherSession, report.restoreTries));
    const StatementRecord& r = report.statements.back();
    report.mayBeSingleUser = r.result != StatementRecord::Result::Ok;
    if (report.mayBeSingleUser)
        report.restoreError = r.error ? r.error->text : serveraccess::reasons::StatementFailed;
}

void RepairRun::listOtherSessions(RepairReport& report) {
    try {
        if (!hooks_.connectAgain)
            return;
        std::unique_ptr<serveraccess::Connection> other = hooks_.connectAgain();
        report.otherSessions = sessionsInDatabase(*other, database_);
    } catch (const std::exception&) {
        // The list is a help, not part of the outcome.
    }
}

} // namespace repair
