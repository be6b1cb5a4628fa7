#include "cli/ServerWork.h"

#include "cli/Cancellation.h"
#include "cli/Texts.h"
#include "operations/CheckRoutine.h"
#include "operations/ConnectTask.h"
#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "operations/RepairRoutine.h"
#include "operations/RestoreRoutine.h"
#include "repair/DatabaseFacts.h"
#include "repair/DbccOutcome.h"
#include "repair/RepairVerdict.h"
#include "serveraccess/BoundedCall.h"
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"
#include "serveraccess/ServerDiscovery.h"

#include <QEventLoop>
#include <condition_variable>

namespace cli {

namespace {

// The first error the server raised for the statement, quoted.
QString firstError(const repair::StatementRecord& s) {
    if (s.error && !s.error->text.isEmpty())
        return serverWords(s.error->nativeError, s.error->text);
    for (const serveraccess::OdbcDiagnostic& m : s.messages)
        if (serveraccess::isError(m))
            return serverWords(m.nativeError, m.text);
    return {};
}

// The server's phase and percentage and, during the per-table checks, which table of how
// many, as the window's progress view shows them.
QString progressText(const operations::ProgressMonitor::Reading& r) {
    QString text = QStringLiteral("%1 %2%").arg(r.command).arg(r.percent, 0, 'f', 0);
    if (!r.table.isEmpty())
        text += r.tableCount > 0
                    ? texts::CheckingTableOf.arg(r.table).arg(r.tableNumber).arg(r.tableCount)
                    : texts::CheckingTable.arg(r.table);
    return text;
}

// The state a listing's status bits tell, in the server's own keyword.
QString stateOf(const serveraccess::ListedDatabase& d) {
    if (d.status & 512)
        return QStringLiteral("OFFLINE");
    if (d.status & 32)
        return QStringLiteral("RESTORING");
    if (d.status & (64 | 128))
        return QStringLiteral("RECOVERING");
    if (d.status & 256)
        return QStringLiteral("SUSPECT");
    if (d.status & 32768)
        return QStringLiteral("EMERGENCY");
    return QStringLiteral("ONLINE");
}

double secondsOf(const repair::RepairReport& report) {
    if (report.started.isValid() && report.ended.isValid())
        return double(report.started.msecsTo(report.ended)) / 1000.0;
    return 0;
}

// As the window: how long the restore waits for a cut-off session to be rolled back.
constexpr std::chrono::seconds RestoreWaitLimit{60};

} // namespace

QString serverWords(int nativeError, const QString& text) {
    return nativeError != 0 ? texts::DetailServerError.arg(nativeError).arg(text)
                            : texts::DetailServerSaid.arg(text);
}

QString quotedReason(const QString& what, const QString& text) {
    if (text.isEmpty())
        return what;
    // The tool's own reasons are written in Chinese; the driver's and the server's are not.
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return text;
    return texts::DetailDriverSaid.arg(what, text);
}

ServerWork::ServerWork(ServerTarget target, QString password, serveraccess::TrustSettings trust,
                       Command command, repair::CheckOptions checkOptions,
                       const DatabaseSelection& selection, Reporter& reporter)
    : target_(std::move(target)), command_(command), checkOptions_(checkOptions),
      selection_(selection), reporter_(reporter) {
    trust.unencrypted = target_.allowUnencrypted
                            ? serveraccess::TrustSettings::Unencrypted::Allowed
                            : serveraccess::TrustSettings::Unencrypted::Refused;
    request_ =
        target_.windows
            ? serveraccess::ConnectRequest::windows(target_.server, QStringLiteral("master"),
                                                    std::move(trust))
            : serveraccess::ConnectRequest::sqlServer(target_.server, QStringLiteral("master"),
                                                      target_.user, password, std::move(trust));
}

ServerWork::~ServerWork() = default;

operations::ProgressMonitor* ServerWork::monitor(const QString& database) {
    {
        std::lock_guard lock(watchedMutex_);
        watched_ = database;
    }
    if (!monitor_)
        monitor_ = std::make_unique<operations::ProgressMonitor>(
            operations::reconnectWith(request_),
            [this](const operations::ProgressMonitor::Reading& r) {
                QString database;
                {
                    std::lock_guard lock(watchedMutex_);
                    database = watched_;
                }
                reporter_.progress(target_.server, database, progressText(r));
            });
    return monitor_.get();
}

void ServerWork::addPlainResult(const QString& database, ExitCode code, const QString& status,
                                const QString& outcome, const QString& detail) {
    DatabaseResult r;
    r.server = target_.server;
    r.database = database;
    r.code = code;
    r.status = status;
    r.outcome = outcome;
    r.detail = detail;
    reporter_.add(std::move(r));
}

bool ServerWork::instanceUnknown() {
    const serveraccess::ServerParts& parts = request_.server.value_or(serveraccess::ServerParts{});
    if (parts.instance.isEmpty() || !parts.port.isEmpty())
        return false;
    std::optional<serveraccess::SsrpTarget> browser =
        serveraccess::browserTargetFor(target_.server);
    if (!browser)
        return false;
    browser->instance.clear(); // every instance: a browser does not answer for one it lacks
    bool answered = false, known = false;
    {
        QEventLoop loop;
        serveraccess::ServerDiscovery discovery;
        QObject::connect(
            &discovery, &serveraccess::ServerDiscovery::serverFound, [&](const QString& name) {
                answered = true;
                const qsizetype slash = name.indexOf(u'\\');
                if (slash >= 0 &&
                    name.mid(slash + 1).compare(parts.instance, Qt::CaseInsensitive) == 0)
                    known = true;
            });
        QObject::connect(&discovery, &serveraccess::ServerDiscovery::finished, &loop,
                         &QEventLoop::quit);
        discovery.start({*browser});
        loop.exec();
    }
    if (!answered || known)
        return false; // no browser to ask: the login finds out
    addPlainResult({}, ConnectFailed, texts::StatusUnreachable, QStringLiteral("unreachable"),
                   texts::DetailNoInstance.arg(parts.host, parts.instance));
    return true;
}

bool ServerWork::login(QString* failure) {
    // Shared with the login's thread, which may outlive this work when it is given up on.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false, opened = false;
        QString failure;
        std::unique_ptr<serveraccess::Connection> connection =
            std::make_unique<serveraccess::Connection>();
    };
    auto attempt = std::make_shared<Attempt>();
    serveraccess::runDetached([attempt, request = request_] {
        bool opened = false;
        QString why;
        try {
            opened = serveraccess::reopenConnection(*attempt->connection, request, &why);
        } catch (const serveraccess::DbError& e) {
            why = e.text(); // no connection could be made at all
        }
        std::lock_guard lock(attempt->mutex);
        attempt->opened = opened;
        attempt->failure = why;
        attempt->ended = true;
        attempt->done.notify_all();
    });
    const int id = Cancellation::add(
        [attempt] {
            std::lock_guard lock(attempt->mutex);
            attempt->done.notify_all();
        },
        false);
    std::unique_lock lock(attempt->mutex);
    attempt->done.wait(lock, [&] { return attempt->ended || Cancellation::requested(); });
    const bool ended = attempt->ended;
    lock.unlock();
    Cancellation::remove(id);
    if (!ended)
        return false; // the login goes on unseen; the program does not wait for it
    connection_ = std::move(attempt->connection);
    *failure = attempt->failure;
    return attempt->opened;
}

