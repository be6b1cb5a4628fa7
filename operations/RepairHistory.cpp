#include "operations/RepairHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/repair-history.jsonl");
}

QJsonObject RepairHistory::record(const repair::RepairReport& report, const Context& context) {
    QJsonObject r;
    r[QStringLiteral("time")] = report.statements.empty() ? iso(QDateTime::currentDateTimeUtc())
                                                          : iso(report.statements.front().started);
    r[QStringLiteral("server")] = context.server;
    r[QStringLiteral("serverVersion")] =
        report.serverVersion ? report.serverVersion->text : QString();
    r[QStringLiteral("database")] = report.database;
    r[QStringLiteral("authentication")] = context.authentication;
    r[QStringLiteral("login")] = context.login;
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
    return r;
}

bool RepairHistory::append(const repair::RepairReport& report, const Context& context,
                           QString* why) const {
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
    const QByteArray line =
        QJsonDocument(record(report, context)).toJson(QJsonDocument::Compact) + '\n';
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
