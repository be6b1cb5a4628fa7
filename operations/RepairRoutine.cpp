#include "operations/RepairRoutine.h"

#include "repair/ServerLogin.h"

namespace operations {

RepairRoutine::RepairRoutine(serveraccess::Connection& connection, QString database,
                             Settings settings, Observer observer)
    : connection_(connection), database_(std::move(database)), settings_(std::move(settings)),
      observer_(std::move(observer)), runId_(RepairHistory::newRunId()) {
    monitor_ = std::make_unique<ProgressMonitor>(
        settings_.connectAgain,
        [progress = observer_.progress](const ProgressMonitor::Reading& r) {
            if (progress)
                progress(r);
        },
        settings_.spare);
    repair::RepairRun::Hooks hooks;
    hooks.connectAgain = settings_.connectAgain;
    hooks.stepStarted = [this](repair::RepairStep step) {
        const bool checking =
            step == repair::RepairStep::CheckDatabase || step == repair::RepairStep::CheckTables;
        // The session id is read here, on the thread that uses the connection.
        monitor_->watch(checking ? connection_.sessionId() : std::nullopt);
        if (observer_.stepStarted)
            observer_.stepStarted(step);
    };
    // Before the single-user switch, the last moment another session can read the
    // database's list of tables, and what the run must return it to. Nothing but USE MASTER
    // goes before the switch, so these are read over the monitor's own connection while
    // the repair connection's first statements run (started in run()).
    const auto version = connection_.serverVersion();
    withTables_ = !version || version->major >= 9;
    hooks.beforeSingleUser = [this](const repair::RepairReport&) {
        if (withTables_)
            monitor_->readTables(database_);
        return monitor_->readFacts(database_);
    };
    hooks.waitingForOtherSession = observer_.waitingForOtherSession;
    hooks.restoreWaitLimit = settings_.restoreWaitLimit;
    run_ = std::make_unique<repair::RepairRun>(connection_, database_, std::move(hooks));
}

RepairRoutine::~RepairRoutine() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    if (cancelWatch_.joinable())
        cancelWatch_.join();
}

RepairHistory::Context RepairRoutine::context() const {
    std::lock_guard lock(mutex_);
    return settings_.context;
}

repair::RepairReport RepairRoutine::run() {
    repair::RepairReport report = run_->planned();
    try {
        // Windows authentication: the records name the account the server saw (the one
        // Kerberos proved), not this machine's user.
        if (settings_.context.authentication == QStringLiteral("windows")) {
            QString login;
            try {
                login = repair::serverLogin(connection_);
            } catch (const std::exception&) {
                // Unknown: the run itself will say why.
            }
            std::lock_guard lock(mutex_);
            settings_.context.login = login;
        }
        const RepairHistory::Context who = context();
        // Without its first record a run cut off would go unnoticed at the next start:
        // nothing is sent then.
        QString why;
        if (!settings_.history.appendStarted(runId_, report, who, &why)) {
            report.notStarted = why;
            report.ended = QDateTime::currentDateTimeUtc();
        } else {
            // Only a run that was recorded sends anything, reads included.
            monitor_->readAhead(database_, withTables_);
            report = run_->run();
            QString notWritten;
            if (!settings_.history.append(report, who, &notWritten, runId_))
                report.historyError = notWritten;
        }
    } catch (const std::exception& e) {
        // RepairRun catches what its statements throw; this is what came before or after.
        report.historyError = QString::fromUtf8(e.what());
    }
    monitor_->watch(std::nullopt);
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    return report;
}

bool RepairRoutine::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return false;
    }
    if (!run_->cancel())
        return false;
    std::lock_guard lock(mutex_);
    if (!cancelWatch_.joinable())
        cancelWatch_ = std::thread([this] { watchCancel(); });
    return true;
}

void RepairRoutine::watchCancel() {
    std::unique_lock lock(mutex_);
    // A server that stopped answering never acknowledges the cancel: past the bound the
    // link is dropped, which ends the wait on it without waiting on the network.
    if (!ended_.wait_for(lock, CancelAnswerBound, [this] { return done_; })) {
        lock.unlock();
        run_->giveUpUnansweredCancel();
    }
}

} // namespace operations
