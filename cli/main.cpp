// velkaro-cli: the window's work for scripts and scheduled jobs, on the same layers.

#include "cli/Cancellation.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/HistoryCommand.h"
#include "cli/PasswordSource.h"
#include "cli/PrometheusFile.h"
#include "cli/Reporter.h"
#include "cli/ServerWork.h"
#include "cli/Targets.h"
#include "cli/Texts.h"
#include "operations/RepairHistory.h"
#include "operations/ToolProcess.h"
#include "serveraccess/DbError.h"
#include "serveraccess/ServerDiscovery.h"
#include "serveraccess/ServerTrust.h"
#include "velkaro/Version.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace cli;

// Ends the process once connections are done with, waiting 2 s at most for a login given
// up on that may still be inside the driver.
[[noreturn]] void leave(int code) {
    operations::ToolProcess::settle(QDeadlineTimer(std::chrono::seconds(2)));
    operations::ToolProcess::exitNow(code);
}

// A monitoring system reads 3 (UNKNOWN) for a check it could not run as asked.
int usageCode = UsageError;

int usage(const QString& why) {
    std::fprintf(stderr, "velkaro-cli: %s\n%s\n", why.toUtf8().constData(),
                 texts::SeeHelp.toUtf8().constData());
    return usageCode;
}

