#include "window/HistoryModel.h"

#include "window/Texts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unordered_map>

namespace window {

namespace {

QString outcomeText(const QString& outcome) {
    if (outcome == QStringLiteral("repaired"))
        return texts::HistoryRepaired;
    if (outcome == QStringLiteral("cancelled"))
        return texts::HistoryCancelled;
    if (outcome == QStringLiteral("failed"))
        return texts::HistoryFailed;
    return texts::HistoryUnfinished;
}

} // namespace

bool HistoryModel::load(const QString& path) {
    beginResetModel();
    runs_.clear();
    QFile file(path);
    const bool exists = file.exists();
    const bool ok = !exists || file.open(QIODevice::ReadOnly);
    std::unordered_map<QString, size_t> byId;
    while (ok && exists && !file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.isEmpty())
            continue;
        const QString id = r.value(QStringLiteral("runId")).toString();
        const QString event = r.value(QStringLiteral("event")).toString();
        auto found = id.isEmpty() ? byId.end() : byId.find(id);
        if (found == byId.end()) {
            Run run;
            run.runId = id;
            run.time = QDateTime::fromString(r.value(QStringLiteral("time")).toString(),
                                             Qt::ISODateWithMs);
            run.server = r.value(QStringLiteral("server")).toString();
            run.database = r.value(QStringLiteral("database")).toString();
            if (!id.isEmpty())
                byId.emplace(id, runs_.size());
            runs_.push_back(std::move(run));
            found = id.isEmpty() ? byId.end() : byId.find(id);
        }
        Run& run = found == byId.end() ? runs_.back() : runs_[found->second];
        run.lines.push_back(line);
        // Older records carry no event: each is a finished run of its own.
        if (event.isEmpty() || event == QStringLiteral("finished")) {
            run.outcome = r.value(QStringLiteral("outcome")).toString();
            run.finished = line;
            if (r.contains(QStringLiteral("durationMs")))
                run.durationMs = r.value(QStringLiteral("durationMs")).toInteger();
        } else if (event == QStringLiteral("dealtWith") && run.outcome.isEmpty()) {
            run.outcome = QStringLiteral("dealtWith");
        }
    }
    endResetModel();
    return ok;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(runs_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const Run& run = runs_[size_t(index.row())];
    switch (index.column()) {
    case Time:
        return run.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Server:
        return run.server;
    case Database:
        return run.database;
    case Outcome:
        return outcomeText(run.outcome);
    case Duration:
        return run.durationMs < 0
                   ? QString()
                   : texts::HistorySeconds.arg(double(run.durationMs) / 1000.0, 0, 'f', 1);
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return texts::HistoryTimeColumn;
    case Server:
        return texts::HistoryServerColumn;
    case Database:
        return texts::HistoryDatabaseColumn;
    case Outcome:
        return texts::HistoryOutcomeColumn;
    case Duration:
        return texts::HistoryDurationColumn;
    }
    return {};
}

QString HistoryModel::details(int row) const {
    const Run& run = runs_[size_t(row)];
    if (run.finished.isEmpty())
        return texts::HistoryInterrupted;
    const QJsonObject r = QJsonDocument::fromJson(run.finished).object();
    QString out;
    for (const QJsonValue& v : r.value(QStringLiteral("statements")).toArray()) {
        const QJsonObject s = v.toObject();
        const bool ok = s.value(QStringLiteral("outcome")).toString() == QStringLiteral("ok");
        out += texts::Sent.arg(s.value(QStringLiteral("sql")).toString(),
                               ok ? texts::Succeeded : texts::Failed);
        if (s.contains(QStringLiteral("errorsFound")))
            out += (QStringLiteral("    ") + texts::ErrorsFoundFixed + u'\n')
                       .arg(s.value(QStringLiteral("errorsFound")).toInt())
                       .arg(s.value(QStringLiteral("errorsFixed")).toInt());
        for (const QJsonValue& m : s.value(QStringLiteral("messages")).toArray())
            out += QStringLiteral("    %1: %2\n")
                       .arg(m.toObject().value(QStringLiteral("number")).toInt())
                       .arg(m.toObject().value(QStringLiteral("text")).toString());
    }
    for (const QJsonValue& v : r.value(QStringLiteral("otherSessions")).toArray()) {
        const QJsonObject s = v.toObject();
        out += texts::HistoryOtherSession.arg(s.value(QStringLiteral("session")).toInt())
                   .arg(s.value(QStringLiteral("login")).toString(),
                        s.value(QStringLiteral("host")).toString(),
                        s.value(QStringLiteral("program")).toString(),
                        s.value(QStringLiteral("since")).toString());
    }
    if (r.value(QStringLiteral("mayBeSingleUser")).toBool())
        out += texts::MayBeSingleUser.arg(r.value(QStringLiteral("undoStatement")).toString());
    return out.trimmed();
}

QByteArray HistoryModel::lines(int row) const {
    QByteArray out;
    for (const QByteArray& line : runs_[size_t(row)].lines)
        out += line + '\n';
    return out;
}

} // namespace window