bool ServerWork::connect() {
    if (instanceUnknown())
        return false;
    QString failure;
    const bool opened = login(&failure);
    if (!connection_) {
        addPlainResult({}, Cancelled, texts::StatusCancelled, QStringLiteral("cancelled"), {});
        return false;
    }
    using K = serveraccess::TrustOutcome::Kind;
    const auto& trust = connection_->trust();
    // Said whether the login then worked or not: the password has gone either way.
    if (trust && trust->kind == K::NoTls && !target_.windows)
        reporter_.note(target_.server, texts::PlainLoginSent);
    else if (trust && trust->kind == K::NoTls)
        reporter_.note(target_.server, texts::PlainData);
    if (!opened) {
        QString detail = quotedReason(texts::DetailCouldNotConnect, failure);
        if (const auto& refused = connection_->refused()) {
            if (refused->presented())
                detail += texts::CertificatePresented.arg(refused->presented()->fingerprint,
                                                          target_.server);
            else if (refused->why() == serveraccess::CertificateRefused::Why::Unencrypted)
                detail += texts::UnencryptedRefused;
        }
        addPlainResult({}, ConnectFailed, texts::StatusUnreachable, QStringLiteral("unreachable"),
                       detail);
        return false;
    }
    if (trust && trust->kind == K::FirstUse && trust->certificate)
        reporter_.note(target_.server, texts::FirstUse.arg(trust->certificate->fingerprint,
                                                           trust->certificate->subject));
    return true;
}

