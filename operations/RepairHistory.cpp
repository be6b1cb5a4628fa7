#include "operations/RepairHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace operations {

namespace {

QString outcomeName(repair::RepairOutcome o) {
    switch (o) {
    case repair::RepairOutcome::Repaired:
        return QStringLiteral("repaired");
    case repair::RepairOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case repair::RepairOutcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString resultName(repair::StatementRecord::Result r) {
    using R = repair::StatementRecord::Result;
    switch (r) {
    case R::Ok:
        return QStringLiteral("ok");
    case R::Failed:
        return QStringLiteral("failed");
    case R::Cancelled:
        return QStringLiteral("cancelled");
    case R::LinkLost:
        return QStringLiteral("link lost");
    case R::NotConnected:
        return QStringLiteral("not connected");
    }
    return {};
}

QString purposeName(repair::StatementRecord::Purpose p) {
    using P = repair::StatementRecord::Purpose;
    return p == P::Run       ? QStringLiteral("run")
           : p == P::Cleanup ? QStringLiteral("back to multi-user")
                             : QStringLiteral("restore over a new connection");
}

QString iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

RepairHistory::RepairHistory(QString path) : path_(std::move(path)) {}

QString RepairHistory::defaultPath() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/velkaro/repair-history.jsonl");
    // Older versions kept it in Qt's application folder, named after the organisation.
    const QString old = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                        QStringLiteral("/repair-history.jsonl");
    if (old != path && QFileInfo::exists(old) && !QFileInfo::exists(path) &&
        QDir().mkpath(QFileInfo(path).absolutePath()))
        QFile::rename(old, path);
    return path;
}

QString RepairHistory::newRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {

QString trustKindName(serveraccess::TrustOutcome::Kind kind) {
    using Kind = serveraccess::TrustOutcome::Kind;
    switch (kind) {
    case Kind::FirstUse:
        return QStringLiteral("firstUse");
    case Kind::Pinned:
        return QStringLiteral("pinned");
    case Kind::CaVerified:
        return QStringLiteral("caVerified");
    case Kind::NoTls:
        return QStringLiteral("noTls");
    case Kind::Unprobed:
        break;
    }
    return QStringLiteral("unprobed");
}

void addWho(QJsonObject& r, const RepairHistory::Context& context) {
    r[QStringLiteral("server")] = context.server;
    r[QStringLiteral("authentication")] = context.authentication;
    r[QStringLiteral("login")] = context.login;
    r[QStringLiteral("clientHost")] = QSysInfo::machineHostName();
    if (const auto& trust = context.serverTrust) {
        QJsonObject t;
        t[QStringLiteral("kind")] = trustKindName(trust->kind);
        t[QStringLiteral("server")] = trust->server;
        if (trust->certificate) {
            t[QStringLiteral("fingerprint")] = trust->certificate->fingerprint;
            t[QStringLiteral("subject")] = trust->certificate->subject;
        }
        r[QStringLiteral("serverTrust")] = t;
    }
}

} // namespace

QJsonObject RepairHistory::startRecord(const repair::RepairReport& report, const Context& context) {
    QJsonObject r;
    r[QStringLiteral("event")] = QStringLiteral("started");
    r[QStringLiteral("time")] =
        iso(report.started.isValid() ? report.started : QDateTime::currentDateTimeUtc());
    addWho(r, context);
    r[QStringLiteral("serverVersion")] =
        report.serverVersion ? report.serverVersion->text : QString();
    r[QStringLiteral("database")] = report.database;
    r[QStringLiteral("undoStatement")] = report.undoStatement;
    return r;
}

QJsonObject RepairHistory::record(const repair::RepairReport& report, const Context& context) {
    QJsonObject r;
    r[QStringLiteral("event")] = QStringLiteral("finished");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime start = !report.statements.empty() ? report.statements.front().started
                            : report.started.isValid() ? report.started
                                                       : now;
    const QDateTime end = report.ended.isValid() ? report.ended : now;
    r[QStringLiteral("time")] = iso(start);
    r[QStringLiteral("endTime")] = iso(end);
    r[QStringLiteral("durationMs")] = start.msecsTo(end);
    addWho(r, context);
    r[QStringLiteral("serverVersion")] =
        report.serverVersion ? report.serverVersion->text : QString();
    r[QStringLiteral("database")] = report.database;
    QJsonArray statements;
    for (const repair::StatementRecord& s : report.statements) {
        QJsonObject o;
        o[QStringLiteral("purpose")] = purposeName(s.purpose);
        o[QStringLiteral("sql")] = s.sql;
        o[QStringLiteral("start")] = iso(s.started);
        o[QStringLiteral("durationMs")] = s.durationMs;
        o[QStringLiteral("outcome")] = resultName(s.result);
        QJsonArray messages;
        const size_t kept = std::min<size_t>(s.messages.size(), MessagesPerStatement);
        for (size_t i = 0; i < kept; ++i) {
            const serveraccess::OdbcDiagnostic& m = s.messages[i];
            messages.append(QJsonObject{{QStringLiteral("number"), m.nativeError},
                                        {QStringLiteral("sqlState"), m.sqlState},
                                        {QStringLiteral("text"), m.text}});
        }
        o[QStringLiteral("messages")] = messages;
        o[QStringLiteral("messagesNotKept")] = qint64(s.messages.size() - kept);
        if (s.dbcc) {
            QJsonArray objects;
            for (const repair::ObjectDamage& d : s.dbcc->objects)
                objects.append(QJsonObject{{QStringLiteral("object"), d.object},
                                           {QStringLiteral("found"), d.found},
                                           {QStringLiteral("fixed"), d.fixed}});
            o[QStringLiteral("errorsFound")] = s.dbcc->found;
            o[QStringLiteral("errorsFixed")] = s.dbcc->fixed;
            o[QStringLiteral("objects")] = objects;
        }
        statements.append(o);
    }
    r[QStringLiteral("statements")] = statements;
    QJsonArray sessions;
    for (const repair::OtherSession& s : report.otherSessions)
        sessions.append(QJsonObject{{QStringLiteral("session"), s.id},
                                    {QStringLiteral("login"), s.login},
                                    {QStringLiteral("host"), s.host},
                                    {QStringLiteral("program"), s.program},
                                    {QStringLiteral("since"), s.since}});
    if (!sessions.isEmpty())
        r[QStringLiteral("otherSessions")] = sessions;
    r[QStringLiteral("outcome")] = outcomeName(report.outcome);
    r[QStringLiteral("mayBeSingleUser")] = report.mayBeSingleUser;
    if (report.mayBeSingleUser)
        r[QStringLiteral("undoStatement")] = report.undoStatement;
    if (report.restoreTries > 1)
        r[QStringLiteral("restoreTries")] = report.restoreTries;
    return r;
}

bool RepairHistory::appendStarted(const QString& runId, const repair::RepairReport& report,
                                  const Context& context, QString* why) const {
    QJsonObject r = startRecord(report, context);
    r[QStringLiteral("runId")] = runId;
    return appendLine(r, why);
}

bool RepairHistory::append(const repair::RepairReport& report, const Context& context, QString* why,
                           const QString& runId) const {
    QJsonObject r = record(report, context);
    if (!runId.isEmpty())
        r[QStringLiteral("runId")] = runId;
    return appendLine(r, why);
}

bool RepairHistory::appendDealtWith(const QString& runId, const QString& how, QString* why) const {
    return appendLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("dealtWith")},
                                  {QStringLiteral("runId"), runId},
                                  {QStringLiteral("time"), iso(QDateTime::currentDateTimeUtc())},
                                  {QStringLiteral("how"), how},
                                  {QStringLiteral("clientHost"), QSysInfo::machineHostName()}},
                      why);
}

