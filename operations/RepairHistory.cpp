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

// The record's keys, written and read only here.
namespace key {
const QString Event = QStringLiteral("event");
const QString Kind = QStringLiteral("kind");
const QString RunId = QStringLiteral("runId");
const QString Time = QStringLiteral("time");
const QString EndTime = QStringLiteral("endTime");
const QString DurationMs = QStringLiteral("durationMs");
const QString Server = QStringLiteral("server");
const QString Authentication = QStringLiteral("authentication");
const QString Login = QStringLiteral("login");
const QString ClientHost = QStringLiteral("clientHost");
const QString ServerTrust = QStringLiteral("serverTrust");
const QString Fingerprint = QStringLiteral("fingerprint");
const QString Subject = QStringLiteral("subject");
const QString NotBefore = QStringLiteral("notBefore");
const QString NotAfter = QStringLiteral("notAfter");
const QString ServerVersion = QStringLiteral("serverVersion");
const QString Database = QStringLiteral("database");
const QString UndoStatement = QStringLiteral("undoStatement");
const QString Statements = QStringLiteral("statements");
const QString Step = QStringLiteral("step");
const QString Purpose = QStringLiteral("purpose");
const QString Sql = QStringLiteral("sql");
const QString Start = QStringLiteral("start");
const QString Outcome = QStringLiteral("outcome");
const QString Error = QStringLiteral("error");
const QString Messages = QStringLiteral("messages");
const QString MessagesNotKept = QStringLiteral("messagesNotKept");
const QString Number = QStringLiteral("number");
const QString SqlState = QStringLiteral("sqlState");
const QString Text = QStringLiteral("text");
const QString ErrorsFound = QStringLiteral("errorsFound");
const QString ErrorsFixed = QStringLiteral("errorsFixed");
const QString Objects = QStringLiteral("objects");
const QString Object = QStringLiteral("object");
const QString Found = QStringLiteral("found");
const QString Fixed = QStringLiteral("fixed");
const QString Unmended = QStringLiteral("unmended");
const QString RepairLevelAdvice = QStringLiteral("repairLevelAdvice");
const QString FailedAt = QStringLiteral("failedAt");
const QString OtherSessions = QStringLiteral("otherSessions");
const QString Session = QStringLiteral("session");
const QString Host = QStringLiteral("host");
const QString Program = QStringLiteral("program");
const QString Since = QStringLiteral("since");
const QString MayBeSingleUser = QStringLiteral("mayBeSingleUser");
const QString RestoreTries = QStringLiteral("restoreTries");
const QString RestoreError = QStringLiteral("restoreError");
const QString ToolError = QStringLiteral("toolError");
const QString How = QStringLiteral("how");
const QString FactsBefore = QStringLiteral("factsBefore");
const QString HeldElsewhere = QStringLiteral("heldElsewhere");
const QString State = QStringLiteral("state");
const QString UserAccess = QStringLiteral("userAccess");
const QString ReadOnly = QStringLiteral("readOnly");
const QString RecoveryModel = QStringLiteral("recoveryModel");
const QString SizeMB = QStringLiteral("sizeMB");
const QString LastFullBackup = QStringLiteral("lastFullBackup");
const QString LastDiffBackup = QStringLiteral("lastDiffBackup");
const QString LastLogBackup = QStringLiteral("lastLogBackup");
const QString LastGoodCheck = QStringLiteral("lastGoodCheck");
const QString Sessions = QStringLiteral("sessions");
const QString Reason = QStringLiteral("reason");
} // namespace key

namespace event {
const QString Started = QStringLiteral("started");
const QString Finished = QStringLiteral("finished");
const QString DealtWith = QStringLiteral("dealtWith");
const QString CheckFailed = QStringLiteral("checkFailed");
} // namespace event

template <typename Enum> struct Name {
    Enum value;
    const char* text;
};

template <typename Enum, size_t N> QString nameOf(const Name<Enum> (&names)[N], Enum value) {
    for (const Name<Enum>& n : names)
        if (n.value == value)
            return QString::fromLatin1(n.text);
    return QString::fromLatin1(names[0].text);
}

template <typename Enum, size_t N>
std::optional<Enum> valueOf(const Name<Enum> (&names)[N], const QString& text) {
    for (const Name<Enum>& n : names)
        if (text == QLatin1String(n.text))
            return n.value;
    return std::nullopt;
}