void ServerWork::run() {
    if (Cancellation::requested() || !connect())
        return;
    std::vector<serveraccess::ListedDatabase> listed;
    try {
        listed = serveraccess::listDatabaseRows(*connection_);
    } catch (const serveraccess::DbError& e) {
        addPlainResult({}, Failed, texts::StatusUnlisted, QStringLiteral("unlisted"),
                       quotedReason(texts::DetailCouldNotList, e.text()));
        return;
    }
    QStringList names;
    for (const serveraccess::ListedDatabase& d : listed)
        names << d.name;
    if (command_ == Command::List) {
        for (const serveraccess::ListedDatabase& d : listed) {
            DatabaseResult r;
            r.server = target_.server;
            r.database = d.name;
            r.dbid = d.dbid;
            r.status = DatabaseSelection::isSystemDatabase(d.name) ? texts::StatusSystem
                                                                   : texts::StatusUser;
            reporter_.add(std::move(r));
        }
        return;
    }
    for (const QString& absent : selection_.missing(names)) {
        addPlainResult(absent, Failed, texts::StatusAbsent, QStringLiteral("absent"),
                       texts::DetailNoSuchDatabase);
    }
    const QStringList chosen = selection_.choose(names);
    if (command_ == Command::Status) {
        status(chosen);
        return;
    }
    for (const QString& database : chosen) {
        if (Cancellation::requested()) {
            addPlainResult(database, Cancelled, texts::StatusCancelled, QStringLiteral("cancelled"),
                           texts::DetailNotBegun);
            continue;
        }
        // Taken in only through a pattern: a database that cannot be checked as it is now
        // is passed over, saying so; one named is tried and its refusal reported.
        const auto& row = listed[size_t(names.indexOf(database))];
        if (command_ != Command::Restore && !selection_.named(database) &&
            (!row.online() || row.readOnly())) {
            DatabaseResult r;
            r.server = target_.server;
            r.database = database;
            r.skipped = true;
            r.status = texts::StatusSkipped;
            r.outcome = QStringLiteral("skipped");
            r.detail = row.online() ? texts::DetailSkippedReadOnly
                                    : texts::DetailSkippedState.arg(stateOf(row));
            reporter_.add(std::move(r));
            continue;
        }
        // A link lost by the last database's run: the next one gets a new login.
        if (!connection_->connected() && !connect())
            return;
        switch (command_) {
        case Command::Check:
            check(database);
            break;
        case Command::Repair:
            repairOne(database);
            break;
        case Command::Restore:
            restore(database);
            break;
        case Command::List:
        case Command::Status:
            break;
        }
    }
}

void ServerWork::status(const QStringList& names) {
    if (names.isEmpty())
        return;
    std::vector<repair::DatabaseFacts> facts;
    try {
        facts = repair::readDatabaseFacts(*connection_, names);
    } catch (const serveraccess::DbError& e) {
        for (const QString& n : names) {
            addPlainResult(n, Failed, texts::StatusFailed, QStringLiteral("failed"),
                           quotedReason(texts::DetailLinkLost, e.text()));
        }
        return;
    }
    for (repair::DatabaseFacts& f : facts) {
        DatabaseResult r;
        r.server = target_.server;
        r.database = f.database;
        r.status = texts::StatusRead;
        r.ended = QDateTime::currentDateTimeUtc();
        r.facts = std::move(f);
        reporter_.add(std::move(r));
    }
}

void ServerWork::check(const QString& database) {
    // Progress only where someone reads it: a terminal.
    operations::CheckRoutine routine(*connection_, database, checkOptions_,
                                     operations::RepairHistory(), who(),
                                     reporter_.showsProgress() ? monitor(database) : nullptr);
    const int id = Cancellation::add([&routine] { routine.cancel(); }, false);
    operations::CheckVerdict verdict = operations::CheckVerdict::Failed;
    const repair::RepairReport report = routine.run(&verdict);
    Cancellation::remove(id);

    const repair::StatementRecord& s = report.statements.back();
    DatabaseResult result;
    result.server = target_.server;
    result.database = database;
    result.status = texts::StatusHealthy;
    result.seconds = double(s.durationMs) / 1000.0;
    result.ended = report.ended.isValid() ? report.ended : QDateTime::currentDateTimeUtc();
    switch (verdict) {
    case operations::CheckVerdict::Healthy:
        result.checked = true;
        break;
    case operations::CheckVerdict::Cancelled:
        result.code = Cancelled;
        result.status = texts::StatusCancelled;
        break;
    case operations::CheckVerdict::Damaged: {
        result.checked = true;
        result.code = DamageFound;
        result.status = texts::StatusDamaged;
        result.found = s.dbcc ? s.dbcc->found : 0;
        result.detail = s.dbcc && s.dbcc->countsUnreadable ? texts::DetailFoundMany
                                                           : texts::DetailFound.arg(result.found);
        QStringList objects;
        if (s.dbcc)
            for (const repair::ObjectDamage& d : s.dbcc->objects)
                objects << texts::DetailObject.arg(d.object).arg(d.found);
        if (!objects.isEmpty())
            result.detail += texts::DetailObjects.arg(objects.join(texts::ListSeparator));
        break;
    }
    case operations::CheckVerdict::Failed:
        result.code = Failed;
        result.status = texts::StatusCouldNotCheck;
        result.detail = s.result == repair::StatementRecord::Result::LinkLost ||
                                s.result == repair::StatementRecord::Result::NotConnected
                            ? texts::DetailLinkLost
                            : firstError(s);
        break;
    }
    if (!report.historyError.isEmpty())
        reporter_.note(target_.server, texts::HistoryUnwritable.arg(report.historyError));
    addResult(std::move(result), report, QStringLiteral("check"),
              operations::CheckRoutine::outcomeName(verdict));
}