bool RepairHistory::appendCheckFailed(const QString& runId, const QString& reason,
                                      QString* why) const {
    return appendLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("checkFailed")},
                                  {QStringLiteral("runId"), runId},
                                  {QStringLiteral("time"), iso(QDateTime::currentDateTimeUtc())},
                                  {QStringLiteral("reason"), reason},
                                  {QStringLiteral("clientHost"), QSysInfo::machineHostName()}},
                      why);
}

std::vector<RepairHistory::Unfinished> RepairHistory::unfinished() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Unfinished> runs; // in order of their start
    std::map<QString, size_t> byId;
    while (!file.atEnd()) {
        const QJsonObject r = QJsonDocument::fromJson(file.readLine()).object();
        const QString id = r.value(QStringLiteral("runId")).toString();
        if (id.isEmpty())
            continue; // records of older versions, written only at the end
        const QString event = r.value(QStringLiteral("event")).toString();
        auto found = byId.find(id);
        if (event == QStringLiteral("started")) {
            if (found != byId.end())
                continue;
            Unfinished u;
            u.runId = id;
            u.time = QDateTime::fromString(r.value(QStringLiteral("time")).toString(),
                                           Qt::ISODateWithMs);
            u.server = r.value(QStringLiteral("server")).toString();
            u.serverVersion = r.value(QStringLiteral("serverVersion")).toString();
            u.database = r.value(QStringLiteral("database")).toString();
            u.authentication = r.value(QStringLiteral("authentication")).toString();
            u.login = r.value(QStringLiteral("login")).toString();
            u.undoStatement = r.value(QStringLiteral("undoStatement")).toString();
            byId[id] = runs.size();
            runs.push_back(std::move(u));
        } else if (found != byId.end()) {
            Unfinished& u = runs[found->second];
            if (event == QStringLiteral("finished")) {
                u.finished = true;
                if (!r.value(QStringLiteral("mayBeSingleUser")).toBool())
                    u.runId.clear(); // ended cleanly
            } else if (event == QStringLiteral("dealtWith")) {
                u.runId.clear();
            }
        }
    }
    std::erase_if(runs, [](const Unfinished& u) { return u.runId.isEmpty(); });
    return runs;
}

bool RepairHistory::appendLine(const QJsonObject& record, QString* why) const {
    const QFileInfo info(path_);
    // The folder and the file are the owner's alone: the records name servers, logins
    // and databases.
    if (!QDir().mkpath(info.absolutePath())) {
        if (why)
            *why = QStringLiteral("cannot create %1").arg(info.absolutePath());
        return false;
    }
    QFile::setPermissions(info.absolutePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600); // also when it was made before, by hand or by an older run
    bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ok = ::close(fd) == 0 && ok;
    if (!ok && why)
        *why = QStringLiteral("cannot write %1").arg(path_);
    return ok;
}

} // namespace operations