using repair::RepairOutcome;
using repair::RepairStep;
using Purpose = repair::StatementRecord::Purpose;
using Result = repair::StatementRecord::Result;
using TrustKind = serveraccess::TrustOutcome::Kind;

const Name<RepairOutcome> Outcomes[] = {{RepairOutcome::Failed, "failed"},
                                        {RepairOutcome::Repaired, "repaired"},
                                        {RepairOutcome::Cancelled, "cancelled"}};
const Name<Result> Results[] = {{Result::Ok, "ok"},
                                {Result::Failed, "failed"},
                                {Result::Cancelled, "cancelled"},
                                {Result::LinkLost, "link lost"},
                                {Result::NotConnected, "not connected"}};
const Name<Purpose> Purposes[] = {{Purpose::Run, "run"},
                                  {Purpose::Cleanup, "back to multi-user"},
                                  {Purpose::Restore, "restore over a new connection"}};
const Name<RepairStep> Steps[] = {
    {RepairStep::UseMaster, "useMaster"},         {RepairStep::SingleUser, "singleUser"},
    {RepairStep::CheckDatabase, "checkDatabase"}, {RepairStep::UseDatabase, "useDatabase"},
    {RepairStep::CheckTables, "checkTables"},     {RepairStep::MultiUser, "multiUser"}};
const Name<TrustKind> TrustKinds[] = {{TrustKind::Unprobed, "unprobed"},
                                      {TrustKind::FirstUse, "firstUse"},
                                      {TrustKind::Pinned, "pinned"},
                                      {TrustKind::CaVerified, "caVerified"},
                                      {TrustKind::NoTls, "noTls"}};
const Name<RepairHistory::Kind> Kinds[] = {{RepairHistory::Kind::Repair, "repair"},
                                           {RepairHistory::Kind::Check, "check"}};

