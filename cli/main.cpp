// velkaro-cli: the window's work for scripts and scheduled jobs, on the same layers.

#include "cli/Cancellation.h"
#include "cli/ExitCodes.h"
#include "cli/HistoryCommand.h"
#include "cli/PasswordSource.h"
#include "cli/Reporter.h"
#include "cli/ServerWork.h"
#include "cli/Targets.h"
#include "operations/RepairHistory.h"
#include "operations/ToolProcess.h"
#include "serveraccess/DbError.h"
#include "serveraccess/ServerDiscovery.h"
#include "serveraccess/ServerTrust.h"
#include "velkaro/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace cli;

const char* const Description = R"(对 SQL Server 数据库做完整性检查与修复, 供脚本和计划任务使用。

命令:
  check     DBCC CHECKDB ... WITH NO_INFOMSGS, ALL_ERRORMSGS, 不修复, 不改变访问模式
  repair    与窗口相同的修复 (单用户, REPAIR_REBUILD, 逐表检查, 多用户), 记入修复历史
  restore   数据库处于单用户模式时 (且仅在此时) 恢复为多用户模式
  list      列出数据库
  discover  列出本机 SQL Server Browser 应答的服务器 (--network: 搜索局域网)
  history   显示修复历史 (可按服务器、数据库、结果、日期筛选)
  trust     与服务器管理员核对后, 接受服务器的新证书 (--server, --fingerprint)

密码 (SQL Server 身份验证) 取自环境变量 VELKARO_PASSWORD、--password-file 指定的
只有所有者可读的文件, 或终端上的提示 (不回显); 从不取自命令行。

不支持加密（TLS）的服务器（SQL Server 2000 或配置有误的服务器）只能以可还原的形式
接收密码：除非用 --allow-unencrypted 或服务器清单中的 allow-unencrypted 允许，
不向它发送登录。

退出码: 0 全部正常或已修复; 1 发现损坏或损坏未能修复; 2 无法连接服务器;
3 数据库正被其他用户使用; 4 其他错误; 5 已取消 (Ctrl-C, SIGTERM); 64 用法错误。)";

// Ends the process once connections are done with, waiting 2 s at most for a login given
// up on that may still be inside the driver.
[[noreturn]] void leave(int code) {
    operations::ToolProcess::settle(QDeadlineTimer(std::chrono::seconds(2)));
    operations::ToolProcess::exitNow(code);
}

int usage(const QString& why) {
    std::fprintf(stderr, "velkaro-cli: %s\n%s\n", why.toUtf8().constData(),
                 QStringLiteral("用 --help 查看可用的选项。").toUtf8().constData());
    return UsageError;
}

int discover(bool network) {
    serveraccess::ServerDiscovery discovery;
    QObject::connect(&discovery, &serveraccess::ServerDiscovery::serverFound,
                     [](const QString& name) {
                         std::printf("%s\n", name.toUtf8().constData());
                         std::fflush(stdout);
                     });
    QObject::connect(&discovery, &serveraccess::ServerDiscovery::finished, qApp,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    // The LAN search broadcasts; without --network only this machine's browser is asked.
    discovery.start(serveraccess::localBrowser(),
                    network ? std::optional<quint16>(1434) : std::nullopt);
    QCoreApplication::exec();
    return AllHealthy;
}

int trust(const QString& server, const QString& fingerprint,
          const serveraccess::TrustSettings& settings) {
    try {
        serveraccess::ServerTrust::acceptCertificate(server, fingerprint, settings);
    } catch (const serveraccess::DbError& e) {
        std::fprintf(stderr, "velkaro-cli: %s\n", e.text().toUtf8().constData());
        return Failed;
    }
    std::fprintf(
        stderr, "%s\n",
        QStringLiteral("已接受 %1 的证书 %2。").arg(server, fingerprint).toUtf8().constData());
    return AllHealthy;
}

} // namespace

