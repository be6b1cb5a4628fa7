#include "cli/ServerWork.h"

#include "cli/Cancellation.h"
#include "operations/ConnectTask.h"
#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "repair/DbccOutcome.h"
#include "repair/RepairRun.h"
#include "repair/ServerLogin.h"
#include "repair/UserAccess.h"
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/Connection.h"
#include "serveraccess/DatabaseList.h"
#include "serveraccess/DbError.h"

#include <QElapsedTimer>

namespace cli {

namespace {

// Single-user mode refused: others are using the database.
constexpr int OthersUsingDatabase = 5070;

QString firstError(const repair::StatementRecord& s) {
    return s.error ? QStringLiteral("%1: %2").arg(s.error->nativeError).arg(s.error->text)
                   : QString();
}

repair::StatementRecord send(serveraccess::Connection& connection, repair::RepairStep step,
                             const QString& sql) {
    repair::StatementRecord r;
    r.step = step;
    r.sql = sql;
    r.started = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    serveraccess::StatementResult sent = connection.run(sql);
    r.durationMs = clock.elapsed();
    r.messages = std::move(sent.messages);
    r.error = sent.error;
    using R = repair::StatementRecord::Result;
    r.result = sent.cancelled() ? R::Cancelled
               : sent.linkLost  ? R::LinkLost
               : sent.error     ? R::Failed
                                : R::Ok;
    return r;
}

QString percentText(const operations::ProgressMonitor::Reading& r) {
    return QStringLiteral("%1 %2%").arg(r.command).arg(r.percent, 0, 'f', 0);
}

} // namespace

ServerWork::ServerWork(ServerTarget target, QString password, Command command,
                       repair::CheckOptions checkOptions, const DatabaseSelection& selection,
                       Reporter& reporter)
    : target_(std::move(target)), command_(command), checkOptions_(checkOptions),
      selection_(selection), reporter_(reporter) {
    request_ = target_.windows
                   ? serveraccess::windowsAuthRequest(QStringLiteral("master"), target_.server)
                   : serveraccess::sqlAuthRequest(target_.server, QStringLiteral("master"),
                                                  target_.user, password);
}

ServerWork::~ServerWork() = default;

void ServerWork::watch(const QString& database, std::optional<int> sessionId) {
    if (!reporter_.showsProgress())
        return;
    {
        std::lock_guard lock(watchedMutex_);
        watched_ = database;
    }
    if (!monitor_ && sessionId)
        monitor_ = std::make_unique<operations::ProgressMonitor>(
            operations::reconnectWith(request_),
            [this](const operations::ProgressMonitor::Reading& r) {
                QString database;
                {
                    std::lock_guard lock(watchedMutex_);
                    database = watched_;
                }
                reporter_.progress(target_.server, database, percentText(r));
            });
    if (monitor_)
        monitor_->watch(sessionId);
}

bool ServerWork::connect() {
    connection_ = std::make_unique<serveraccess::Connection>();
    QString failure;
    std::optional<serveraccess::KerberosFinding> kerberos;
    const int id = Cancellation::add([] {}, false);
    const bool opened = serveraccess::reopenConnection(*connection_, request_, &failure, &kerberos);
    Cancellation::remove(id);
    if (!opened) {
        if (const auto& refused = connection_->refused()) {
            if (refused->presented())
                failure += QStringLiteral(" (服务器现在出示的证书指纹: %1; 与服务器管理员核对后, "
                                          "可用 velkaro-cli trust --server %2 --fingerprint "
                                          "指纹 接受它)")
                               .arg(refused->presented()->fingerprint, target_.server);
        }
        reporter_.add(
            {target_.server, QString(), ConnectFailed, QStringLiteral("无法连接"), failure, {}});
        return false;
    }
    if (const auto& trust = connection_->trust()) {
        using K = serveraccess::TrustOutcome::Kind;
        if (trust->kind == K::FirstUse && trust->certificate)
            reporter_.note(target_.server,
                           QStringLiteral("首次连接: 已记录服务器的证书 (SHA-256 指纹 %1, %2), "
                                          "以后只接受这一证书。请与服务器管理员核对指纹。")
                               .arg(trust->certificate->fingerprint, trust->certificate->subject));
        else if (trust->kind == K::NoTls)
            reporter_.note(target_.server,
                           QStringLiteral("警告: 服务器不支持加密, 登录和数据以明文传输。"));
    }
    return true;
}

void ServerWork::run() {
    if (Cancellation::requested() || !connect())
        return;
    QStringList names;
    try {
        serveraccess::listDatabases(*connection_, [&names](const QString& n) { names << n; });
    } catch (const serveraccess::DbError& e) {
        reporter_.add(
            {target_.server, QString(), Failed, QStringLiteral("无法列出数据库"), e.text(), {}});
        return;
    }
    if (command_ == Command::List) {
        for (const QString& n : names)
            reporter_.add({target_.server,
                           n,
                           AllHealthy,
                           DatabaseSelection::isSystemDatabase(n) ? QStringLiteral("系统数据库")
                                                                  : QStringLiteral("用户数据库"),
                           QString(),
                           {}});
        return;
    }
    for (const QString& absent : selection_.missing(names))
        reporter_.add({target_.server,
                       absent,
                       Failed,
                       QStringLiteral("不存在"),
                       QStringLiteral("服务器上没有这个数据库"),
                       {}});
    for (const QString& database : selection_.choose(names)) {
        if (Cancellation::requested()) {
            reporter_.add({target_.server,
                           database,
                           Cancelled,
                           QStringLiteral("已取消"),
                           QStringLiteral("未开始"),
                           {}});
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
            break;
        }
    }
}

void ServerWork::check(const QString& database) {
    // The progress reader needs this session's id, which the server's answer to a USE
    // brings; USE touches no access mode.
    if (!connection_->sessionId())
        connection_->run(QStringLiteral("USE master"));
    const std::optional<serveraccess::ServerVersion> version = connection_->serverVersion();
    const QString sql = repair::checkStatement(
        database, checkOptions_, version ? version->major : 0, version ? version->build : 0);
    watch(database, connection_->sessionId());
    serveraccess::Connection* connection = connection_.get();
    const int id = Cancellation::add([connection] { connection->cancel(); }, false);
    repair::RepairReport report;
    report.database = database;
    report.serverVersion = version;
    report.statements.push_back(send(*connection_, repair::RepairStep::CheckDatabase, sql));
    Cancellation::remove(id);
    watch(database, std::nullopt);
    connection_->resetCancel();

    repair::StatementRecord& s = report.statements.back();
    s.dbcc = repair::readDbccOutcome(s.messages, true);
    using R = repair::StatementRecord::Result;
    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("正常"), {}, {}};
    QString outcome = QStringLiteral("healthy");
    if (s.result == R::Cancelled) {
        result.code = Cancelled;
        result.status = QStringLiteral("已取消");
        outcome = QStringLiteral("cancelled");
    } else if (s.dbcc->found > 0) {
        result.code = DamageFound;
        result.status = QStringLiteral("发现损坏");
        result.detail = QStringLiteral("发现 %1 个错误").arg(s.dbcc->found);
        QStringList objects;
        for (const repair::ObjectDamage& d : s.dbcc->objects)
            objects << QStringLiteral("%1 (%2)").arg(d.object).arg(d.found);
        if (!objects.isEmpty())
            result.detail += QStringLiteral(": ") + objects.join(QStringLiteral(", "));
        outcome = QStringLiteral("damaged");
        s.result = R::Failed;
    } else if (s.result != R::Ok) {
        result.code = Failed;
        result.status = QStringLiteral("失败");
        result.detail = firstError(s);
        outcome = QStringLiteral("failed");
    }
    report.outcome =
        result.code == AllHealthy ? repair::RepairOutcome::Repaired : repair::RepairOutcome::Failed;
    addResult(std::move(result), report, QStringLiteral("check"), outcome);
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
    repair::RepairRun::Hooks hooks;
    hooks.connectAgain = operations::reconnectWith(request_);
    serveraccess::Connection* connection = connection_.get();
    bool restoring = false;
    hooks.stepStarted = [this, &restoring, connection, database](repair::RepairStep step) {
        const bool checking =
            step == repair::RepairStep::CheckDatabase || step == repair::RepairStep::CheckTables;
        watch(database, checking ? connection->sessionId() : std::nullopt);
        if (step == repair::RepairStep::CheckTables)
            reporter_.progress(target_.server, database, QStringLiteral("逐表检查"));
        if (step == repair::RepairStep::MultiUser && !restoring) {
            restoring = true;
            Cancellation::restoring(true);
        }
    };
    // The same records the window writes: one before the single-user switch, so a run cut
    // off here is known at the window's next start, and one when it ends.
    operations::RepairHistory::Context who = this->who();
    who.serverTrust = connection_->trust();
    if (target_.windows) {
        // The account the server saw (the one Kerberos proved), not this machine's user.
        try {
            who.login = repair::serverLogin(*connection_);
        } catch (const std::exception&) {
            who.login.clear(); // unknown: the run itself will say why
        }
    }
    const operations::RepairHistory history;
    const QString runId = operations::RepairHistory::newRunId();
    QString startWhy;
    hooks.beforeSingleUser = [&](const repair::RepairReport& soFar) {
        history.appendStarted(runId, soFar, who, &startWhy);
    };
    repair::RepairRun run(*connection_, database, std::move(hooks));
    const int id = Cancellation::add([&run] { run.cancel(); }, true);
    repair::RepairReport report = run.run();
    Cancellation::remove(id);
    watch(database, std::nullopt);
    connection_->resetCancel();