QString iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromIso(const QJsonValue& v) {
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

QJsonObject diagnostic(const serveraccess::OdbcDiagnostic& m) {
    return QJsonObject{
        {key::Number, m.nativeError}, {key::SqlState, m.sqlState}, {key::Text, m.text}};
}

serveraccess::OdbcDiagnostic diagnosticOf(const QJsonObject& o) {
    return serveraccess::OdbcDiagnostic{o.value(key::SqlState).toString(),
                                        o.value(key::Number).toInt(),
                                        o.value(key::Text).toString()};
}

void addWho(QJsonObject& r, const RepairHistory::Context& context) {
    r[key::Server] = context.server;
    r[key::Authentication] = context.authentication;
    r[key::Login] = context.login;
    r[key::ClientHost] = QSysInfo::machineHostName();
    if (const auto& trust = context.serverTrust) {
        QJsonObject t;
        t[key::Kind] = nameOf(TrustKinds, trust->kind);
        t[key::Server] = trust->server;
        if (trust->certificate) {
            t[key::Fingerprint] = trust->certificate->fingerprint;
            t[key::Subject] = trust->certificate->subject;
            t[key::NotBefore] = trust->certificate->notBefore;
            t[key::NotAfter] = trust->certificate->notAfter;
        }
        r[key::ServerTrust] = t;
    }
}

QJsonObject statementRecord(const repair::StatementRecord& s) {
    QJsonObject o;
    o[key::Step] = nameOf(Steps, s.step);
    o[key::Purpose] = nameOf(Purposes, s.purpose);
    o[key::Sql] = s.sql;
    o[key::Start] = iso(s.started);
    o[key::DurationMs] = s.durationMs;
    o[key::Outcome] = nameOf(Results, s.result);
    if (s.error)
        o[key::Error] = diagnostic(*s.error);
    QJsonArray messages;
    const size_t kept = std::min<size_t>(s.messages.size(), RepairHistory::MessagesPerStatement);
    for (size_t i = 0; i < kept; ++i)
        messages.append(diagnostic(s.messages[i]));
    o[key::Messages] = messages;
    o[key::MessagesNotKept] = qint64(s.messages.size() - kept);
    if (s.dbcc) {
        QJsonArray objects;
        for (const repair::ObjectDamage& d : s.dbcc->objects)
            objects.append(
                QJsonObject{{key::Object, d.object}, {key::Found, d.found}, {key::Fixed, d.fixed}});
        o[key::ErrorsFound] = s.dbcc->found;
        o[key::ErrorsFixed] = s.dbcc->fixed;
        o[key::Objects] = objects;
        if (!s.dbcc->unmended.isEmpty())
            o[key::Unmended] = QJsonArray::fromStringList(s.dbcc->unmended);
        if (!s.dbcc->repairLevelAdvice.isEmpty())
            o[key::RepairLevelAdvice] = s.dbcc->repairLevelAdvice;
    }
    return o;
}

// Older records name no step: the statement tells it.
RepairStep stepOfStatement(const QString& sql) {
    const QString s = sql.simplified().toUpper();
    if (s.startsWith(u"DBCC CHECKDB"))
        return RepairStep::CheckDatabase;
    if (s.contains(u"SP_MSFOREACHTABLE"))
        return RepairStep::CheckTables;
    if (s == u"USE MASTER")
        return RepairStep::UseMaster;
    if (s.startsWith(u"USE "))
        return RepairStep::UseDatabase;
    if (s.contains(u"SINGLE_USER") || s.contains(u"'SINGLE USER','TRUE'"))
        return RepairStep::SingleUser;
    return RepairStep::MultiUser;
}

repair::StatementRecord statementOf(const QJsonObject& o) {
    repair::StatementRecord s;
    s.purpose = valueOf(Purposes, o.value(key::Purpose).toString()).value_or(Purpose::Run);
    s.sql = o.value(key::Sql).toString();
    s.step = valueOf(Steps, o.value(key::Step).toString()).value_or(stepOfStatement(s.sql));
    s.started = fromIso(o.value(key::Start));
    s.durationMs = o.value(key::DurationMs).toInteger();
    s.result = valueOf(Results, o.value(key::Outcome).toString()).value_or(Result::Failed);
    for (const QJsonValue& m : o.value(key::Messages).toArray())
        s.messages.push_back(diagnosticOf(m.toObject()));
    if (o.contains(key::Error))
        s.error = diagnosticOf(o.value(key::Error).toObject());
    else if (s.result != Result::Ok && !s.messages.empty())
        s.error = s.messages.front();
    if (o.contains(key::ErrorsFound)) {
        repair::DbccOutcome d;
        d.found = o.value(key::ErrorsFound).toInteger();
        d.fixed = o.value(key::ErrorsFixed).toInteger();
        for (const QJsonValue& v : o.value(key::Objects).toArray()) {
            const QJsonObject x = v.toObject();
            d.objects.push_back({x.value(key::Object).toString(), x.value(key::Found).toInteger(),
                                 x.value(key::Fixed).toInteger()});
        }
        for (const QJsonValue& v : o.value(key::Unmended).toArray())
            d.unmended << v.toString();
        d.repairLevelAdvice = o.value(key::RepairLevelAdvice).toString();
        d.repairLevelTooLow = !d.repairLevelAdvice.isEmpty();
        s.dbcc = d;
    }
    return s;
}

// A time: absent when unknown, null when it never happened.
void putTime(QJsonObject& o, const QString& k, const repair::LastTime& t) {
    if (t)
        o[k] = t->isNull() ? QJsonValue() : QJsonValue(iso(*t));
}

repair::LastTime timeOf(const QJsonObject& o, const QString& k) {
    if (!o.contains(k))
        return std::nullopt;
    return o.value(k).isNull() ? QDateTime() : fromIso(o.value(k));
}

template <typename Enum>
std::optional<Enum> keywordOf(const QString& text, QString (*keyword)(Enum), int count) {
    for (int i = 0; i < count; ++i)
        if (keyword(Enum(i)) == text)
            return Enum(i);
    return std::nullopt;
}

QJsonObject factsRecord(const repair::DatabaseFacts& f) {
    QJsonObject o;
    if (f.state)
        o[key::State] = repair::stateKeyword(*f.state);
    if (f.userAccess)
        o[key::UserAccess] = repair::userAccessKeyword(*f.userAccess);
    if (f.readOnly)
        o[key::ReadOnly] = *f.readOnly;
    if (f.recoveryModel)
        o[key::RecoveryModel] = repair::recoveryModelKeyword(*f.recoveryModel);
    if (f.sizeMB)
        o[key::SizeMB] = *f.sizeMB;
    putTime(o, key::LastFullBackup, f.lastFullBackup);
    putTime(o, key::LastDiffBackup, f.lastDiffBackup);
    putTime(o, key::LastLogBackup, f.lastLogBackup);
    putTime(o, key::LastGoodCheck, f.lastGoodCheck);
    if (f.otherSessions)
        o[key::Sessions] = *f.otherSessions;
    return o;
}

repair::DatabaseFacts factsOf(const QJsonObject& o, const QString& database) {
    repair::DatabaseFacts f;
    f.database = database;
    f.state = keywordOf(o.value(key::State).toString(), &repair::stateKeyword, 7);
    f.userAccess = keywordOf(o.value(key::UserAccess).toString(), &repair::userAccessKeyword, 3);
    if (o.contains(key::ReadOnly))
        f.readOnly = o.value(key::ReadOnly).toBool();
    f.recoveryModel =
        keywordOf(o.value(key::RecoveryModel).toString(), &repair::recoveryModelKeyword, 3);
    if (o.contains(key::SizeMB))
        f.sizeMB = o.value(key::SizeMB).toDouble();
    f.lastFullBackup = timeOf(o, key::LastFullBackup);
    f.lastDiffBackup = timeOf(o, key::LastDiffBackup);
    f.lastLogBackup = timeOf(o, key::LastLogBackup);
    f.lastGoodCheck = timeOf(o, key::LastGoodCheck);
    if (o.contains(key::Sessions))
        f.otherSessions = o.value(key::Sessions).toInt();
    return f;
}

// One line of the file; a line cut short (a full disk, a crash) may have had the next
// record written straight after it by an older version: that record is still read.
QJsonObject parseLine(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument whole = QJsonDocument::fromJson(line, &error);
    if (error.error == QJsonParseError::NoError)
        return whole.object();
    for (qsizetype at = line.indexOf("{\"", 1); at > 0; at = line.indexOf("{\"", at + 1)) {
        const QJsonDocument rest = QJsonDocument::fromJson(line.mid(at), &error);
        if (error.error == QJsonParseError::NoError)
            return rest.object();
    }
    return {};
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

QJsonObject RepairHistory::startRecord(const repair::RepairReport& report, const Context& context) {
    QJsonObject r;
    r[key::Event] = event::Started;
    r[key::Time] = iso(report.started.isValid() ? report.started : QDateTime::currentDateTimeUtc());
    addWho(r, context);
    r[key::ServerVersion] = report.serverVersion ? report.serverVersion->text : QString();
    r[key::Database] = report.database;
    r[key::UndoStatement] = report.undoStatement;
    return r;
}

QJsonObject RepairHistory::record(const repair::RepairReport& report, const Context& context) {
    QJsonObject r;
    r[key::Event] = event::Finished;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime start = !report.statements.empty() ? report.statements.front().started
                            : report.started.isValid() ? report.started
                                                       : now;
    const QDateTime end = report.ended.isValid() ? report.ended : now;
    r[key::Time] = iso(start);
    r[key::EndTime] = iso(end);
    r[key::DurationMs] = start.msecsTo(end);
    addWho(r, context);
    r[key::ServerVersion] = report.serverVersion ? report.serverVersion->text : QString();
    r[key::Database] = report.database;
    QJsonArray statements;
    for (const repair::StatementRecord& s : report.statements)
        statements.append(statementRecord(s));
    r[key::Statements] = statements;
    if (report.failedAt)
        r[key::FailedAt] = qint64(*report.failedAt);
    QJsonArray sessions;
    for (const repair::OtherSession& s : report.otherSessions)
        sessions.append(QJsonObject{{key::Session, s.id},
                                    {key::Login, s.login},
                                    {key::Host, s.host},
                                    {key::Program, s.program},
                                    {key::Since, s.since}});
    if (!sessions.isEmpty())
        r[key::OtherSessions] = sessions;
    r[key::Outcome] = nameOf(Outcomes, report.outcome);
    r[key::MayBeSingleUser] = report.mayBeSingleUser;
    if (report.mayBeSingleUser) {
        r[key::UndoStatement] = report.undoStatement;
        if (!report.restoreError.isEmpty())
            r[key::RestoreError] = report.restoreError;
    }
    if (report.restoreTries > 1)
        r[key::RestoreTries] = report.restoreTries;
    if (!report.toolError.isEmpty())
        r[key::ToolError] = report.toolError;
    if (report.factsBefore)
        r[key::FactsBefore] = factsRecord(*report.factsBefore);
    if (report.heldElsewhere)
        r[key::HeldElsewhere] = true;
    return r;
}

bool RepairHistory::appendStarted(const QString& runId, const repair::RepairReport& report,
                                  const Context& context, QString* why) const {
    QJsonObject r = startRecord(report, context);
    r[key::RunId] = runId;
    return appendLine(r, why);
}

bool RepairHistory::append(const repair::RepairReport& report, const Context& context, QString* why,
                           const QString& runId) const {
    QJsonObject r = record(report, context);
    if (!runId.isEmpty())
        r[key::RunId] = runId;
    return appendLine(r, why);
}

bool RepairHistory::appendCheck(const repair::RepairReport& report, const Context& context,
                                const QString& outcome, QString* why) const {
    QJsonObject r = record(report, context);
    r[key::Kind] = nameOf(Kinds, Kind::Check);
    r[key::RunId] = newRunId();
    r[key::Outcome] = outcome;
    return appendLine(r, why);
}

bool RepairHistory::appendDealtWith(const QString& runId, const QString& how, QString* why) const {
    return appendLine(QJsonObject{{key::Event, event::DealtWith},
                                  {key::RunId, runId},
                                  {key::Time, iso(QDateTime::currentDateTimeUtc())},
                                  {key::How, how},
                                  {key::ClientHost, QSysInfo::machineHostName()}},
                      why);
}

bool RepairHistory::appendCheckFailed(const QString& runId, const QString& reason,
                                      QString* why) const {
    return appendLine(QJsonObject{{key::Event, event::CheckFailed},
                                  {key::RunId, runId},
                                  {key::Time, iso(QDateTime::currentDateTimeUtc())},
                                  {key::Reason, reason},
                                  {key::ClientHost, QSysInfo::machineHostName()}},
                      why);
}

std::vector<RepairHistory::Run> RepairHistory::runs(QString* why) const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why && file.exists())
            *why = file.errorString();
        return {};
    }
    std::vector<Run> runs; // in order of their first record
    std::map<QString, size_t> byId;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QJsonObject r = parseLine(line);
        if (r.isEmpty())
            continue;
        const QString id = r.value(key::RunId).toString();
        const QString ev = r.value(key::Event).toString();
        auto found = id.isEmpty() ? byId.end() : byId.find(id);
        if (found == byId.end()) {
            // A record about a run whose first record is not here names nothing to show.
            if (ev == event::DealtWith || ev == event::CheckFailed)
                continue;
            Run run;
            run.runId = id;
            run.kind = valueOf(Kinds, r.value(key::Kind).toString()).value_or(Kind::Repair);
            run.time = fromIso(r.value(key::Time));
            run.server = r.value(key::Server).toString();
            run.serverVersion = r.value(key::ServerVersion).toString();
            run.database = r.value(key::Database).toString();
            run.authentication = r.value(key::Authentication).toString();
            run.login = r.value(key::Login).toString();
            run.undoStatement = r.value(key::UndoStatement).toString();
            if (!id.isEmpty())
                found = byId.emplace(id, runs.size()).first;
            runs.push_back(std::move(run));
        }
        Run& run = found == byId.end() ? runs.back() : runs[found->second];
        run.lines.push_back(line);
        // Older records carry no event: each is a finished run of its own.
        if (ev == event::Started) {
            run.started = true;
        } else if (ev.isEmpty() || ev == event::Finished) {
            run.finished = true;
            run.finishedLine = line;
            run.outcome = r.value(key::Outcome).toString();
            run.mayBeSingleUser = r.value(key::MayBeSingleUser).toBool();
            if (r.contains(key::UndoStatement))
                run.undoStatement = r.value(key::UndoStatement).toString();
            if (r.contains(key::DurationMs))
                run.durationMs = r.value(key::DurationMs).toInteger();
        } else if (ev == event::DealtWith) {
            run.dealtWith = r.value(key::How).toString();
        }
    }
    return runs;
}