operations::RepairHistory::Context ServerWork::who() const {
    return {target_.server, target_.windows ? QStringLiteral("windows") : QStringLiteral("sql"),
            target_.user};
}

void ServerWork::addResult(DatabaseResult result, const repair::RepairReport& report,
                           const QString& command, const QString& outcome) {
    result.record = operations::RepairHistory::record(report, who());
    result.record[QStringLiteral("command")] = command;
    result.record[QStringLiteral("outcome")] = outcome;
    reporter_.add(std::move(result));
}

void ServerWork::repairOne(const QString& database) {
    operations::RepairHistory::Context context = who();
    context.serverTrust = connection_->trust();
    operations::RepairRoutine::Observer observer;
    bool restoring = false;
    observer.stepStarted = [this, &restoring, database](repair::RepairStep step) {
        if (step == repair::RepairStep::CheckTables)
            reporter_.progress(target_.server, database, texts::CheckingTables);
        if (step == repair::RepairStep::MultiUser && !restoring) {
            restoring = true;
            Cancellation::restoring(true);
        }
    };
    if (reporter_.showsProgress())
        observer.progress = [this, database](const operations::ProgressMonitor::Reading& r) {
            reporter_.progress(target_.server, database, progressText(r));
        };
    observer.waitingForOtherSession = [this, database] {
        reporter_.progress(target_.server, database, texts::WaitingForRollback);
    };
    operations::RepairRoutine routine(*connection_, database,
                                      {.connectAgain = operations::reconnectWith(request_),
                                       .history = operations::RepairHistory(),
                                       .context = context,
                                       .spare = spare_},
                                      std::move(observer));
    const int id = Cancellation::add([&routine] { routine.cancel(); }, true);
    repair::RepairReport report = routine.run();
    Cancellation::remove(id);
    connection_->resetCancel();
    context = routine.context();

    using Kind = repair::RepairVerdict::Kind;
    const repair::RepairVerdict verdict = repair::repairVerdict(report);
    const repair::StatementRecord* failed = report.failedStatement();
    DatabaseResult result;
    result.server = target_.server;
    result.database = database;
    result.found = verdict.found;
    result.fixed = verdict.fixed;
    result.seconds = secondsOf(report);
    result.ended = report.ended.isValid() ? report.ended : QDateTime::currentDateTimeUtc();
    result.record = operations::RepairHistory::record(report, context);
    result.record[QStringLiteral("runId")] = routine.runId();
    const QString serverSaid = failed ? firstError(*failed) : QString();
    if (report.notStarted) {
        // Nothing was sent: a run the history cannot hold is not started.
        result.code = Failed;
        result.status = texts::StatusNotStarted;
        result.detail = texts::DetailNotStarted.arg(*report.notStarted);
        result.record[QStringLiteral("outcome")] = QStringLiteral("notStarted");
    } else if (!report.toolError.isEmpty()) {
        result.code = Failed;
        result.status = texts::StatusFailed;
        result.detail = texts::DetailToolError.arg(report.toolError);
    } else {
        switch (verdict.kind) {
        case Kind::Healthy:
            result.checked = true;
            result.status = texts::StatusHealthy;
            break;
        case Kind::Mended:
            result.checked = true;
            result.status = texts::StatusMended;
            result.detail = texts::DetailMended.arg(verdict.fixed);
            break;
        case Kind::DamageLeft:
            result.checked = true;
            result.code = DamageFound;
            result.status = texts::StatusDamageLeft;
            result.detail =
                verdict.found > verdict.fixed
                    ? texts::DetailLeft.arg(verdict.found).arg(verdict.found - verdict.fixed)
                    : texts::DetailFoundMany;
            break;
        case Kind::Busy:
            result.code = DatabaseBusy;
            if (report.heldElsewhere) {
                // Another session's single-user mode: not ours to check or to undo.
                result.status = texts::StatusCouldNotCheck;
                result.detail = texts::DetailHeldElsewhere;
                result.record[QStringLiteral("outcome")] = QStringLiteral("heldElsewhere");
            } else {
                result.status = texts::StatusBusy;
                QStringList others;
                for (const repair::OtherSession& o : report.otherSessions)
                    others << texts::DetailOtherSession.arg(o.id).arg(o.login, o.host, o.program,
                                                                      o.since);
                result.detail =
                    others.isEmpty()
                        ? serverSaid
                        : texts::DetailOtherSessions.arg(others.join(texts::SessionSeparator));
            }
            break;
        case Kind::CouldNotCheck:
            result.code = Failed;
            result.status = texts::StatusCouldNotCheck;
            result.detail = verdict.linkLost ? texts::DetailLinkLost : serverSaid;
            break;
        case Kind::Cancelled:
            result.code = Cancelled;
            result.status = texts::StatusCancelled;
            break;
        case Kind::Failed:
            result.code = Failed;
            result.status = texts::StatusFailed;
            result.detail = verdict.linkLost ? texts::DetailLinkLost
                                             : texts::DetailNotBackToMultiUser +
                                                   texts::ListSeparator + serverSaid;
            break;
        }
    }
    if (report.mayBeSingleUser)
        result.detail += texts::DetailMayBeSingleUser.arg(report.undoStatement);
    if (!report.historyError.isEmpty())
        reporter_.note(target_.server, texts::HistoryUnwritable.arg(report.historyError));
    reporter_.add(std::move(result));
    if (restoring)
        Cancellation::restoring(false);
}