    QString why;
    if (!history.append(report, who, &why, runId))
        report.historyError = why;
    else if (!startWhy.isEmpty())
        report.historyError = startWhy;

    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("已修复"), {}, {}};
    const repair::StatementRecord* failed = report.failedStatement();
    if (report.outcome == repair::RepairOutcome::Cancelled) {
        result.code = Cancelled;
        result.status = QStringLiteral("已取消");
    } else if (report.outcome == repair::RepairOutcome::Failed && failed) {
        result.detail = firstError(*failed);
        if (failed->step == repair::RepairStep::SingleUser && failed->error &&
            failed->error->nativeError == OthersUsingDatabase) {
            result.code = DatabaseBusy;
            result.status = QStringLiteral("数据库正被使用");
            QStringList others;
            for (const repair::OtherSession& o : report.otherSessions)
                others << QStringLiteral("%1 %2@%3 (%4, 自 %5)")
                              .arg(o.id)
                              .arg(o.login, o.host, o.program, o.since);
            if (!others.isEmpty())
                result.detail = QStringLiteral("其他会话: ") + others.join(QStringLiteral("; "));
        } else if (failed->dbcc && !failed->dbcc->succeeded()) {
            result.code = DamageFound;
            result.status = QStringLiteral("损坏未修复");
        } else {
            result.code = Failed;
            result.status = QStringLiteral("失败");
        }
    } else if (report.outcome == repair::RepairOutcome::Failed) {
        result.code = Failed;
        result.status = QStringLiteral("失败");
    }
    if (report.mayBeSingleUser)
        result.detail +=
            QStringLiteral(" 数据库可能仍是单用户模式, 请执行: %1").arg(report.undoStatement);
    if (!report.historyError.isEmpty())
        reporter_.note(target_.server,
                       QStringLiteral("无法写入修复历史: %1").arg(report.historyError));
    result.record = operations::RepairHistory::record(report, who);
    result.record[QStringLiteral("runId")] = runId;
    reporter_.add(std::move(result));
    if (restoring)
        Cancellation::restoring(false);
}