std::vector<RepairHistory::Run> RepairHistory::unfinished() const {
    std::vector<Run> all = runs();
    std::erase_if(all, [](const Run& r) { return !r.unfinished(); });
    return all;
}

std::optional<repair::RepairReport> RepairHistory::report(const Run& run) {
    if (run.finishedLine.isEmpty())
        return std::nullopt;
    const QJsonObject r = parseLine(run.finishedLine);
    repair::RepairReport report;
    report.database = r.value(key::Database).toString();
    report.started = fromIso(r.value(key::Time));
    report.ended = fromIso(r.value(key::EndTime));
    if (const QString version = r.value(key::ServerVersion).toString(); !version.isEmpty()) {
        serveraccess::ServerVersion v;
        v.text = version;
        v.major = version.section(u'.', 0, 0).toInt();
        v.minor = version.section(u'.', 1, 1).toInt();
        v.build = version.section(u'.', 2, 2).toInt();
        report.serverVersion = v;
    }
    for (const QJsonValue& v : r.value(key::Statements).toArray())
        report.statements.push_back(statementOf(v.toObject()));
    report.outcome =
        valueOf(Outcomes, r.value(key::Outcome).toString()).value_or(RepairOutcome::Failed);
    if (r.contains(key::FailedAt)) {
        const qint64 at = r.value(key::FailedAt).toInteger();
        if (at >= 0 && at < qint64(report.statements.size()))
            report.failedAt = size_t(at);
    } else if (report.outcome == RepairOutcome::Failed) {
        // Older records: the run's own statement that did not go through.
        for (size_t i = 0; i < report.statements.size(); ++i)
            if (report.statements[i].purpose == Purpose::Run &&
                report.statements[i].result != Result::Ok) {
                report.failedAt = i;
                break;
            }
    }
    for (const QJsonValue& v : r.value(key::OtherSessions).toArray()) {
        const QJsonObject s = v.toObject();
        report.otherSessions.push_back(
            {s.value(key::Session).toInt(), s.value(key::Login).toString(),
             s.value(key::Host).toString(), s.value(key::Program).toString(),
             s.value(key::Since).toString()});
    }
    report.mayBeSingleUser = r.value(key::MayBeSingleUser).toBool();
    report.undoStatement = r.value(key::UndoStatement).toString();
    report.restoreError = r.value(key::RestoreError).toString();
    report.restoreTries = r.value(key::RestoreTries).toInt();
    report.toolError = r.value(key::ToolError).toString();
    if (r.contains(key::FactsBefore))
        report.factsBefore = factsOf(r.value(key::FactsBefore).toObject(), report.database);
    report.heldElsewhere = r.value(key::HeldElsewhere).toBool();
    return report;
}

