#include "cli/ServerWork.h"

#include "cli/Cancellation.h"
#include "operations/CheckRoutine.h"
#include "operations/ConnectTask.h"
#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "operations/RepairRoutine.h"
#include "operations/RestoreRoutine.h"
#include "repair/DbccOutcome.h"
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

// The server's phase and percentage and, during the per-table checks, which table of how
// many, as the window's progress view shows them.
QString progressText(const operations::ProgressMonitor::Reading& r) {
    QString text = QStringLiteral("%1 %2%").arg(r.command).arg(r.percent, 0, 'f', 0);
    if (!r.table.isEmpty())
        text += r.tableCount > 0 ? QStringLiteral(" 正在检查表 %1 (第 %2 张, 共 %3 张)")
                                       .arg(r.table)
                                       .arg(r.tableNumber)
                                       .arg(r.tableCount)
                                 : QStringLiteral(" 正在检查表 %1").arg(r.table);
    return text;
}

// As the window: how long the restore waits for a cut-off session to be rolled back.
constexpr std::chrono::seconds RestoreWaitLimit{60};

} // namespace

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

bool ServerWork::connect() {
    connection_ = std::make_unique<serveraccess::Connection>();
    QString failure;
    std::optional<serveraccess::KerberosFinding> kerberos;
    const int id = Cancellation::add([] {}, false);
    const bool opened = serveraccess::reopenConnection(*connection_, request_, &failure, &kerberos);
    Cancellation::remove(id);
    using K = serveraccess::TrustOutcome::Kind;
    const auto& trust = connection_->trust();
    // Said whether the login then worked or not: the password has gone either way.
    if (trust && trust->kind == K::NoTls && !target_.windows)
        reporter_.note(target_.server,
                       QStringLiteral("警告：服务器不支持加密，登录已以明文发送（密码只经过"
                                      "可还原的编码），之后的数据也以明文传输。"));
    else if (trust && trust->kind == K::NoTls)
        reporter_.note(target_.server,
                       QStringLiteral("警告: 服务器不支持加密, 登录和数据以明文传输。"));
    if (!opened) {
        if (const auto& refused = connection_->refused()) {
            if (refused->presented())
                failure += QStringLiteral(" (服务器现在出示的证书指纹: %1; 与服务器管理员核对后, "
                                          "可用 velkaro-cli trust --server %2 --fingerprint "
                                          "指纹 接受它)")
                               .arg(refused->presented()->fingerprint, target_.server);
            else if (refused->why() == serveraccess::CertificateRefused::Why::Unencrypted)
                failure += QStringLiteral("（服务器不支持加密（TLS），登录时密码只能以可还原的"
                                          "形式发送，只有 SQL Server 2000 或配置有误的服务器"
                                          "才会这样；没有发送密码。确认无误后，可用 "
                                          "--allow-unencrypted，或在服务器清单这一行的末尾加上 "
                                          "allow-unencrypted，允许向这台服务器发送）");
        }
        reporter_.add(
            {target_.server, QString(), ConnectFailed, QStringLiteral("无法连接"), failure, {}});
        return false;
    }
    if (trust && trust->kind == K::FirstUse && trust->certificate)
        reporter_.note(target_.server,
                       QStringLiteral("首次连接: 已记录服务器的证书 (SHA-256 指纹 %1, %2), "
                                      "以后只接受这一证书。请与服务器管理员核对指纹。")
                           .arg(trust->certificate->fingerprint, trust->certificate->subject));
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
    // Progress only where someone reads it: a terminal.
    operations::CheckRoutine routine(*connection_, database, checkOptions_,
                                     operations::RepairHistory(), who(),
                                     reporter_.showsProgress() ? monitor(database) : nullptr);
    const int id = Cancellation::add([&routine] { routine.cancel(); }, false);
    operations::CheckVerdict verdict = operations::CheckVerdict::Failed;
    const repair::RepairReport report = routine.run(&verdict);
    Cancellation::remove(id);

    const repair::StatementRecord& s = report.statements.back();
    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("正常"), {}, {}};
    switch (verdict) {
    case operations::CheckVerdict::Healthy:
        break;
    case operations::CheckVerdict::Cancelled:
        result.code = Cancelled;
        result.status = QStringLiteral("已取消");
        break;
    case operations::CheckVerdict::Damaged: {
        result.code = DamageFound;
        result.status = QStringLiteral("发现损坏");
        result.detail = QStringLiteral("发现 %1 个错误").arg(s.dbcc->found);
        QStringList objects;
        for (const repair::ObjectDamage& d : s.dbcc->objects)
            objects << QStringLiteral("%1 (%2)").arg(d.object).arg(d.found);
        if (!objects.isEmpty())
            result.detail += QStringLiteral(": ") + objects.join(QStringLiteral(", "));
        break;
    }
    case operations::CheckVerdict::Failed:
        result.code = Failed;
        result.status = QStringLiteral("失败");
        result.detail = firstError(s);
        break;
    }
    if (!report.historyError.isEmpty())
        reporter_.note(target_.server,
                       QStringLiteral("无法写入修复历史: %1").arg(report.historyError));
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
            reporter_.progress(target_.server, database, QStringLiteral("逐表检查"));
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
        reporter_.progress(target_.server, database,
                           QStringLiteral("正在等待另一会话退出数据库 (回滚中)"));
    };
    operations::RepairRoutine routine(
        *connection_, database,
        {operations::reconnectWith(request_), operations::RepairHistory(), context},
        std::move(observer));
    const int id = Cancellation::add([&routine] { routine.cancel(); }, true);
    repair::RepairReport report = routine.run();
    Cancellation::remove(id);
    connection_->resetCancel();
    context = routine.context();

    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("已修复"), {}, {}};
    const repair::StatementRecord* failed = report.failedStatement();
    if (report.notStarted) {
        result.code = Failed;
        result.status = QStringLiteral("未开始");
        result.detail = QStringLiteral("无法写入修复历史, 修复未开始: %1").arg(*report.notStarted);
    } else if (report.outcome == repair::RepairOutcome::Cancelled) {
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
    result.record = operations::RepairHistory::record(report, context);
    result.record[QStringLiteral("runId")] = routine.runId();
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
            reporter_.progress(target_.server, database,
                               QStringLiteral("正在等待另一会话退出数据库 (回滚中)"));
        });
    Cancellation::restoring(false);
    report.statements = restore.statements;
    report.ended = QDateTime::currentDateTimeUtc();
    if (restore.tries > 1)
        report.restoreTries = restore.tries;

    DatabaseResult result{target_.server, database, AllHealthy, QStringLiteral("多用户"), {}, {}};
    QString outcome = QStringLiteral("multi-user already");
    QString how; // what closes a run the history still holds open
    using O = operations::RestoreResult::Outcome;
    switch (restore.outcome) {
    case O::CheckFailed:
        result.code = Failed;
        result.status = QStringLiteral("失败");
        result.detail = restore.failure;
        outcome = QStringLiteral("failed");
        break;
    case O::NoSuchDatabase:
        // Gone since the list was read.
        result.code = Failed;
        result.status = QStringLiteral("不存在");
        result.detail = QStringLiteral("服务器上没有这个数据库");
        outcome = QStringLiteral("failed");
        how = QStringLiteral("noSuchDatabase");
        break;
    case O::MultiUserAlready:
        how = QStringLiteral("multiUser");
        break;
    case O::Restored:
        result.status = QStringLiteral("已恢复多用户");
        outcome = QStringLiteral("restored");
        how = QStringLiteral("restored");
        break;
    case O::RestoreFailed: {
        const repair::StatementRecord& s = report.statements.back();
        result.code = s.error && s.error->nativeError == 5064 ? DatabaseBusy : Failed;
        result.status = QStringLiteral("失败");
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
                reporter_.note(target_.server, QStringLiteral("无法写入修复历史: %1").arg(why));
        }
    }
    report.outcome =
        result.code == AllHealthy ? repair::RepairOutcome::Repaired : repair::RepairOutcome::Failed;
    addResult(std::move(result), report, QStringLiteral("restore"), outcome);
}

} // namespace cli