void printLine(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int discover(bool network, bool json) {
    serveraccess::ServerDiscovery discovery;
    QObject::connect(
        &discovery, &serveraccess::ServerDiscovery::instanceFound,
        [json](const serveraccess::SsrpInstance& i) {
            if (!json) {
                printLine(i.name);
                return;
            }
            const QJsonObject line{{QStringLiteral("server"), i.name},
                                   {QStringLiteral("host"), i.host},
                                   {QStringLiteral("instance"), i.instance},
                                   {QStringLiteral("port"),
                                    i.port > 0 ? QJsonValue(i.port) : QJsonValue(QJsonValue::Null)},
                                   {QStringLiteral("version"), i.version}};
            printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        });
    QObject::connect(&discovery, &serveraccess::ServerDiscovery::finished, qApp,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    // The LAN search broadcasts; without --network only this machine's browser is asked.
    discovery.start(serveraccess::localBrowser(),
                    network ? std::optional<quint16>(1434) : std::nullopt);
    QCoreApplication::exec();
    return AllHealthy;
}

// A SHA-256 fingerprint as the tool shows it: 32 bytes in hex, colon-separated.
bool isFingerprint(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){31}$"));
    return form.match(text).hasMatch();
}

int trust(const QString& server, const QString& fingerprint,
          const serveraccess::TrustSettings& settings, bool json) {
    const auto answer = [&](const QString& outcome, const QString& reason) {
        if (!json)
            return;
        QJsonObject line{{QStringLiteral("server"), server},
                         {QStringLiteral("fingerprint"), fingerprint},
                         {QStringLiteral("outcome"), outcome}};
        if (!reason.isEmpty())
            line[QStringLiteral("reason")] = reason;
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    };
    try {
        serveraccess::ServerTrust::acceptCertificate(server, fingerprint, settings);
    } catch (const serveraccess::DbError& e) {
        std::fprintf(stderr, "velkaro-cli: %s\n", e.text().toUtf8().constData());
        answer(QStringLiteral("failed"), e.text());
        return Failed;
    }
    answer(QStringLiteral("accepted"), {});
    std::fprintf(stderr, "%s\n",
                 texts::TrustAccepted.arg(server, fingerprint).toUtf8().constData());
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

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--nagios")))
        usageCode = int(Health::Unknown);
    CommandLine line;
    QString why;
    if (!line.parse(arguments, &why))
        return usage(why);
    if (line.isSet(QStringLiteral("help"))) {
        std::fputs(CommandLine::helpText().toUtf8().constData(), stdout);
        return AllHealthy;
    }
    if (line.isSet(QStringLiteral("version"))) {
        std::printf("velkaro-cli %s\n", VELKARO_VERSION);
        return AllHealthy;
    }
    if (line.isSet(QStringLiteral("password")))
        return usage(texts::PasswordOnCommandLine);
    const QStringList positional = line.positional();
    if (positional.size() != 1)
        return usage(positional.isEmpty()
                         ? texts::MissingCommand
                         : texts::ExtraArguments.arg(positional.mid(1).join(u' ')));
    const QString command = positional.first();
    static const std::map<QString, Command> workCommands{
        {QStringLiteral("check"), Command::Check},
        {QStringLiteral("repair"), Command::Repair},
        {QStringLiteral("restore"), Command::Restore},
        {QStringLiteral("list"), Command::List},
        {QStringLiteral("status"), Command::Status}};
    const auto known = workCommands.find(command);
    if (known == workCommands.end() && command != u"discover" && command != u"history" &&
        command != u"trust")
        return usage(texts::UnknownCommand.arg(command));

    // Options that mean something to one command only: elsewhere they are a mistake.
    const std::pair<const char*, QStringList> onlyFor[] = {
        {"nagios", {"check"}},        {"prometheus-textfile", {"check", "repair", "status"}},
        {"physical-only", {"check"}}, {"tablock", {"check"}},
        {"maxdop", {"check"}},        {"network", {"discover"}},
        {"outcome", {"history"}},     {"kind", {"history"}},
        {"since", {"history"}},       {"until", {"history"}},
        {"fingerprint", {"trust"}},
    };
    for (const auto& [option, commands] : onlyFor)
        if (line.isSet(QLatin1String(option)) && !commands.contains(command))
            return usage(texts::OnlyFor.arg(QStringLiteral("--") + QLatin1String(option),
                                            commands.join(texts::ListSeparator)));
    const bool json = line.isSet(QStringLiteral("json"));
    const bool nagios = line.isSet(QStringLiteral("nagios"));
    if (json && nagios)
        return usage(texts::NagiosWithJson);

    if (command == u"discover") {
        Cancellation::workStarted();
        return discover(line.isSet(QStringLiteral("network")), json);
    }
    if (command == u"history") {
        HistoryFilter filter{line.value(QStringLiteral("server")),
                             line.value(QStringLiteral("database")),
                             line.value(QStringLiteral("outcome")),
                             {},
                             {},
                             {}};
        if (line.isSet(QStringLiteral("outcome")) && !historyOutcomes().contains(filter.outcome))
            return usage(texts::UnknownOutcome.arg(filter.outcome));
        if (line.isSet(QStringLiteral("kind"))) {
            const QString k = line.value(QStringLiteral("kind"));
            if (k == u"repair")
                filter.kind = operations::RepairHistory::Kind::Repair;
            else if (k == u"check")
                filter.kind = operations::RepairHistory::Kind::Check;
            else
                return usage(texts::UnknownKind.arg(k));
        }
        for (const auto& [option, into] :
             {std::pair{"since", &filter.since}, {"until", &filter.until}}) {
            if (!line.isSet(QLatin1String(option)))
                continue;
            const QString text = line.value(QLatin1String(option));
            const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            if (!day.isValid())
                return usage(texts::BadDate.arg(text));
            *into = day;
        }
        return printHistory(operations::RepairHistory::defaultPath(), filter, json);
    }

    const QStringList servers = line.values(QStringLiteral("server"));
    for (const QString& s : servers)
        if (s.trimmed().isEmpty())
            return usage(texts::EmptyServer);
    if (command == u"trust") {
        if (servers.size() != 1 || !line.isSet(QStringLiteral("fingerprint")))
            return usage(texts::TrustNeeds);
        if (!isFingerprint(line.value(QStringLiteral("fingerprint"))))
            return usage(texts::BadFingerprint.arg(line.value(QStringLiteral("fingerprint"))));
    }
    for (const QString& d : line.values(QStringLiteral("database")))
        if (d.isEmpty())
            return usage(texts::EmptyDatabase);
    bool jobsOk = false;
    const int jobCount = line.value(QStringLiteral("jobs")).toInt(&jobsOk);
    if (!jobsOk || jobCount < 1)
        return usage(texts::JobsNotPositive.arg(line.value(QStringLiteral("jobs"))));
    repair::CheckOptions checkOptions{line.isSet(QStringLiteral("physical-only")),
                                      line.isSet(QStringLiteral("tablock")), 0};
    if (line.isSet(QStringLiteral("maxdop"))) {
        bool ok = false;
        checkOptions.maxdop = line.value(QStringLiteral("maxdop")).toInt(&ok);
        if (!ok || checkOptions.maxdop < 1)
            return usage(texts::MaxdopNotPositive.arg(line.value(QStringLiteral("maxdop"))));
    }
    const QString prometheusPath = line.value(QStringLiteral("prometheus-textfile"));
    if (line.isSet(QStringLiteral("prometheus-textfile")) &&
        (prometheusPath.isEmpty() || !QFileInfo(prometheusPath).absoluteDir().exists()))
        return usage(texts::PrometheusDirectory.arg(prometheusPath));

    // The window's set-up: the same ODBC environment, certificates and [security] settings.
    operations::ToolProcess process;
    if (!process.odbcError().isEmpty()) {
        std::fprintf(stderr, "velkaro-cli: %s\n", process.odbcError().toUtf8().constData());
        return Failed;
    }

    if (command == u"trust") {
        Cancellation::workStarted();
        leave(trust(servers.first(), line.value(QStringLiteral("fingerprint")), process.trust(),
                    json));
    }

    const Command kind = known->second;
    const bool windows = line.isSet(QStringLiteral("windows"));
    if (line.isSet(QStringLiteral("allow-unencrypted")) && servers.isEmpty())
        return usage(texts::AllowUnencryptedOnlyServer);
    std::vector<ServerTarget> targets;
    for (const QString& s : servers)
        targets.push_back({s.trimmed(),
                           windows,
                           windows ? QString() : line.value(QStringLiteral("user")),
                           line.isSet(QStringLiteral("allow-unencrypted")),
                           {}});
    if (line.isSet(QStringLiteral("inventory"))) {
        try {
            for (ServerTarget& t : readInventory(line.value(QStringLiteral("inventory")),
                                                 line.value(QStringLiteral("user"))))
                targets.push_back(std::move(t));
        } catch (const std::exception& e) {
            return usage(QString::fromUtf8(e.what()));
        }
    }
    if (targets.empty())
        return usage(texts::NoServer);
    const DatabaseSelection selection(line.values(QStringLiteral("database")),
                                      line.isSet(QStringLiteral("all-user-databases")));
    if (kind != Command::List && selection.empty())
        return usage(texts::NoDatabase);

    // Each server's password: its inventory line's own file, else the one of the run.
    std::vector<QString> secrets(targets.size());
    try {
        std::optional<QString> shared;
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].windows)
                continue;
            if (!targets[i].passwordFile.isEmpty()) {
                secrets[i] = readPasswordFile(targets[i].passwordFile);
                continue;
            }
            if (!shared)
                shared = readPassword(line.value(QStringLiteral("password-file")));
            secrets[i] = *shared;
        }
    } catch (const std::exception& e) {
        return usage(QString::fromUtf8(e.what()));
    }
    Cancellation::workStarted();

    const OutputForm form = nagios ? OutputForm::Nagios
                            : json ? OutputForm::Json
                                   : OutputForm::Table;
    Reporter reporter(form, line.isSet(QStringLiteral("quiet")),
                      !nagios && ::isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < std::min<int>(jobCount, int(targets.size())); ++i)
        workers.emplace_back([&] {
            for (size_t n = next++; n < targets.size(); n = next++) {
                try {
                    ServerWork work(targets[n], secrets[n], process.trust(), kind, checkOptions,
                                    selection, reporter);
                    work.run();
                } catch (const std::exception& e) {
                    // A fault of the tool's own ends this server's work, not the others'.
                    DatabaseResult r;
                    r.server = targets[n].server;
                    r.code = Failed;
                    r.status = texts::StatusFailed;
                    r.outcome = QStringLiteral("failed");
                    r.detail = texts::DetailUnknownFault.arg(QString::fromUtf8(e.what()));
                    reporter.add(std::move(r));
                }
            }
        });
    for (std::thread& t : workers)
        t.join();
    const int code = reporter.finish();
    if (!prometheusPath.isEmpty() &&
        !writePrometheusFile(prometheusPath, kind, reporter.results(), &why)) {
        std::fprintf(stderr, "velkaro-cli: %s: %s\n", prometheusPath.toUtf8().constData(),
                     why.toUtf8().constData());
        leave(nagios ? int(Health::Unknown) : int(Failed));
    }
    if (Cancellation::requested())
        leave(nagios ? int(Health::Unknown) : int(Cancelled));
    leave(code);
}