std::optional<serveraccess::TrustOutcome> RepairHistory::serverTrust(const Run& run) {
    for (auto line = run.lines.rbegin(); line != run.lines.rend(); ++line) {
        const QJsonObject r = parseLine(*line);
        if (!r.contains(key::ServerTrust))
            continue;
        const QJsonObject t = r.value(key::ServerTrust).toObject();
        serveraccess::TrustOutcome outcome;
        outcome.kind =
            valueOf(TrustKinds, t.value(key::Kind).toString()).value_or(TrustKind::Unprobed);
        outcome.server = t.value(key::Server).toString();
        if (t.contains(key::Fingerprint)) {
            serveraccess::ServerCertificate c;
            c.fingerprint = t.value(key::Fingerprint).toString();
            c.subject = t.value(key::Subject).toString();
            c.notBefore = t.value(key::NotBefore).toString();
            c.notAfter = t.value(key::NotAfter).toString();
            outcome.certificate = c;
        }
        return outcome;
    }
    return std::nullopt;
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
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600); // also when it was made before, by hand or by an older run
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // A line cut short before (a full disk, a crash) must not swallow this record.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        line.prepend('\n');
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    bool ok = written == line.size() && ::fdatasync(fd) == 0;
    const int error = errno;
    if (!ok && size >= 0 && ::ftruncate(fd, size) == 0)
        ::fdatasync(fd); // nothing of a record that did not fit stays behind
    ok = ::close(fd) == 0 && ok;
    if (!ok && why)
        *why = QStringLiteral("cannot write %1: %2")
                   .arg(path_, QString::fromLocal8Bit(std::strerror(error ? error : EIO)));
    return ok;
}

} // namespace operations