void ServerWork::restore(const QString& database) {
    repair::RepairReport report;
    report.database = database;
    report.serverVersion = connection_->serverVersion();
    report.started = QDateTime::currentDateTimeUtc();
    // Cut short, it would leave the database as it is: a signal now is refused.
    Cancellation::restoring(true);
    const operations::RestoreResult restore =
        operations::restoreMultiUser(*connection_, database, RestoreWaitLimit, [this, database] {
            reporter_.progress(target_.server, database, texts::WaitingForRollback);
        });
    Cancellation::restoring(false);
    report.statements = restore.statements;
    report.ended = QDateTime::currentDateTimeUtc();
    if (restore.tries > 1)
        report.restoreTries = restore.tries;

    DatabaseResult result;
    result.server = target_.server;
    result.database = database;
    result.status = texts::StatusMultiUser;
    QString outcome = QStringLiteral("multi-user already");
    QString how; // what closes a run the history still holds open
    using O = operations::RestoreResult::Outcome;
    switch (restore.outcome) {
    case O::CheckFailed:
        result.code = Failed;
        result.status = texts::StatusFailed;
        result.detail = quotedReason(texts::StatusFailed, restore.failure);
        outcome = QStringLiteral("failed");
        break;
    case O::NoSuchDatabase:
        // Gone since the list was read.
        result.code = Failed;
        result.status = texts::StatusAbsent;
        result.detail = texts::DetailNoSuchDatabase;
        outcome = QStringLiteral("failed");
        how = QStringLiteral("noSuchDatabase");
        break;
    case O::MultiUserAlready:
        how = QStringLiteral("multiUser");
        break;
    case O::Restored:
        result.status = texts::StatusRestored;
        outcome = QStringLiteral("restored");
        how = QStringLiteral("restored");
        break;
    case O::RestoreFailed: {
        const repair::StatementRecord& s = report.statements.back();
        result.code = s.error && s.error->nativeError == 5064 ? DatabaseBusy : Failed;
        result.status = texts::StatusFailed;
        result.detail = firstError(s);
        outcome = QStringLiteral("failed");
        report.mayBeSingleUser = true;
        report.undoStatement = s.sql;
        break;
    }
    }
    // The runs of this database that the window's next start would ask about are closed.
    if (!how.isEmpty()) {
        const operations::RepairHistory history;
        for (const operations::RepairHistory::Run& run : history.unfinished()) {
            if (run.server.compare(target_.server, Qt::CaseInsensitive) != 0 ||
                run.database != database)
                continue;
            QString why;
            if (!history.appendDealtWith(run.runId, how, &why))
                reporter_.note(target_.server, texts::HistoryUnwritable.arg(why));
        }
    }
    report.outcome =
        result.code == AllHealthy ? repair::RepairOutcome::Repaired : repair::RepairOutcome::Failed;
    addResult(std::move(result), report, QStringLiteral("restore"), outcome);
}

} // namespace cli