int main(int argc, char** argv) {
    // The password is held for the whole run: no core dump may carry it.
    operations::ToolProcess::prepare();
    // Before any thread exists, so every thread inherits the blocked signals.
    Cancellation::blockSignals();
    QCoreApplication app(argc, argv);
    // The window's name: the same data folder, so both write one repair history.
    QCoreApplication::setApplicationName(QStringLiteral("SQL SERVERVelkaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKARO_VERSION));
    Cancellation::startListening();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addPositionalArgument(
        QStringLiteral("命令"),
        QStringLiteral("check, repair, restore, list, discover, history 或 trust"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("显示此帮助并退出。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("显示版本并退出。"));
    const QCommandLineOption server(
        {QStringLiteral("s"), QStringLiteral("server")},
        QStringLiteral("服务器 (host, host,port, host\\instance); 可多次给出。"),
        QStringLiteral("服务器"));
    const QCommandLineOption inventory(
        QStringLiteral("inventory"),
        QStringLiteral("服务器清单文件: 每行一个服务器, \"服务器 [sql [用户] | windows] "
                       "[allow-unencrypted]\"。"),
        QStringLiteral("文件"));
    const QCommandLineOption allowUnencrypted(
        QStringLiteral("allow-unencrypted"),
        QStringLiteral("允许向不支持加密（TLS）的服务器发送登录：密码将以可还原的形式传输，"
                       "只有 SQL Server 2000 或配置有误的服务器才需要。只对 --server 给出的"
                       "服务器有效；服务器清单中请在该行末尾写 allow-unencrypted。"));
    const QCommandLineOption user({QStringLiteral("U"), QStringLiteral("user")},
                                  QStringLiteral("SQL Server 登录名 (默认 sa)。"),
                                  QStringLiteral("用户"), QStringLiteral("sa"));
    const QCommandLineOption windows(
        QStringLiteral("windows"), QStringLiteral("Windows 身份验证 (Kerberos 票据, 见 kinit)。"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("从只有所有者可读的文件读取密码。"),
                                          QStringLiteral("文件"));
    const QCommandLineOption database(
        {QStringLiteral("d"), QStringLiteral("database")},
        QStringLiteral("数据库名或通配符 (* ?); 可多次给出。系统数据库"
                       "只在写出其名称时才会选中。"),
        QStringLiteral("数据库"));
    const QCommandLineOption allUser(
        QStringLiteral("all-user-databases"),
        QStringLiteral("所有用户数据库 (不含 master, model, msdb, tempdb)。"));
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("同时处理的服务器数 (每个服务器上一次一个数据库)。"), QStringLiteral("N"),
        QStringLiteral("1"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("每个数据库输出一行 JSON (修复历史的记录格式)。"));
    const QCommandLineOption physicalOnly(
        QStringLiteral("physical-only"), QStringLiteral("check: 只检查物理结构 (PHYSICAL_ONLY)。"));
    const QCommandLineOption tablock(QStringLiteral("tablock"),
                                     QStringLiteral("check: 使用表锁而不是数据库快照 (TABLOCK)。"));
    const QCommandLineOption maxdop(QStringLiteral("maxdop"),
                                    QStringLiteral("check: 最大并行度 (SQL Server 2014 SP2 起)。"),
                                    QStringLiteral("N"));
    const QCommandLineOption network(QStringLiteral("network"),
                                     QStringLiteral("discover: 同时在局域网中广播搜索。"));
    const QCommandLineOption outcome(
        QStringLiteral("outcome"),
        QStringLiteral("history: 只显示此结果 (repaired, failed, cancelled, unfinished, "
                       "healthy, damaged)。"),
        QStringLiteral("结果"));
    const QCommandLineOption kindOption(
        QStringLiteral("kind"), QStringLiteral("history: 只显示修复 (repair) 或检查 (check)。"),
        QStringLiteral("类型"));
    const QCommandLineOption since(QStringLiteral("since"),
                                   QStringLiteral("history: 自此日期起 (YYYY-MM-DD, UTC)。"),
                                   QStringLiteral("日期"));
    const QCommandLineOption until(QStringLiteral("until"),
                                   QStringLiteral("history: 至此日期止 (YYYY-MM-DD, UTC)。"),
                                   QStringLiteral("日期"));
    const QCommandLineOption fingerprint(QStringLiteral("fingerprint"),
                                         QStringLiteral("trust: 核对过的证书 SHA-256 指纹。"),
                                         QStringLiteral("指纹"));
    // Accepted only to be refused with the reason: a password on the command line is
    // readable by every user of the machine.
    QCommandLineOption password({QStringLiteral("P"), QStringLiteral("password")}, QString(),
                                QStringLiteral("x"));
    password.setFlags(QCommandLineOption::HiddenFromHelp);
    for (const QCommandLineOption& o :
         {help,     version,    server, inventory, allowUnencrypted, user,    windows, passwordFile,
          database, allUser,    jobs,   json,      physicalOnly,     tablock, maxdop,  network,
          outcome,  kindOption, since,  until,     fingerprint,      password})
        parser.addOption(o);

    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return AllHealthy;
    }
    if (parser.isSet(version)) {
        std::printf("velkaro-cli %s\n", VELKARO_VERSION);
        return AllHealthy;
    }
    if (parser.isSet(password))
        return usage(QStringLiteral("密码不能在命令行上给出 (其他用户可以看到): 请用 "
                                    "VELKARO_PASSWORD, --password-file 或终端提示。"));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage(positional.isEmpty()
                         ? QStringLiteral("缺少命令。")
                         : QStringLiteral("多余的参数: %1").arg(positional.mid(1).join(u' ')));
    const QString command = positional.first();

    if (command == u"discover") {
        Cancellation::workStarted();
        return discover(parser.isSet(network));
    }
    if (command == u"history") {
        HistoryFilter filter{
            parser.value(server), parser.value(database), parser.value(outcome), {}, {}, {}};
        if (parser.isSet(outcome) && !historyOutcomes().contains(filter.outcome))
            return usage(QStringLiteral("未知的结果: %1").arg(filter.outcome));
        if (parser.isSet(kindOption)) {
            const QString k = parser.value(kindOption);
            if (k == u"repair")
                filter.kind = operations::RepairHistory::Kind::Repair;
            else if (k == u"check")
                filter.kind = operations::RepairHistory::Kind::Check;
            else
                return usage(QStringLiteral("未知的类型: %1").arg(k));
        }
        for (const auto& [option, into] :
             {std::pair{&since, &filter.since}, {&until, &filter.until}}) {
            if (!parser.isSet(*option))
                continue;
            const QDate day = QDate::fromString(parser.value(*option), Qt::ISODate);
            if (!day.isValid())
                return usage(QStringLiteral("日期无效: %1").arg(parser.value(*option)));
            *into = day;
        }
        return printHistory(operations::RepairHistory::defaultPath(), filter, parser.isSet(json));
    }

    Command kind;
    if (command == u"check")
        kind = Command::Check;
    else if (command == u"repair")
        kind = Command::Repair;
    else if (command == u"restore")
        kind = Command::Restore;
    else if (command == u"list")
        kind = Command::List;
    else if (command != u"trust")
        return usage(QStringLiteral("未知的命令: %1").arg(command));

    // The window's set-up: the same ODBC environment, certificates and [security] settings.
    operations::ToolProcess process;
    if (!process.odbcError().isEmpty()) {
        std::fprintf(stderr, "velkaro-cli: %s\n", process.odbcError().toUtf8().constData());
        return Failed;
    }

    if (command == u"trust") {
        if (parser.values(server).size() != 1 || !parser.isSet(fingerprint))
            return usage(QStringLiteral("trust 需要一个 --server 和 --fingerprint。"));
        Cancellation::workStarted();
        leave(trust(parser.value(server), parser.value(fingerprint), process.trust()));
    }

    if (parser.isSet(allowUnencrypted) && !parser.isSet(server))
        return usage(QStringLiteral("--allow-unencrypted 只对 --server 给出的服务器有效；"
                                    "服务器清单中请在该行末尾写 allow-unencrypted。"));
    std::vector<ServerTarget> targets;
    for (const QString& s : parser.values(server))
        targets.push_back({s.trimmed(), parser.isSet(windows),
                           parser.isSet(windows) ? QString() : parser.value(user),
                           parser.isSet(allowUnencrypted)});
    if (parser.isSet(inventory)) {
        try {
            for (ServerTarget& t : readInventory(parser.value(inventory), parser.value(user)))
                targets.push_back(std::move(t));
        } catch (const std::exception& e) {
            return usage(QString::fromUtf8(e.what()));
        }
    }
    if (targets.empty())
        return usage(QStringLiteral("没有服务器: 请给出 --server 或 --inventory。"));
    const DatabaseSelection selection(parser.values(database), parser.isSet(allUser));
    if (kind != Command::List && selection.empty())
        return usage(QStringLiteral("没有数据库: 请给出 --database 或 --all-user-databases。"));
    bool jobsOk = false;
    const int jobCount = parser.value(jobs).toInt(&jobsOk);
    if (!jobsOk || jobCount < 1)
        return usage(QStringLiteral("--jobs 须为正整数。"));
    repair::CheckOptions checkOptions{parser.isSet(physicalOnly), parser.isSet(tablock), 0};
    if (parser.isSet(maxdop)) {
        bool ok = false;
        checkOptions.maxdop = parser.value(maxdop).toInt(&ok);
        if (!ok || checkOptions.maxdop < 1)
            return usage(QStringLiteral("--maxdop 须为正整数。"));
    }

    QString secret;
    if (std::any_of(targets.begin(), targets.end(),
                    [](const ServerTarget& t) { return !t.windows; })) {
        try {
            secret = readPassword(parser.value(passwordFile));
        } catch (const std::exception& e) {
            return usage(QString::fromUtf8(e.what()));
        }
    }
    Cancellation::workStarted();

    Reporter reporter(parser.isSet(json), ::isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < std::min<int>(jobCount, int(targets.size())); ++i)
        workers.emplace_back([&] {
            for (size_t n = next++; n < targets.size(); n = next++) {
                try {
                    ServerWork work(targets[n], secret, process.trust(), kind, checkOptions,
                                    selection, reporter);
                    work.run();
                } catch (const std::exception& e) {
                    // A fault of the tool's own ends this server's work, not the others'.
                    reporter.add({targets[n].server,
                                  QString(),
                                  Failed,
                                  QStringLiteral("失败"),
                                  QString::fromUtf8(e.what()),
                                  {}});
                }
            }
        });
    for (std::thread& t : workers)
        t.join();
    const ExitCode code = reporter.finish();
    leave(Cancellation::requested() ? Cancelled : code);
}
