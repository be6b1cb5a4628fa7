#include "cli/Reporter.h"

#include "cli/TextColumns.h"
#include "cli/Texts.h"

#include <QJsonDocument>
#include <cstdio>

namespace cli {

namespace {

void writeOut(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QJsonValue timeOrNull(const repair::LastTime& t) {
    if (!t || t->isNull())
        return QJsonValue::Null;
    return t->toUTC().toString(Qt::ISODate);
}

template <typename T> QJsonValue known(const std::optional<T>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QString timeText(const repair::LastTime& t) {
    if (!t)
        return texts::Unknown;
    if (t->isNull())
        return texts::Never;
    return t->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A perfdata label: quoted, its quotes doubled, no "=" (the guidelines forbid it).
QString perfLabel(const QString& text) {
    QString label = cell(text);
    label.replace(u'=', u'_');
    label.replace(QStringLiteral("'"), QStringLiteral("''"));
    return u'\'' + label + u'\'';
}

} // namespace

Health healthOf(const DatabaseResult& r) {
    switch (r.code) {
    case AllHealthy:
        return r.skipped ? Health::Warning : Health::Ok;
    case DamageFound:
    case ConnectFailed:
        return Health::Critical;
    case DatabaseBusy:
    case Failed:
        return Health::Warning;
    case Cancelled:
    case UsageError:
        return Health::Unknown;
    }
    return Health::Unknown;
}

QJsonObject jsonOf(const DatabaseResult& r) {
    if (!r.record.isEmpty())
        return r.record;
    QJsonObject line{{QStringLiteral("server"), r.server}};
    if (!r.database.isEmpty())
        line[QStringLiteral("database")] = r.database;
    if (r.facts) {
        const repair::DatabaseFacts& f = *r.facts;
        line[QStringLiteral("state")] =
            f.state ? QJsonValue(repair::stateKeyword(*f.state)) : QJsonValue::Null;
        line[QStringLiteral("userAccess")] =
            f.userAccess ? QJsonValue(repair::userAccessKeyword(*f.userAccess)) : QJsonValue::Null;
        line[QStringLiteral("readOnly")] = known(f.readOnly);
        line[QStringLiteral("recoveryModel")] =
            f.recoveryModel ? QJsonValue(repair::recoveryModelKeyword(*f.recoveryModel))
                            : QJsonValue::Null;
        line[QStringLiteral("sizeMB")] = known(f.sizeMB);
        line[QStringLiteral("lastFullBackup")] = timeOrNull(f.lastFullBackup);
        line[QStringLiteral("lastDiffBackup")] = timeOrNull(f.lastDiffBackup);
        line[QStringLiteral("lastLogBackup")] = timeOrNull(f.lastLogBackup);
        line[QStringLiteral("lastGoodCheck")] = timeOrNull(f.lastGoodCheck);
        line[QStringLiteral("sessions")] = known(f.otherSessions);
        line[QStringLiteral("autoUpdateStatsAsync")] = known(f.autoUpdateStatsAsync);
        return line;
    }
    if (r.dbid) {
        line[QStringLiteral("dbid")] = *r.dbid;
        return line;
    }
    line[QStringLiteral("outcome")] = r.outcome;
    if (!r.detail.isEmpty())
        line[QStringLiteral("reason")] = r.detail;
    return line;
}

Reporter::Reporter(OutputForm form, bool quiet, bool progress)
    : form_(form), quiet_(quiet), progress_(progress) {}

void Reporter::note(const QString& server, const QString& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s: %s\n", cell(server).toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
}

void Reporter::progress(const QString& server, const QString& database, const QString& text) {
    if (!progress_)
        return;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s %s: %s\n", cell(server).toUtf8().constData(),
                 cell(database).toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
}

void Reporter::add(DatabaseResult result) {
    std::lock_guard lock(mutex_);
    if (form_ == OutputForm::Json && !(quiet_ && healthOf(result) == Health::Ok))
        writeOut(QString::fromUtf8(QJsonDocument(jsonOf(result)).toJson(QJsonDocument::Compact)) +
                 u'\n');
    results_.push_back(std::move(result));
}

QString Reporter::table() const {
    std::vector<QStringList> rows{
        {texts::HeadingServer, texts::HeadingDatabase, texts::HeadingResult, texts::HeadingDetail}};
    for (const DatabaseResult& r : results_) {
        if (quiet_ && healthOf(r) == Health::Ok)
            continue;
        if (r.facts) {
            const repair::DatabaseFacts& f = *r.facts;
            QString state = f.state ? repair::stateKeyword(*f.state) : texts::Unknown;
            if (f.readOnly.value_or(false))
                state += texts::ReadOnlyMark;
            if (f.standby.value_or(false))
                state += texts::StandbyMark;
            rows.push_back(
                {cell(r.server), cell(r.database), state,
                 f.userAccess ? repair::userAccessKeyword(*f.userAccess) : texts::Unknown,
                 f.recoveryModel ? repair::recoveryModelKeyword(*f.recoveryModel) : texts::Unknown,
                 f.sizeMB ? QString::number(*f.sizeMB, 'f', 1) : texts::Unknown,
                 timeText(f.lastFullBackup), timeText(f.lastGoodCheck),
                 f.otherSessions ? QString::number(*f.otherSessions) : texts::Unknown});
            continue;
        }
        rows.push_back({cell(r.server), cell(r.database), r.status, cell(r.detail)});
    }
    if (rows.size() == 1)
        return {};
    if (results_.front().facts || std::any_of(results_.begin(), results_.end(),
                                              [](const DatabaseResult& r) { return r.facts; }))
        rows.front() = {texts::HeadingServer,     texts::HeadingDatabase, texts::HeadingState,
                        texts::HeadingAccess,     texts::HeadingRecovery, texts::HeadingSize,
                        texts::HeadingFullBackup, texts::HeadingLastGood, texts::HeadingSessions};
    return alignedColumns(rows);
}

int Reporter::finish() {
    std::lock_guard lock(mutex_);
    ExitCode code = AllHealthy;
    Health worst = results_.empty() ? Health::Unknown : Health::Ok;
    int healthy = 0, problems = 0, skipped = 0, damaged = 0, unchecked = 0, unreachable = 0,
        databases = 0;
    for (const DatabaseResult& r : results_) {
        if (severity(r.code) > severity(code))
            code = r.code;
        const Health h = healthOf(r);
        if (int(h) > int(worst) || h == Health::Unknown)
            worst = h;
        (h == Health::Ok ? healthy : r.skipped ? skipped : problems)++;
        if (r.code == ConnectFailed && r.database.isEmpty()) {
            ++unreachable;
            continue;
        }
        ++databases;
        if (r.code == DamageFound)
            ++damaged;
        else if (h != Health::Ok)
            ++unchecked;
    }
    if (form_ == OutputForm::Table && !results_.empty())
        writeOut(table());
    if (form_ == OutputForm::Nagios) {
        static const char* const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
        QString line = QStringLiteral("VELKARO %1 - ").arg(QLatin1String(words[int(worst)])) +
                       texts::NagiosSummary.arg(databases)
                           .arg(databases - damaged - unchecked)
                           .arg(damaged)
                           .arg(unchecked);
        if (unreachable > 0)
            line += texts::NagiosUnreachable.arg(unreachable);
        QStringList perf;
        for (const DatabaseResult& r : results_) {
            if (r.database.isEmpty() || !r.checked)
                continue;
            const QString label = r.server + u'/' + r.database;
            perf << perfLabel(label + QStringLiteral(" errors")) +
                        QStringLiteral("=%1;;0;0").arg(r.found)
                 << perfLabel(label + QStringLiteral(" seconds")) +
                        QStringLiteral("=%1s;;;0").arg(r.seconds, 0, 'f', 3);
        }
        if (!perf.isEmpty())
            line += QStringLiteral(" | ") + perf.join(u' ');
        writeOut(line + u'\n');
    }
    const int shownCode = form_ == OutputForm::Nagios ? int(worst) : int(code);
    const QString summary =
        skipped == 0 ? texts::Summary.arg(results_.size()).arg(healthy).arg(problems).arg(shownCode)
                     : texts::SummarySkipped.arg(results_.size())
                           .arg(healthy)
                           .arg(problems)
                           .arg(skipped)
                           .arg(shownCode);
    std::fprintf(stderr, "%s\n", summary.toUtf8().constData());
    return form_ == OutputForm::Nagios ? int(worst) : int(code);
}

} // namespace cli