void ServerWork::restore(const QString& database) {
    repair::RepairReport report;
    report.database = database;
    report.serverVersion = connection_->serverVersion();
    const int major = report.serverVersion ? report.serverVersion->major : 0;
    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("多用户"), {}, {}};
    QString outcome = QStringLiteral("multi-user already");
    std::optional<bool> single;
    repair::StatementRecord asked;
    asked.step = repair::RepairStep::UseMaster;
    asked.sql = repair::userAccessQuery(database, major);
    asked.started = QDateTime::currentDateTimeUtc();
    try {
        single = repair::isSingleUser(*connection_, database, major);
    } catch (const serveraccess::DbError& e) {
        asked.result = repair::StatementRecord::Result::Failed;
        asked.error = serveraccess::OdbcDiagnostic{QString(), 0, e.text()};
    }
    report.statements.push_back(asked);
    if (asked.error) {
        result.code = Failed;
        result.status = QStringLiteral("失败");
        result.detail = asked.error->text;
        outcome = QStringLiteral("failed");
    } else if (!single) {
        // Gone since the list was read.
        result.code = Failed;
        result.status = QStringLiteral("不存在");
        result.detail = QStringLiteral("服务器上没有这个数据库");
        outcome = QStringLiteral("failed");
    } else if (*single) {
        // Cut short, it would leave the database as it is: a signal now is refused.
        Cancellation::restoring(true);
        report.statements.push_back(send(*connection_, repair::RepairStep::MultiUser,
                                         repair::multiUserStatement(database, major)));
        Cancellation::restoring(false);
        const repair::StatementRecord& s = report.statements.back();
        if (s.result == repair::StatementRecord::Result::Ok) {
            result.status = QStringLiteral("已恢复多用户");
            outcome = QStringLiteral("restored");
        } else {
            result.code = s.error && s.error->nativeError == 5064 ? DatabaseBusy : Failed;
            result.status = QStringLiteral("失败");
            result.detail = firstError(s);
            outcome = QStringLiteral("failed");
            report.mayBeSingleUser = true;
            report.undoStatement = s.sql;
        }
    }
    report.outcome =
        result.code == AllHealthy ? repair::RepairOutcome::Repaired : repair::RepairOutcome::Failed;
    addResult(std::move(result), report, QStringLiteral("restore"), outcome);
}

} // namespace cli
